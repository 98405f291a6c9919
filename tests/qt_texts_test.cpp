/*
 * Checks that the texts Qt itself supplies, in context menus, message box buttons and file
 * dialogs, come up in Chinese in the application's own window. Each test holds a QtTranslations
 * object while it drives the form's real widgets and compares what they show with fixed Chinese
 * strings. Menus and modal dialogs may run an event loop of their own, so the menu and save label
 * checks start a polling timer before the action that opens them. The timer's handler reads the
 * texts into locals and closes the popup or dialog, and the comparisons follow once that has
 * happened.
 */
#include "support/FormFixture.h"

#include "../src/terminal/ReceivePaneMenu.h"
#include "../src/toolwindows/CommandLibraryWindow.h"
#include "../src/toolwindows/SendToolsMenu.h"
#include "../src/window/QtTranslations.h"

#include <QAbstractButton>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <functional>


namespace {

// The texts of a menu's entries in order, without the shortcut Qt appends
// after a tab.
QStringList entryTexts(const QMenu &menu)
{
    QStringList texts;
    for (const QAction *action : menu.actions()) {
        // Separators have no place in the list, so the first seven texts line up with the expected
        // edit entries however the menu is divided.
        if (!action->isSeparator())
            texts << action->text().section(QLatin1Char('\t'), 0, 0);
    }
    return texts;
}

// Right-clicks the widget as the operator does and answers the texts of the
// context menu that comes up, closing it again.
QStringList contextMenuOf(QWidget *target)
{
    QStringList texts;
    bool seen = false;
    // Some menus run their own loop until closed, others only pop up: the
    // look happens from the event loop either way.
    QTimer look;
    // The timer must run before the event is sent: if the menu runs its own loop, sendEvent()
    // returns only after the menu closes, and this handler is what closes it.
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || seen)
            return;
        // The timer goes on ticking every 5 ms; the flag makes later ticks do nothing and also
        // ends the wait below.
        seen = true;
        texts = entryTexts(*menu);
        menu->close();
    });
    look.start(5);
    const QPoint pos(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, target->mapToGlobal(pos));
    QCoreApplication::sendEvent(target, &event);
    // For a menu that only pops up, sendEvent() has already returned, and this wait gives the
    // timer its chance to run. If no menu comes, the list returned is empty.
    EXPECT_TRUE(waitUntil([&] { return seen; })) << "no context menu came up";
    return texts;
}

class QtTextsTest : public FormFixture
{
protected:
    // Qt's edit entries come first, in this order; the receive pane adds its own after them.
    QStringList expectChineseEditMenu(QWidget *target, const char *name)
    {
        SCOPED_TRACE(name);
        const QStringList expected = {face("撤消(&U)"), face("重做(&R)"), face("剪切(&T)"),
                                      face("复制(&C)"), face("粘贴(&P)"), face("删除"),
                                      face("全选")};
        const QStringList shown = contextMenuOf(target);
        // mid() tolerates a menu with more entries than the seven expected, or fewer. Joined with
        // bars, a failure prints both lists whole.
        EXPECT_EQ(shown.mid(0, expected.size()).join(QLatin1Char('|')).toStdString(),
                  expected.join(QLatin1Char('|')).toStdString());
        return shown;
    }

    void expectChineseButtons()
    {
        // The box is built while the caller's translations are in force and is asked for its
        // buttons without being shown, so no loop has to be ended.
        QMessageBox box(QMessageBox::Question, QStringLiteral("接收数据"), QStringLiteral("?"),
                        QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes |
                            QMessageBox::No | QMessageBox::Save | QMessageBox::Close,
                        form.get());
        const std::vector<std::pair<QMessageBox::StandardButton, const char *>> expected = {
            {QMessageBox::Ok, "确定"},   {QMessageBox::Cancel, "取消"},
            {QMessageBox::Yes, "是(&Y)"}, {QMessageBox::No, "否(&N)"},
            {QMessageBox::Save, "保存"}, {QMessageBox::Close, "关闭"},
        };
        for (const auto &[button, text] : expected) {
            // A button the box lacks is null and must not be read. ASSERT leaves this helper, not
            // the test that called it.
            ASSERT_NE(box.button(button), nullptr);
            EXPECT_EQ(box.button(button)->text().toStdString(), std::string(text));
        }
    }
};

