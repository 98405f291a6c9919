// "运行场景…" reached as the operator does, on a real X server with a window
// manager and real input (xdotool): the foot bar's 发送工具 menu pops up, the
// entry opens the panel, which takes the focus, and Esc closes it. The
// offscreen platform has no popups and no focus to show these.

#include "../src/scenariorun/ScenarioRunner.h"
#include "../src/sessionview/FootBar.h"
#include "../src/toolwindows/ScenarioWindow.h"
#include "../src/toolwindows/SendToolsMenu.h"
#include "../src/window/TForm1.h"
#include "support/Wait.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

bool xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool clickAt(QPoint global)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
}

} // namespace

TEST(ScenarioX11Test, TheFootBarsMenuOpensThePanelWhichTakesTheFocusAndEscClosesIt)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return form.isActiveWindow(); }, 10000)) << "no window manager?";

    QToolButton *tools = nullptr;
    for (QToolButton *b : form.FootBar1->findChildren<QToolButton *>())
        if (b->text() == QStringLiteral("发送工具"))
            tools = b;
    ASSERT_NE(tools, nullptr);
    QMenu *menu = tools->menu();
    QAction *open = form.sendToolsMenu().scenarioAction();
    ASSERT_TRUE(menu->actions().contains(open));
    // The button's menu runs in a loop of its own once it pops up: the entry
    // is clicked from a timer that runs inside it.
    bool clickedEntry = false;
    QTimer entry;
    entry.setInterval(50);
    QObject::connect(&entry, &QTimer::timeout, [&] {
        if (clickedEntry || !menu->isVisible() || menu->actionGeometry(open).isEmpty())
            return;
        clickedEntry = clickAt(menu->mapToGlobal(menu->actionGeometry(open).center()));
    });
    entry.start();
    ASSERT_TRUE(clickAt(tools->mapToGlobal(tools->rect().center())));
    ASSERT_TRUE(waitUntil([&] {
        ScenarioWindow *panel = form.sendToolsMenu().scenarioWindow();
        return panel && panel->isVisible() && panel->isActiveWindow();
    }, 10000));
    entry.stop();
    EXPECT_TRUE(clickedEntry);
    ScenarioWindow *panel = form.sendToolsMenu().scenarioWindow();
    EXPECT_FALSE(menu->isVisible());
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    EXPECT_TRUE(waitUntil([&] { return !panel->isVisible(); }, 10000));
}
