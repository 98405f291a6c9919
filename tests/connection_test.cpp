#include "support/FormFixture.h"

#include "../src/terminal/ReconnectBackoff.h"

#include <QTcpServer>
#include <QTimer>

namespace {

class ConnectionTest : public FormFixture
{
protected:
    void expectLinkDown()
    {
        EXPECT_EQ(status(), face("未连接中心"));
        EXPECT_EQ(groupColour(*form), silver());
        EXPECT_FALSE(form->Timer1->enabled());
        EXPECT_FALSE(form->IdTCPClient1->isConnected());
    }

    void expectLoggedIn()
    {
        EXPECT_EQ(status(), face("已连接中心"));
        EXPECT_EQ(groupColour(*form), skyBlue());
        EXPECT_TRUE(form->Timer1->enabled());
        EXPECT_TRUE(form->IdTCPClient1->isConnected());
    }
};

quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort(); // closed again when probe goes
}

TEST_F(ConnectionTest, LoginBytesForEachDeviceNumber)
{
    struct Case
    {
        const char *name;
        QString number;
        QByteArray expected; // empty: no login at all
    };
    const std::vector<Case> cases = {
        {"ten characters", QStringLiteral("1234567891"), {}},
        {"twelve characters", QStringLiteral("123456789101"), {}},
        {"eleven digits", QStringLiteral("12345678910"), login("12345678910")},
        {"letters A to K", QStringLiteral("ABCDEFGHIJK"), login("ABCDEFGHIJK")},
        {"blank padded, stripped", QStringLiteral(" 12345678910 "), login("12345678910")},
        {"a Chinese character is two bytes", QStringLiteral("中123456789"),
         login(QByteArray("\xD6\xD0"
                          "123456789"))},
        {"characters code page 936 lacks", QString::fromUtf8("😀😀😀😀1234567"), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        form->Edit3->setText(c.number);
        const QColor before = groupColour(*form);
        const int index = center.connections();
        clickConnect();
        ASSERT_TRUE(waitUntil([&] { return center.connections() > index; }));
        if (c.expected.isEmpty()) {
            EXPECT_EQ(status(), face("已找到中心"));
            EXPECT_EQ(groupColour(*form), before);
            EXPECT_TRUE(form->Timer1->enabled());
            settle();
        } else {
            EXPECT_EQ(status(), face("已连接中心"));
            EXPECT_EQ(groupColour(*form), skyBlue());
            EXPECT_TRUE(
                waitUntil([&] { return center.received(index).size() >= c.expected.size(); }));
        }
        EXPECT_EQ(center.received(index).toHex(' '), c.expected.toHex(' '));
        form->Button3->click();
    }
}

TEST_F(ConnectionTest, FailedConnectsEndUnconnectedOnSilver)
{
    const QString port = QString::number(center.port());
    struct Case
    {
        const char *name;
        QString host;
        QString port;
    };
    const std::vector<Case> cases = {
        {"refused", QStringLiteral("127.0.0.1"), QString::number(closedPort())},
        {"host that does not resolve", QStringLiteral("no such host"), port},
        {"port not a number", QStringLiteral("127.0.0.1"), QStringLiteral("abc")},
        {"empty port", QStringLiteral("127.0.0.1"), QString()},
        {"trailing blank", QStringLiteral("127.0.0.1"), port + QLatin1Char(' ')},
        {"port out of range", QStringLiteral("127.0.0.1"), QStringLiteral("70000")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        form->Edit1->setText(c.host);
        form->Edit2->setText(c.port);
        form->Button1->click(); // never leaves loopback: a refused port or no host at all
        expectLinkDown();
        EXPECT_FALSE(form->Timer2->enabled());
    }
    EXPECT_EQ(center.connections(), 0);
}

TEST_F(ConnectionTest, PortTextsTheIntegerConversionReads)
{
    const quint16 port = center.port();
    const QString hex = QString::number(port, 16).toUpper();
    const QStringList texts = {QLatin1Char('$') + hex, QStringLiteral("0x0") + hex,
                               QLatin1Char(' ') + QString::number(port)};
    for (int i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        form->Edit2->setText(texts[i]);
        clickConnect();
        expectLoggedIn();
        ASSERT_TRUE(waitUntil([&] { return center.received(i) == login("12345678910"); }));
        form->Button3->click();
    }
}

TEST_F(ConnectionTest, ConnectGivesUpAtItsLimit)
{
    StuckListener stuck;
    aimAtSilentListener(stuck, 300);
    clickConnect();
    expectLinkDown();
}

TEST_F(ConnectionTest, LocalhostByName)
{
    form->Edit1->setText(QStringLiteral("localhost"));
    clickConnect();
    expectLoggedIn();
}

// A drop by the center, closed or reset, with and without auto-reconnect: DropTest.

TEST_F(ConnectionTest, RetriesWhileTheCenterIsDownUntilItIsBack)
{
    form->dxchk->setChecked(true);
    connectAndLogIn();
    center.stopListening();
    center.close(0);
    ASSERT_TRUE(
        waitUntil([&] { return status() == face("未连接中心") && form->Timer2->enabled(); }));
    settle(300); // several refused retries
    expectLinkDown();
    EXPECT_EQ(center.connections(), 1);
    center.listenAgain();
    ASSERT_TRUE(waitUntil([&] { return center.received(1) == login("12345678910"); }));
    ASSERT_TRUE(waitUntil([&] { return status() == face("已连接中心"); }));
    expectLoggedIn();
    settle();
    EXPECT_EQ(center.connections(), 2);
}

TEST_F(ConnectionTest, ManualConnectAfterAFailedOneEndsTheRetries)
{
    form->dxchk->setChecked(true);
    form->Timer2->setInterval(60000); // no retry of its own while the test runs
    form->Edit2->setText(QString::number(closedPort()));
    clickConnect();
    expectLinkDown();
    EXPECT_TRUE(form->Timer2->enabled());
    form->Edit2->setText(QString::number(center.port()));
    clickConnect();
    expectLoggedIn();
    EXPECT_FALSE(form->Timer2->enabled());
}

// Auto-reconnect against a center that drops every link soon after it came
// up. The intervals are those of the product scaled down by five: a first
// wait of 200 ms instead of 1 s, a link short-lived within 400 ms instead of
// 2 s, a retry period (and longest wait) of 4 s instead of 20 s.
class BackoffTest : public ConnectionTest
{
protected:
    static constexpr int kScale = 5;

    void SetUp() override
    {
        ConnectionTest::SetUp();
        form->Timer2->setInterval(20000 / kScale);
        form->reconnectBackoff->setFirstWait(ReconnectBackoff::kFirstWaitMs / kScale);
        form->reconnectBackoff->setShortLived(ReconnectBackoff::kShortLivedMs / kScale);
        form->dxchk->setChecked(true);
    }

    // Connections the center accepted within ms of the first one from index first.
    int connectsWithin(int first, int ms) const
    {
        int count = 0;
        for (int i = first; i < center.connections(); ++i)
            count += center.acceptedAt(i) - center.acceptedAt(first) <= ms ? 1 : 0;
        return count;
    }
};

TEST_F(BackoffTest, CenterThatDropsEveryLoginIsNotHammered)
{
    center.closeOnReceipt(login("12345678910").size());
    clickConnect();
    settle(3 * 2000 / kScale);
    const int inTwoSeconds = connectsWithin(0, 2000 / kScale);
    std::printf("%d connects in the first %d ms, %d in %d ms\n", inTwoSeconds, 2000 / kScale,
                center.connections(), 3 * 2000 / kScale);
    EXPECT_GE(inTwoSeconds, 2); // the first reconnect is made at once
    EXPECT_LE(inTwoSeconds, 5);
    for (int i = 0; i < center.connections(); ++i)
        EXPECT_TRUE(center.received(i).startsWith(login("12345678910")));
}

TEST_F(BackoffTest, DropOfALinkThatLivedIsAnsweredAtOnce)
{
    // Four links die at their login: the reconnects wait 0, 200 and 400 ms,
    // then 800 ms before the fifth, which lives; after it, the wait would be
    // 1600 ms.
    center.closeOnReceipt(login("12345678910").size(), 4);
    clickConnect();
    ASSERT_TRUE(waitUntil([&] { return center.connections() >= 4 && !center.isOpen(3); }));
    // While waiting, the link shows down, as while the retry timer runs.
    ASSERT_TRUE(waitUntil([&] { return !form->IdTCPClient1->isConnected(); }));
    EXPECT_TRUE(form->reconnectBackoff->waiting());
    expectLinkDown();
    ASSERT_TRUE(waitUntil([&] { return center.received(4) == login("12345678910"); }));
    expectLoggedIn();

    settle(3000 / kScale); // the fifth link lives "3 s"
    EXPECT_TRUE(center.isOpen(4));
    center.close(4);
    ASSERT_TRUE(waitUntil([&] { return center.connections() >= 6; }, 5000));
    const qint64 answeredAfter = center.acceptedAt(5) - center.acceptedAt(4) - 3000 / kScale;
    std::printf("the drop of a link that lived was answered after about %lld ms\n",
                static_cast<long long>(answeredAfter));
    EXPECT_LT(answeredAfter, 800); // at once, not after the 1600 ms wait due without the reset
    ASSERT_TRUE(waitUntil([&] { return status() == face("已连接中心"); }));
    expectLoggedIn();
}

// Unticking "断线自动连接" while a reconnect waits ends the wait: nothing
// connects again, whether the wait was the back-off after links that died at
// their login or the retry after a failed connect.
TEST_F(BackoffTest, UntickingAutoReconnectEndsTheBackoffWait)
{
    center.closeOnReceipt(login("12345678910").size());
    clickConnect();
    // The first drop is answered at once; the second waits 200 ms.
    ASSERT_TRUE(waitUntil([&] {
        return center.connections() == 2 && !center.isOpen(1) &&
               form->reconnectBackoff->waiting();
    }));
    form->dxchk->setChecked(false);
    EXPECT_FALSE(form->reconnectBackoff->waiting());
    settle(3 * ReconnectBackoff::kFirstWaitMs / kScale);
    EXPECT_EQ(center.connections(), 2);
    expectLinkDown();
    EXPECT_FALSE(form->Timer2->enabled());
}

TEST_F(ConnectionTest, UntickingAutoReconnectEndsTheRetry)
{
    form->dxchk->setChecked(true);
    form->Timer2->setInterval(200);
    center.stopListening();
    clickConnect();
    expectLinkDown();
    ASSERT_TRUE(form->Timer2->enabled());
    form->dxchk->setChecked(false);
    EXPECT_FALSE(form->Timer2->enabled());
    center.listenAgain(); // a retry would now log in
    settle(3 * 200);
    EXPECT_EQ(center.connections(), 0);
    expectLinkDown();
}

TEST_F(ConnectionTest, OperatorDisconnectIsNotAnsweredByReconnect)
{
    form->dxchk->setChecked(true);
    connectAndLogIn();
    form->Button3->click();
    expectLinkDown();
    EXPECT_FALSE(form->Timer2->enabled());
    ASSERT_TRUE(waitUntil([&] { return !center.isOpen(0); }));
    settle(300);
    EXPECT_EQ(center.connections(), 1);
    expectLinkDown();
}

TEST_F(ConnectionTest, DisconnectWhileNothingIsConnectedShowsSilver)
{
    form->Button3->click();
    expectLinkDown();
}

TEST_F(ConnectionTest, ConnectWhileConnectedMakesOneFreshLogin)
{
    form->dxchk->setChecked(true);
    connectAndLogIn();
    clickConnect();
    expectLoggedIn();
    EXPECT_FALSE(form->Timer2->enabled());
    ASSERT_TRUE(waitUntil([&] { return center.received(1) == login("12345678910"); }));
    ASSERT_TRUE(waitUntil([&] { return !center.isOpen(0); }));
    settle(300);
    EXPECT_EQ(center.connections(), 2);
    EXPECT_EQ(center.received(0), login("12345678910"));
    expectLoggedIn();
}

TEST_F(ConnectionTest, ConnectClickedWhileAConnectWaits)
{
    StuckListener stuck;
    aimAtSilentListener(stuck, 20000);
    bool nestedRan = false;
    QTimer::singleShot(100, form.get(), [&] {
        nestedRan = true;
        form->Edit2->setText(QString::number(center.port()));
        clickConnect();
    });
    clickConnect(); // returns once the nested click has taken over
    EXPECT_TRUE(nestedRan);
    expectLoggedIn();
    ASSERT_TRUE(waitUntil([&] { return center.received(0) == login("12345678910"); }));
    settle();
    EXPECT_EQ(center.connections(), 1);
}

TEST_F(ConnectionTest, DisconnectClickedWhileAConnectWaits)
{
    StuckListener stuck;
    aimAtSilentListener(stuck, 20000);
    form->dxchk->setChecked(true);
    QTimer::singleShot(100, form.get(), [&] { form->Button3->click(); });
    clickConnect();
    expectLinkDown();
    EXPECT_FALSE(form->Timer2->enabled());
}

TEST_F(ConnectionTest, SendingWhileAConnectWaitsLeavesTheConnectAlone)
{
    StuckListener stuck;
    aimAtSilentListener(stuck, 400);
    form->dxchk->setChecked(true);
    form->RichEdit2->setPlainText(QStringLiteral("ping"));
    int dropsSeen = 0;
    QObject::connect(form->IdTCPClient1, &TcpClient::disconnected, form.get(),
                     [&] { ++dropsSeen; });
    bool nestedRan = false;
    QTimer::singleShot(100, form.get(), [&] {
        nestedRan = true;
        form->Button2->click();
        form->SpeedButton1->click();
        form->Timer1Timer();
    });
    clickConnect();
    EXPECT_TRUE(nestedRan);
    // The connect ran to its own limit and failed there: no link was dropped
    // (so no reconnect ran inside it), silver, and a retry armed.
    EXPECT_EQ(dropsSeen, 0);
    expectLinkDown();
    EXPECT_TRUE(form->Timer2->enabled());
}

TEST_F(ConnectionTest, WindowClosedWhileAConnectWaits)
{
    StuckListener stuck;
    aimAtSilentListener(stuck, 20000);
    QTimer::singleShot(100, form.get(), [&] { form->close(); });
    clickConnect();
    EXPECT_FALSE(form->IdTCPClient1->isConnected());
    EXPECT_TRUE(Application::terminated());
}

} // namespace
