// One key, one meaning: F3 in the session's view finds the next match, F1–F12
// send the library's commands everywhere else, and no window has a key twice.

#include "support/FormFixture.h"

#include "../src/sendtools/SendTools.h"
#include "../src/sessionview/SessionSearch.h"
#include "../src/sessionview/SessionTable.h"
#include "../src/sessionview/SessionView.h"
#include "../src/toolwindows/AutoReplyWindow.h"
#include "../src/toolwindows/CommandLibraryWindow.h"
#include "../src/toolwindows/PeriodicWindow.h"
#include "../src/toolwindows/SendToolsMenu.h"
#include "../src/toolwindows/SequenceWindow.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMap>
#include <QShortcut>
#include <QSignalSpy>
#include <QTableView>
#include <QSet>
#include <QTest>

namespace {

// A message handler is a plain function pointer and cannot capture anything, so what it collects
// has to live at namespace scope.
QStringList g_messages; // what Qt said while a test watched
void keepMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_messages << text;
}

// Starts each test logged in, with a library of exactly twelve commands whose bytes tell which
// function key sent them.
class ShortcutTest : public LoggedInFixture
{
protected:
    void SetUp() override
    {
        LoggedInFixture::SetUp();
        // Removing index 0 until nothing is left empties the library without any index shifting
        // under the loop.
        while (form->sendTools().library().size() > 0)
            form->sendTools().library().remove(0);
        // The number becomes two zero-padded hex digits: command 3 is "7E 03" and command 12 is
        // "7E 0c", so each command puts different bytes on the wire.
        for (int i = 1; i <= 12; ++i)
            ASSERT_FALSE(form->sendTools().library().add(
                {QStringLiteral("命令%1").arg(i), QStringLiteral("7E %1").arg(i, 2, 16, QChar(u'0'))}));
    }

    // Compares everything received after the first `before` bytes, not just the latest command, so
    // expectations grow from 7E02 to 7E027E03 and so on. A stray or doubled send makes this or the
    // next check time out.
    bool centerGetsMore(qsizetype before, const QByteArray &bytes)
    {
        return waitUntil([&] { return center.received(link).mid(before) == bytes; });
    }
};

// Every key that works in a window: its own widgets' actions and shortcuts,
// and the actions of any window that work application-wide.
QMap<QString, int> keysOf(QWidget *window)
{
    QMap<QString, int> keys;
    // One action can sit on several widgets, and a child window is reached both as a top-level
    // widget and through its parent. Remembering actions keeps these from looking like duplicate
    // keys.
    QSet<QAction *> seen;
    const auto count = [&](QAction *a) {
        if (a->shortcut().isEmpty() || !a->isEnabled() || seen.contains(a))
            return;
        seen.insert(a);
        // A count of 2 therefore means two different actions claim the same key, or one action
        // lists it twice.
        for (const QKeySequence &k : a->shortcuts())
            ++keys[k.toString()];
    };
    // All top-level windows are walked, not just the given one, because an application-wide action
    // on another window also answers here.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        QList<QWidget *> widgets = top->findChildren<QWidget *>();
        widgets << top;
        for (QWidget *w : widgets)
            for (QAction *a : w->actions())
                if (a->shortcutContext() == Qt::ApplicationShortcut ||
                    (w->window() == window && a->shortcutContext() != Qt::WidgetShortcut))
                    count(a);
    }
    // QShortcut objects are not in any widget's action list, so they are added separately. The
    // window check drops those that belong to child windows.
    for (QShortcut *s : window->findChildren<QShortcut *>())
        if (s->isEnabled() && s->context() != Qt::WidgetShortcut &&
            qobject_cast<QWidget *>(s->parent())->window() == window)
            for (const QKeySequence &k : s->keys())
                ++keys[k.toString()];
    return keys;
}

