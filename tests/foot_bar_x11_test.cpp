// The foot bar's tooltip on a real X server, shown by a real hover: it holds
// the whole words of the notice and follows the countdown while it is open.

#include "support/FormFixture.h"
#include "support/X11Input.h"

#include "../src/sessionview/FootBar.h"

#include <QLabel>
#include <QTest>
#include <QToolTip>

namespace {

class FootBarX11Test : public FormFixture
{
};

TEST_F(FootBarX11Test, TheNoticesTooltipFollowsTheCountdown)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(windowManager().ready()) << "openbox did not start";
    form->resize(566, form->height());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->Timer2->setInterval(20000);
    form->dxchk->setChecked(true);
    center.stopListening();
    clickConnect();
    QLabel *notice = form->FootBar1->noticeLabel();
    ASSERT_TRUE(waitUntil(
        [&] { return notice->isVisible() && notice->text().endsWith(face("秒后重连")); }));
    ASSERT_TRUE(click(form->Edit3)); // the window manager activates the window
    ASSERT_TRUE(hover(notice));
    ASSERT_TRUE(waitUntil([&] { return QToolTip::isVisible(); })) << "no tooltip";
    const QString first = QToolTip::text();
    EXPECT_TRUE(first.startsWith(face("未连接：中心拒绝连接（127.0.0.1 端口 ")))
        << first.toStdString();
    EXPECT_TRUE(first.endsWith(face(" 秒后重连"))) << first.toStdString();
    // A second later it says a second less, still open.
    ASSERT_TRUE(waitUntil([&] { return QToolTip::text() != first; }, 3000)) << first.toStdString();
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), form->FootBar1->notice());
    EXPECT_TRUE(QToolTip::text().startsWith(face("未连接：中心拒绝连接")))
        << QToolTip::text().toStdString();
    // And goes once there is nothing left to say.
    center.listenAgain();
    form->Timer2->setInterval(50);
    form->Timer2->start();
    ASSERT_TRUE(waitUntil([&] { return status() == face("已连接中心"); }, 5000));
    EXPECT_TRUE(waitUntil([&] { return !QToolTip::isVisible(); }, 2000));
}

} // namespace
