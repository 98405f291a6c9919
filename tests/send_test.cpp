#include "support/FormFixture.h"

#include <QElapsedTimer>
#include <QTimer>

namespace {

class SendTest : public FormFixture
{
};

TEST_F(SendTest, BytesTheCenterReceives)
{
    struct Case
    {
        const char *name;
        const char *pane;
        bool hex;
        QByteArray expected;
    };
    const std::vector<Case> cases = {
        {"hex pairs", "7e 01 01", true, QByteArray("\x7E\x01\x01")},
        {"hex over two lines", "01 02\n03", true, QByteArray("\x01\x02\x00\x03", 4)},
        {"text over two lines", "line1\nline2", false, "line1\r\nline2"},
        {"final line break", "abc\n", false, "abc\r\n"},
        {"Chinese as code page 936", "中文", false, QByteArray("\xD6\xD0\xCE\xC4")},
        {"a character code page 936 lacks",
         "A\xF0\x9F\x98\x80"
         "B",
         false, "A?B"},
    };
    connectAndLogIn();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = center.received(0).size();
        form->fschk->setChecked(c.hex);
        form->RichEdit2->setPlainText(QString::fromUtf8(c.pane));
        form->Button2->click();
        ASSERT_TRUE(
            waitUntil([&] { return center.received(0).size() >= before + c.expected.size(); }));
        EXPECT_EQ(center.received(0).mid(before).toHex(' '), c.expected.toHex(' '));
    }
}

TEST_F(SendTest, HexPaneEqualsTheSuccessReply)
{
    connectAndLogIn();
    form->fschk->setChecked(true);
    form->RichEdit2->setPlainText(QStringLiteral("7e 01 01"));
    form->Button2->click();
    form->SpeedButton1->click();
    form->SpeedButton2->click();
    const QByteArray expected =
        login("12345678910") + QByteArray("\x7E\x01\x01\x7E\x01\x01\x7E\x01\x02");
    EXPECT_TRUE(waitUntil([&] { return center.received(0).size() >= expected.size(); }));
    EXPECT_EQ(center.received(0).toHex(' '), expected.toHex(' '));
}

TEST_F(SendTest, BlanksAsHexSendNothing)
{
    connectAndLogIn();
    form->fschk->setChecked(true);
    form->RichEdit2->setPlainText(QStringLiteral("   "));
    form->Button2->click();
    form->RichEdit2->clear();
    form->Button2->click(); // an empty pane sends nothing either
    settle();
    EXPECT_EQ(center.received(0), login("12345678910"));
}

TEST_F(SendTest, SendingTwiceSendsTwiceAndKeepsThePane)
{
    connectAndLogIn();
    form->RichEdit2->setPlainText(QStringLiteral("ping"));
    form->Button2->click();
    form->Button2->click();
    EXPECT_TRUE(waitUntil([&] { return center.received(0) == login("12345678910") + "pingping"; }));
    EXPECT_EQ(form->RichEdit2->toPlainText(), QStringLiteral("ping"));
    settle();
    EXPECT_TRUE(shown().isEmpty());
}

TEST_F(SendTest, NothingHappensWhileNotConnected)
{
    form->RichEdit2->setPlainText(QStringLiteral("ping"));
    form->Button2->click();
    form->SpeedButton1->click();
    form->SpeedButton2->click();
    EXPECT_EQ(status(), face("未连接中心"));
    EXPECT_EQ(groupColour(*form), form->palette().color(QPalette::Window));
    EXPECT_EQ(form->RichEdit2->toPlainText(), QStringLiteral("ping"));
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_EQ(center.connections(), 0);
}

TEST_F(SendTest, ClearingThePanes)
{
    connectAndLogIn();
    center.send(0, "first\r");
    ASSERT_TRUE(waitUntil([&] { return shown() == QStringLiteral("first\n"); }));
    form->Button4->click();
    EXPECT_TRUE(shown().isEmpty());
    center.send(0, "\nsecond"); // a new text: the CR before the clear is gone with it
    ASSERT_TRUE(waitUntil([&] { return shown() == QStringLiteral("\nsecond"); }));
    form->RichEdit2->setPlainText(QStringLiteral("draft"));
    form->Button6->click();
    EXPECT_TRUE(form->RichEdit2->toPlainText().isEmpty());
}

// Runs the application's loop as the program does; false if the window did
// not end it within the watchdog's limit.
bool programEnds(const std::function<void()> &start)
{
    bool watchdogFired = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        watchdogFired = true;
        QCoreApplication::quit();
    });
    watchdog.start(10000);
    QTimer::singleShot(0, start);
    QApplication::exec();
    return !watchdogFired;
}

class CloseTest : public FormFixture, public ::testing::WithParamInterface<bool>
{
};

TEST_P(CloseTest, CloseEndsTheProgramWithoutANewLogin)
{
    form->dxchk->setChecked(GetParam());
    connectAndLogIn();
    EXPECT_TRUE(programEnds([&] { form->Button5->click(); }));
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->IdTCPClient1->isConnected());
    EXPECT_TRUE(Application::terminated());
    ASSERT_TRUE(waitUntil([&] { return !center.isOpen(0); }));
    settle();
    EXPECT_EQ(center.connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(, CloseTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "AutoReconnect" : "Plain"; });

TEST_F(SendTest, CloseWhileAConnectWaitsEndsAtOnce)
{
    StuckListener stuck;
    form->dxchk->setChecked(true);
    // The connect keeps its full limit: closing must not wait for it.
    ASSERT_EQ(form->IdTCPClient1->connectTimeout(), 3000);
    aimAtSilentListener(stuck, TcpClient::kDefaultConnectTimeoutMs);
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(programEnds([&] {
        QTimer::singleShot(100, form.get(), [&] { form->Button5->click(); });
        clickConnect();
    }));
    std::printf("program ended %lld ms after the connect began\n",
                static_cast<long long>(clock.elapsed()));
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->IdTCPClient1->isConnected());
    EXPECT_FALSE(form->Timer2->enabled());
}

} // namespace