TEST_F(ShortcutTest, F3FindsTheNextMatchInTheViewAndSendsCommandThreeElsewhere)
{
    center.send(link, "needle one ");
    ASSERT_TRUE(waitUntil([&] { return shown() == QStringLiteral("needle one "); }));
    center.send(link, "needle two");
    ASSERT_TRUE(waitUntil([&] { return shown().endsWith(QStringLiteral("two")); }));
    SessionView *view = form->openSessionView();
    view->setRefreshInterval(10);
    view->showSearchBar();
    view->searchText()->setText(QStringLiteral("needle"));
    // The spy must exist before the search starts, or an early finish would go uncounted.
    QSignalSpy done(view->search(), &SessionSearch::finished);
    view->startSearch();
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
    ASSERT_EQ(view->search()->result().matches, 2);
    // Matches count from 0, so with two of them F3 goes to 1, Shift+F3 back to 0, and F3 from the
    // search field to 1 again.
    ASSERT_EQ(view->currentMatch(), 0);

    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    // The login bytes are already in, so this size marks where the bytes sent by key presses
    // begin.
    const qsizetype before = center.received(link).size();
    view->activateWindow();
    // Qt matches window shortcuts against the active window, so each window is activated before
    // its keys are pressed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view));
    view->table()->setFocus();
    QTest::keyClick(view->table(), Qt::Key_F3);
    EXPECT_EQ(view->currentMatch(), 1);
    QTest::keyClick(view->table(), Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(view->currentMatch(), 0);
    QTest::keyClick(view->searchText(), Qt::Key_F3); // in the search field too
    EXPECT_EQ(view->currentMatch(), 1);
    // Gives a wrongly sent command time to reach the center; comparing at once would pass even if
    // F3 had sent something.
    settle();
    EXPECT_EQ(center.received(link).size(), before) << "F3 in the view sends nothing";
    // The other keys still send from the view.
    QTest::keyClick(view->table(), Qt::Key_F2);
    EXPECT_TRUE(centerGetsMore(before, QByteArray::fromHex("7E02")));

    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form->RichEdit2, Qt::Key_F3);
    EXPECT_TRUE(centerGetsMore(before, QByteArray::fromHex("7E027E03")));
    // In a tool's window the keys send as well.
    QWidget *library = form->sendToolsMenu().libraryWindow();
    library->show();
    library->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(library));
    QTest::keyClick(library, Qt::Key_F12);
    EXPECT_TRUE(centerGetsMore(before, QByteArray::fromHex("7E027E037E0C")));
    qInstallMessageHandler(previous);
    // Qt warns of an ambiguous shortcut when two claim the same key press, so no such message may
    // have been collected.
    for (const QString &m : g_messages)
        EXPECT_FALSE(m.contains(QStringLiteral("Ambiguous"))) << m.toStdString();
}

TEST_F(ShortcutTest, EveryWindowsKeysAreUnique)
{
    SendToolsMenu &menu = form->sendToolsMenu();
    // The windows are all obtained before any keys are counted, so application-wide actions of one
    // are seen when checking the others.
    const std::vector<std::pair<const char *, QWidget *>> windows = {
        {"main window", form.get()},
        {"session view", form->openSessionView()},
        {"library", menu.libraryWindow()},
        {"sequence", menu.sequenceWindow()},
        {"periodic", menu.periodicWindow()},
        {"auto-reply", menu.autoReplyWindow()},
    };
    for (const auto &[name, window] : windows) {
        SCOPED_TRACE(name);
        const QMap<QString, int> keys = keysOf(window);
        // Without this, a window in which no keys were found would pass the uniqueness loop
        // unchecked.
        EXPECT_FALSE(keys.isEmpty());
        for (auto k = keys.cbegin(); k != keys.cend(); ++k)
            EXPECT_EQ(k.value(), 1) << k.key().toStdString();
    }
    // F1–F12 work in every window; the view takes F3 as a key of its own.
    EXPECT_TRUE(keysOf(form->openSessionView()).contains(QStringLiteral("F3")));
}

TEST_F(ShortcutTest, EscClosesAToolsWindow)
{
    QWidget *w = form->sendToolsMenu().periodicWindow();
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    // The key event is delivered before keyClick returns, so visibility can be checked without
    // waiting.
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible());
}

// The tools' entries in the send pane's menu each have a key of their own.
TEST_F(ShortcutTest, TheToolsMenuEntriesHaveMnemonicsOfTheirOwn)
{
    QSet<QKeySequence> seen;
    const QList<QAction *> openers = form->sendToolsMenu().openActions();
    ASSERT_EQ(openers.size(), 5); // 常用命令, 序列发送, 定时发送, 自动应答, 运行场景
    for (const QAction *a : openers) {
        SCOPED_TRACE(a->text().toStdString());
        const QKeySequence key = QKeySequence::mnemonic(a->text());
        EXPECT_FALSE(key.isEmpty());
        EXPECT_FALSE(seen.contains(key));
        seen.insert(key);
    }
}

} // namespace
