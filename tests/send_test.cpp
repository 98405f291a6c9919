#include "support/FormFixture.h"

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace {

class SendTest : public FormFixture
{
protected:
    // Logged in, 8 MB sent, and the center has stopped taking anything: a
    // close waits stallMs for it, then gives the rest up.
    void sendToACenterThatTakesNothing(int stallMs);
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
    // The pane starts a new text, but the byte stream goes on: this LF ends
    // the CR LF pair the CR before the clear began, a break already shown.
    center.send(0, "\nsecond");
    ASSERT_TRUE(waitUntil([&] { return shown() == QStringLiteral("second"); }));
    form->RichEdit2->setPlainText(QStringLiteral("draft"));
    form->Button6->click();
    EXPECT_TRUE(form->RichEdit2->toPlainText().isEmpty());
}

// Clicks that land inside a connect, before it has written the login (here
// from the connected event, which runs inside the connect), send nothing:
// the login is the first thing the center sees on every connection.
TEST_F(SendTest, NothingGoesOutBeforeTheLogin)
{
    struct Case
    {
        const char *name;
        bool afterADrop; // the connect is the auto-reconnect answering a drop
    };
    for (const Case c : {Case{"connect button", false}, Case{"auto-reconnect", true}}) {
        SCOPED_TRACE(c.name);
        form->dxchk->setChecked(c.afterADrop);
        if (c.afterADrop)
            connectAndLogIn();
        form->RichEdit2->setPlainText(QStringLiteral("early"));
        int clicksInside = 0;
        const QMetaObject::Connection clicker =
            QObject::connect(form->IdTCPClient1, &TcpClient::connected, form.get(), [&] {
                ++clicksInside;
                form->Button2->click();
                form->SpeedButton1->click();
                form->SpeedButton2->click();
            });
        const int next = center.connections();
        if (c.afterADrop)
            center.close(link);
        else
            clickConnect();
        ASSERT_TRUE(waitUntil([&] { return center.connections() > next; }));
        ASSERT_TRUE(waitUntil([&] { return status() == face("已连接中心"); }));
        QObject::disconnect(clicker);
        EXPECT_EQ(clicksInside, 1);
        form->SpeedButton1->click(); // once logged in, the link is open for sending
        const QByteArray expected = login("12345678910") + QByteArray("\x7E\x01\x01");
        EXPECT_TRUE(waitUntil([&] { return center.received(next).size() >= expected.size(); }));
        settle(50);
        EXPECT_EQ(center.received(next).toHex(' '), expected.toHex(' '));
        form->Button3->click();
    }
}

TEST_F(SendTest, WhatTheCenterSentBeforeClosingIsShownWhenASendFindsTheClose)
{
    connectAndLogIn();
    form->Timer1->setEnabled(false); // the send, not the poll, is first to find the close
    center.send(link, "last words");
    center.close(link);
    ASSERT_TRUE(waitUntil([&] { return !center.isOpen(link); }));
    settle(100); // the terminal's socket takes in the bytes and the close
    form->RichEdit2->setPlainText(QStringLiteral("too late"));
    form->Button2->click();
    form->Timer1Timer(); // the poll, as its next tick would
    ASSERT_TRUE(waitUntil([&] { return !form->IdTCPClient1->isConnected(); }));
    EXPECT_EQ(shown(), QStringLiteral("last words"));
    EXPECT_EQ(status(), face("未连接中心"));
    EXPECT_EQ(groupColour(*form), silver());
}

QString eightMegabytesOfLines()
{
    const QString line = QString(1023, QLatin1Char('x')) + QLatin1Char('\n');
    QString text;
    text.reserve(8 * 1024 * 1024);
    for (int i = 0; i < 8 * 1024; ++i)
        text += line;
    return text;
}

// A large send followed at once by a disconnect or a close: every byte the
// operator sent reaches the center before the link is closed.
TEST_F(SendTest, LargeSendIsDeliveredBeforeTheLinkCloses)
{
    const QString text = eightMegabytesOfLines();
    QByteArray expected = text.toLatin1();
    expected.replace("\n", "\r\n");

    struct Case
    {
        const char *name;
        std::function<void(TForm1 &)> close;
    };
    const std::vector<Case> cases = {
        {"断开连接", [](TForm1 &f) { f.Button3->click(); }},
        {"关闭程序", [](TForm1 &f) { f.Button5->click(); }},
        {"close box", [](TForm1 &f) { f.close(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        form->show();
        connectAndLogIn();
        form->RichEdit2->setPlainText(text);
        form->Button2->click();
        c.close(*form);
        EXPECT_FALSE(form->IdTCPClient1->isConnected());
        ASSERT_TRUE(waitUntil([&] { return !center.isOpen(link); }, 20000));
        EXPECT_EQ(center.received(link).size(), login("12345678910").size() + expected.size());
        EXPECT_TRUE(center.received(link) == login("12345678910") + expected);
        Application::setTerminated(false);
    }
}

void SendTest::sendToACenterThatTakesNothing(int stallMs)
{
    form->IdTCPClient1->setSendStall(stallMs);
    connectAndLogIn();
    center.stopReading(link);
    form->RichEdit2->setPlainText(eightMegabytesOfLines());
    form->Button2->click();
}

TEST_F(SendTest, DisconnectGivesUpOnACenterThatTakesNothing)
{
    ASSERT_NO_FATAL_FAILURE(sendToACenterThatTakesNothing(200));
    form->Button3->click(); // returns once the center has taken nothing for the stall
    EXPECT_FALSE(form->IdTCPClient1->isConnected());
    EXPECT_EQ(status(), face("未连接中心"));
}

// A send still queued when the center sends its last bytes and closes: the
// socket's own write of the queue is first to find the close. Every byte the
// center sent is shown before the link is reported down, also those still
// waiting in the system beyond the socket's own buffer.
TEST_F(SendTest, WhatTheCenterSentBeforeClosingIsShownWhenAQueuedSendFindsTheClose)
{
    ASSERT_NO_FATAL_FAILURE(sendToACenterThatTakesNothing(2000));
    form->Timer1->setEnabled(false); // the poll waits until the socket has found the close
    QByteArray last;
    for (int i = 0; i < 60000; ++i)
        last.append(static_cast<char>('a' + i % 26));
    ASSERT_GT(last.size(), TcpClient::kReceiveBufferSize);
    center.send(link, last);
    ASSERT_TRUE(center.awaitDelivered(link));
    center.close(link); // unread bytes on the center's side: a reset
    ASSERT_TRUE(waitUntil([&] { return !center.isOpen(link); }));
    settle(300); // the socket writes on, and fails
    EXPECT_EQ(status(), face("已连接中心"));
    form->Timer1->setEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return !form->IdTCPClient1->isConnected(); }));
    EXPECT_EQ(shown().size(), last.size());
    EXPECT_TRUE(shown() == QString::fromLatin1(last));
    EXPECT_EQ(status(), face("未连接中心"));
    EXPECT_EQ(groupColour(*form), silver());
    EXPECT_FALSE(form->Timer1->enabled());
}

// The link being closed is open until it has delivered what was written: a
// connect clicked meanwhile fails as it does while any link is open, rather
// than opening a second link that the disconnect then reports down.
TEST_F(SendTest, ConnectClickedWhileADisconnectDeliversFails)
{
    ASSERT_NO_FATAL_FAILURE(sendToACenterThatTakesNothing(300));
    bool nestedRan = false;
    QTimer::singleShot(0, form.get(), [&] {
        nestedRan = true;
        clickConnect();
    });
    form->Button3->click();
    EXPECT_TRUE(nestedRan);
    EXPECT_FALSE(form->IdTCPClient1->isConnected());
    EXPECT_EQ(status(), face("未连接中心"));
    EXPECT_EQ(groupColour(*form), silver());
    EXPECT_FALSE(form->Timer1->enabled());
    settle();
    EXPECT_EQ(center.connections(), 1);
}

// "断开连接" while "连接中心" still waits for the old link to deliver what was
// sent: the operator's disconnect is final, and the connect gives up instead
// of opening a second link once the old one is gone.
TEST_F(SendTest, DisconnectClickedWhileAConnectWaitsForTheOldLinkIsFinal)
{
    struct Case
    {
        const char *name;
        bool autoReconnect;
    };
    const std::vector<Case> cases = {{"auto-reconnect off", false}, {"auto-reconnect on", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        form->dxchk->setChecked(c.autoReconnect);
        const int before = center.connections();
        ASSERT_NO_FATAL_FAILURE(sendToACenterThatTakesNothing(500));
        bool disconnectedWhileDelivering = false;
        QTimer::singleShot(100, form.get(), [&] {
            disconnectedWhileDelivering = form->IdTCPClient1->delivering();
            form->Button3->click();
        });
        clickConnect(); // returns once the old link has given up delivering
        EXPECT_TRUE(disconnectedWhileDelivering);
        EXPECT_FALSE(form->IdTCPClient1->isConnected());
        EXPECT_EQ(status(), face("未连接中心"));
        EXPECT_EQ(groupColour(*form), silver());
        EXPECT_FALSE(form->Timer1->enabled());
        EXPECT_FALSE(form->Timer2->enabled());
        settle(300);
        EXPECT_EQ(center.connections(), before + 1);
        EXPECT_EQ(status(), face("未连接中心"));
    }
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

// The window closed while a disconnect still delivers a large send: the close
// waits for the delivery, as "关闭程序" does, and the program ends after it.
// A connect clicked while a connected link was dropped goes no further once
// the window has begun to close.
TEST_F(SendTest, WindowClosedWhileALinkDeliversWaitsForTheDelivery)
{
    const QString text = eightMegabytesOfLines();
    QByteArray expected = text.toLatin1();
    expected.replace("\n", "\r\n");
    expected.prepend(login("12345678910"));

    for (const bool connectClicked : {false, true}) {
        SCOPED_TRACE(connectClicked ? "连接中心 while connected" : "断开连接");
        connectAndLogIn();
        form->RichEdit2->setPlainText(text);
        // The center takes nothing until the close is asked for, so the
        // delivery cannot end before it (on a quick machine, 8 MB could
        // otherwise go out at once and the click go on without waiting).
        center.stopReading(link);
        EXPECT_TRUE(programEnds([&] {
            form->Button2->click();
            QTimer::singleShot(0, form.get(), [&] { // runs inside the delivery
                form->close();
                center.resumeReading(link);
            });
            if (connectClicked)
                clickConnect();
            else
                form->Button3->click();
        }));
        EXPECT_FALSE(form->isVisible());
        EXPECT_FALSE(form->IdTCPClient1->isConnected());
        ASSERT_TRUE(waitUntil([&] { return !center.isOpen(link); }, 20000));
        EXPECT_EQ(center.received(link).size(), expected.size());
        EXPECT_TRUE(center.received(link) == expected);
        settle();
        EXPECT_EQ(center.connections(), link + 1);
        Application::setTerminated(false);
        form->show();
    }
}

// The close waits for a delivery no longer than the disconnect does: once the
// center has taken nothing for the stall limit, the program ends.
TEST_F(SendTest, WindowClosedWhileADisconnectWaitsOnACenterThatTakesNothingEnds)
{
    ASSERT_NO_FATAL_FAILURE(sendToACenterThatTakesNothing(300));
    EXPECT_TRUE(programEnds([&] {
        QTimer::singleShot(0, form.get(), [&] { form->close(); }); // runs inside the delivery
        form->Button3->click();
    }));
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->IdTCPClient1->isConnected());
    EXPECT_EQ(center.connections(), 1);
}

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