// With Qt's translations where the package puts them, and in a folder
// without them: the panes, the fields and the message boxes speak Chinese
// either way.
TEST_F(QtTextsTest, ContextMenusAndButtonsAreChinese)
{
    const QTemporaryDir empty;
    struct Case
    {
        const char *name;
        QString folder;
        bool qtTranslations;
    };
    const std::vector<Case> cases = {
        {"Qt's translations installed", QtTranslations::qtFolder(), true},
        {"Qt's translations missing", empty.path(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One object for each pass: it is gone before the next case builds its own from another
        // folder.
        const QtTranslations chinese(c.folder);
        EXPECT_EQ(chinese.qtLoaded(), c.qtTranslations)
            << "qtbase_zh_CN.qm in " << c.folder.toStdString()
            << " (Debian package qt6-translations-l10n)";
        // The panes take the event at their viewport, the plain field further down takes it
        // directly.
        const QStringList receive = expectChineseEditMenu(form->RichEdit1->viewport(), "receive pane");
        EXPECT_TRUE(receive.contains(face("保存接收数据…")));
        EXPECT_TRUE(receive.contains(face("窗口中显示最近接收的")));
        expectChineseEditMenu(form->RichEdit2->viewport(), "send pane");
        expectChineseEditMenu(form->Edit1, "center address");
        expectChineseButtons();
    }
}

// The save dialog, which only Qt's translations cover.
TEST_F(QtTextsTest, SaveDialogIsChineseWithQtTranslations)
{
    const QtTranslations chinese;
    ASSERT_TRUE(chinese.qtLoaded());
    QString lookIn;
    QString fileName;
    bool seen = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || seen)
            return;
        seen = true;
        // The labels are copied out here because the dialog may be gone by the time they are
        // compared.
        lookIn = dialog->labelText(QFileDialog::LookIn);
        fileName = dialog->labelText(QFileDialog::FileName);
        dialog->reject();
    });
    look.start(5);
    form->receiveMenu().saveAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return seen; }));
    EXPECT_EQ(lookIn.toStdString(), face("查找范围：").toStdString());
    EXPECT_EQ(fileName.toStdString(), face("文件名称(&N)：").toStdString());
}

