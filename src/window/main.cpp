#include "QtTranslations.h"
#include "TForm1.h"

#include <QApplication>
#include <QDirIterator>
#include <QIcon>
#include <QSettings>

namespace {

// Settings of an earlier version, kept under the window's old title with its
// two blanks, come along once, so nothing the operator set is lost.
void adoptOldSettings()
{
    QSettings now;
    if (!now.allKeys().isEmpty())
        return;
    const QSettings old(QApplication::organizationName(), QStringLiteral("Velkor  Test"));
    for (const QString &key : old.allKeys())
        now.setValue(key, old.value(key));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Names where the settings live (Velkor/velkor-terminal): a plain file
    // name. The window keeps its designed title.
    QApplication::setOrganizationName(QStringLiteral("Velkor"));
    QApplication::setApplicationName(QStringLiteral("velkor-terminal"));
    adoptOldSettings();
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
