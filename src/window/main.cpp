#include "QtTranslations.h"
#include "SettingsPlace.h"
#include "TForm1.h"

#include <QApplication>
#include <QDirIterator>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    SettingsPlace::use();
    const QtTranslations chinese; // Qt's own menus, buttons and dialogs in Chinese
    // The same drawing the menu entry shows (data/icons).
    QIcon icon;
    for (QDirIterator sizes(QStringLiteral(":/icons")); sizes.hasNext();)
        icon.addFile(sizes.next()); // each PNG's size is read from the file
    QApplication::setWindowIcon(icon);
    TForm1 form;
    form.show();
    return app.exec();
}