// The file dialog's kinds of file.
TEST_F(QtTextsTest, FileDialogsKindsOfFileAreChinese)
{
    const QtTranslations chinese;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    QFile file(dir.filePath(QStringLiteral("a.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{}\n\n");
    file.close();
    auto *dialog = new QFileDialog(form.get(), QStringLiteral("看"), dir.path());
    // The reject() at the end therefore also deletes the dialog; if an ASSERT leaves earlier, its
    // parent, the form, still owns it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A native dialog would have no QFileSystemModel to find below.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->open();
    auto *model = dialog->findChild<QFileSystemModel *>();
    ASSERT_NE(model, nullptr);
    const QModelIndex sub = model->index(dir.filePath(QStringLiteral("sub")));
    const QModelIndex json = model->index(dir.filePath(QStringLiteral("a.json")));
    // The model gathers file details in the background. A filled size (column 1) shows that the
    // file's have arrived, and the kinds (column 2) are read after that.
    ASSERT_TRUE(waitUntil([&] { return !model->data(json.siblingAtColumn(1)).toString().isEmpty(); }));
    const QString kind = model->data(json.siblingAtColumn(2)).toString();
    const QString folder = model->data(sub.siblingAtColumn(2)).toString();
    EXPECT_EQ(folder, face("文件夹"));
    // This check is case-sensitive, so a name like "JSON document" passes it; the stricter check
    // below applies when the database has a Chinese name.
    EXPECT_FALSE(kind.contains(QStringLiteral("Document"))) << kind.toStdString();
    // The name the MIME database gives a JSON file in Chinese, where it has one
    // (Qt's own copy, where there is no system database, may have none).
    const auto jsonNameIn = [](const QLocale &locale) {
        // A default-constructed QLocale is the current default, kept here to be put back, since
        // comment() picks its language from the default locale.
        const QLocale before;
        QLocale::setDefault(locale);
        const QString name = QMimeDatabase().mimeTypeForName(QStringLiteral("application/json")).comment();
        QLocale::setDefault(before);
        return name;
    };
    const QString chineseName = jsonNameIn(QLocale(QLocale::Chinese, QLocale::China));
    // Equal names in both languages mean there is no Chinese one to compare with.
    if (chineseName != jsonNameIn(QLocale(QLocale::English, QLocale::UnitedStates))) {
        EXPECT_EQ(kind, chineseName);
        EXPECT_FALSE(kind.contains(QStringLiteral("document"), Qt::CaseInsensitive)) << kind.toStdString();
    }
    dialog->reject();
}

// The file dialogs' sizes and dates, which Qt writes in the system's locale
// (English or C here): Chinese in every dialog the window opens.
TEST_F(QtTextsTest, FileDialogsSizesAndDatesAreChineseWhateverTheSystemsLocale)
{
    const QtTranslations chinese;
    if (QLocale::system().language() == QLocale::Chinese)
        GTEST_SKIP() << "the system's locale is Chinese already: run with LC_ALL=en_US.UTF-8";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto &[name, size] : {std::pair{"small.json", 10}, std::pair{"large.json", 3000}}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file closes at the end of each pass, so its full size is on disk before a dialog
        // looks.
        file.write(QByteArray(size, ' '));
    }
    struct Case
    {
        const char *name;
        const char *expected; // the size column
    };
    // Sizes are divided by 1024: 3000 / 1024 = 2.9297, shown as 2.93 kB, while 10 stays in bytes.
    const Case cases[] = {{"small.json", "10 字节"}, {"large.json", "2.93 kB"}};
    // The dialogs the window opens: the library's import and export, and save.
    auto *library = form->sendToolsMenu().libraryWindow();
    const std::vector<std::function<void()>> opens = {
        [&] { library->findChild<QPushButton *>(QStringLiteral("import"))->click(); },
        [&] { library->findChild<QPushButton *>(QStringLiteral("export"))->click(); },
        [&] { form->receiveMenu().saveAction()->trigger(); },
    };
    for (const auto &open : opens) {
        // The call has to return with its dialog still up, as the search for it starts afterwards.
        open();
        QFileDialog *dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            return dialog != nullptr;
        }));
        SCOPED_TRACE(dialog->objectName().toStdString());
        dialog->setDirectory(dir.path());
        auto *files = dialog->findChild<QFileSystemModel *>();
        auto *shown = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        ASSERT_NE(files, nullptr);
        ASSERT_NE(shown, nullptr);
        // The view may show the model through a proxy, so the index is mapped first and the text
        // read as the view gets it.
        const auto cell = [&](const char *name, int column) {
            const QModelIndex source = files->index(dir.filePath(QString::fromLatin1(name)), column);
            const QModelIndex proxy = dialog->proxyModel() ? dialog->proxyModel()->mapFromSource(source) : source;
            return shown->model()->data(proxy).toString();
        };
        ASSERT_TRUE(waitUntil([&] { return !cell("large.json", 1).isEmpty(); }));
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(cell(c.name, 1), face(c.expected).replace(QLatin1Char('.'), QLocale(QLocale::Chinese).decimalPoint()));
            const QString date = cell(c.name, 3);
            EXPECT_FALSE(date.contains(QLatin1String("AM")) || date.contains(QLatin1String("PM")))
                << date.toStdString();
            // The expected date comes from the file's own modification time, in the short Chinese
            // format.
            EXPECT_EQ(date, QLocale(QLocale::Chinese, QLocale::China)
                                .toString(QFileInfo(dir.filePath(QString::fromLatin1(c.name))).lastModified(),
                                          QLocale::ShortFormat));
        }
        dialog->reject();
        // Without this wait the next pass could pick up the dialog just closed instead of its own.
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeModalWidget() == nullptr; }));
    }
}

} // namespace
