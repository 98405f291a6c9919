// The session's record holds the whole conversation: what came, what the
// terminal sent and the link's events, in the order they happened, through
// the real window and a center on loopback.

#include "support/FormFixture.h"

#include "../src/record/RecordReader.h"
#include "../src/record/RecordWriter.h"
#include "../src/terminal/ReceiveHistory.h"

#include <QBuffer>

namespace {

using Kind = RecordEntry::Kind;

// Drives the window and the center from one thread of test code. Each helper waits until the bytes
// of one step have arrived before the next step starts, which is what makes the order and the
// chunk counts of the record predictable.
class ConversationRecordTest : public LoggedInFixture
{
protected:
    const SessionRecord &record() { return form->receiveHistory().record(); }

    // Every entry that is a row of the session's view: what went either way
    // and the link's events.
    std::vector<RecordEntry> rows()
    {
        RecordReader reader(record(), record().snapshot());
        std::vector<RecordEntry> out;
        RecordEntry e;
        while (reader.next(&e))
            if (SessionRecord::isRow(e.kind, RowFilter::Both))
                out.push_back(e);
        // EXPECT and not ASSERT: gtest's fatal assertions return without a value, which a function
        // returning a vector cannot do.
        EXPECT_TRUE(reader.error().isEmpty());
        return out;
    }

    void centerSends(int connection, const QByteArray &bytes)
    {
        // Taken before the send, since bytes that arrived earlier than the reading would otherwise
        // be counted into the starting point and the wait would never end.
        const qint64 before = record().receivedBytes();
        center.send(connection, bytes);
        // Waiting for the exact total keeps two sends from merging into one chunk, and lets the
        // display mode be switched safely afterwards. A timeout leaves only this helper; the test
        // goes on.
        ASSERT_TRUE(waitUntil([&] { return record().receivedBytes() == before + bytes.size(); }));
    }

    // `bytes` is the size on the wire, not that of the typed text: "ping\n" goes out as
    // "ping\r\n", so its caller passes 6.
    void terminalSends(int connection, const std::function<void()> &click, qsizetype bytes)
    {
        const qsizetype before = center.received(connection).size();
        click();
        ASSERT_TRUE(waitUntil([&] { return center.received(connection).size() == before + bytes; }));
    }
};

struct Expected
{
    Kind kind;
    int connection;
    QByteArray bytes;
    QString origin;
};

std::string describe(const RecordEntry &e)
{
    return QStringLiteral("%1 #%2 [%3] %4")
        .arg(static_cast<int>(e.kind))
        .arg(e.connection)
        .arg(e.origin, QString::fromLatin1(e.bytes.toHex(' ')))
        .toStdString();
}

// How the center left a link, where the system tells (Linux).
#ifdef Q_OS_LINUX
const QByteArray kClosedByTheCenter = "closed";
#else
const QByteArray kClosedByTheCenter;
#endif

TEST_F(ConversationRecordTest, SentAndReceivedInterleaveWithTheLinksEventsInOrder)
{
    const QByteArray endpoint = QStringLiteral("127.0.0.1:%1").arg(center.port()).toUtf8();
    const QByteArray loginFrame = login("12345678910");
    form->dxchk->setChecked(true);
    centerSends(link, "hello");
    form->RichEdit2->setPlainText(QStringLiteral("ping\n"));
    terminalSends(link, [&] { form->Button2->click(); }, 6);
    terminalSends(link, [&] { form->SpeedButton1->click(); }, 3);
    terminalSends(link, [&] { form->SpeedButton2->click(); }, 3);
    form->xschk->setChecked(true);
    centerSends(link, "\x7E\x02");
    // The center drops the link: auto-reconnect logs in again on a new one.
    center.close(link);
    const int second = link + 1;
    ASSERT_TRUE(waitUntil([&] { return center.connections() > second; }));
    ASSERT_TRUE(waitUntil([&] { return center.received(second).size() == 15; }));
    centerSends(second, "again");
    // The operator disconnects, then a connect is refused.
    form->Button3->click();
    form->dxchk->setChecked(false);
    center.stopListening();
    clickConnect();
    ASSERT_EQ(status(), face("未连接中心"));

    const std::vector<Expected> expected = {
        {Kind::Connected, 1, endpoint, {}},
        {Kind::Sent, 1, loginFrame, face("登录")},
        {Kind::Text, 1, "hello", {}},
        {Kind::Sent, 1, "ping\r\n", face("发送数据")},
        {Kind::Sent, 1, "\x7E\x01\x01", face("应答更新成功")},
        {Kind::Sent, 1, "\x7E\x01\x02", face("应答更新失败")},
        {Kind::Hex, 1, "\x7E\x02", {}},
        {Kind::LinkDropped, 1, kClosedByTheCenter, {}},
        {Kind::Connected, 2, endpoint, {}},
        {Kind::Sent, 2, loginFrame, face("登录")},
        {Kind::Hex, 2, "again", {}},
        {Kind::Disconnect, 2, face("断开连接").toUtf8(), {}},
        {Kind::LinkDropped, 2, {}, {}},
        {Kind::ConnectFailed, 2, {}, {}}, // its reason is the system's
    };
    const std::vector<RecordEntry> got = rows();
    ASSERT_EQ(got.size(), expected.size()) << [&] {
        std::string all;
        for (const RecordEntry &e : got)
            all += describe(e) + "\n";
        return all;
    }();
    qint64 time = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i << ": " << describe(got[i]));
        EXPECT_EQ(got[i].kind, expected[i].kind);
        EXPECT_EQ(got[i].connection, expected[i].connection);
        if (expected[i].kind == Kind::ConnectFailed) {
            EXPECT_FALSE(got[i].bytes.isEmpty());
        } else if (expected[i].kind == Kind::Connected) {
            // As given, then both ends as the socket had them.
            const QList<QByteArray> lines = got[i].bytes.split('\n');
            ASSERT_EQ(lines.size(), 2);
            EXPECT_EQ(lines[0], expected[i].bytes);
            const QList<QByteArray> ends = lines[1].split(' ');
            ASSERT_EQ(ends.size(), 2);
            EXPECT_EQ(ends[0], expected[i].bytes);
            EXPECT_TRUE(ends[1].startsWith("127.0.0.1:")) << ends[1].toStdString();
            EXPECT_NE(ends[1].mid(10).toInt(), 0);
        } else
            EXPECT_EQ(got[i].bytes, expected[i].bytes);
        EXPECT_EQ(got[i].origin, expected[i].origin);
        EXPECT_GE(got[i].msecsSinceEpoch, time);
        time = got[i].msecsSinceEpoch;
    }

    const RecordSnapshot figures = record().snapshot();
    EXPECT_EQ(figures.receivedBytes, 5 + 2 + 5);
    EXPECT_EQ(figures.receivedChunks, 3);
    EXPECT_EQ(figures.sentBytes, 15 + 6 + 3 + 3 + 15);
    EXPECT_EQ(figures.sentChunks, 5);
    EXPECT_EQ(figures.links, 2);
    EXPECT_EQ(figures.drops, 1); // the operator's disconnect is no drop

    // The raw save stays what was received; the log has the sent lines too.
    QBuffer raw;
    raw.open(QIODevice::WriteOnly);
    ASSERT_EQ(RecordWriter(record(), figures, RecordWriter::Form::RawBytes).write(raw),
              RecordWriter::Result::Written);
    EXPECT_EQ(raw.data(), QByteArray("hello\x7E\x02" "again"));
    QBuffer log;
    log.open(QIODevice::WriteOnly);
    ASSERT_EQ(RecordWriter(record(), figures, RecordWriter::Form::TimedLog).write(log),
              RecordWriter::Result::Written);
    const QStringList lines = QString::fromUtf8(log.data()).split(QLatin1Char('\n'));
    QStringList sent;
    for (const QString &line : lines)
        if (line.mid(23, 3) == QLatin1String(" >>"))
            sent << line.mid(24);
    EXPECT_EQ(sent, QStringList({face(">>[登录] FF 0D 09 01 31 32 33 34 35 36 37 38 39 31 30"),
                                 face(">>[发送数据] 70 69 6E 67 0D 0A"),
                                 face(">>[应答更新成功] 7E 01 01"),
                                 face(">>[应答更新失败] 7E 01 02"),
                                 face(">>[登录] FF 0D 09 01 31 32 33 34 35 36 37 38 39 31 30")}));
}

TEST_F(ConversationRecordTest, ANumberWithoutLoginIsAMarkAndAFailedWriteIsNotRecorded)
{
    form->Edit3->setText(QStringLiteral("123")); // the wrong length: no login
    // The count of connections so far is also the index the next one will get.
    const int next = center.connections();
    clickConnect();
    ASSERT_TRUE(waitUntil([&] { return center.connections() > next; }));
    ASSERT_EQ(status(), face("已找到中心"));
    const std::vector<RecordEntry> got = rows();
    ASSERT_GE(got.size(), 3u);
    const auto n = got.size();
    // The old link closed by the new connect, then the new link without a login.
    EXPECT_EQ(got[n - 4].kind, Kind::Disconnect);
    // The Disconnect row names the action that closed the link: 连接中心 here, 断开连接 in the test above.
    EXPECT_EQ(got[n - 4].bytes, face("连接中心").toUtf8());
    EXPECT_EQ(got[n - 3].kind, Kind::LinkDropped);
    EXPECT_EQ(got[n - 2].kind, Kind::Connected);
    EXPECT_EQ(got[n - 1].kind, Kind::LoginSkipped);
    // The LinkDropped row above does not count as a drop, since the terminal closed that link
    // itself.
    EXPECT_EQ(record().snapshot().drops, 0);

    // Nothing goes out while not connected, and nothing is recorded as sent.
    form->Button3->click();
    // Read after the disconnect, so that both attempts below are measured against the same count.
    const qint64 sentBefore = record().snapshot().sentChunks;
    form->SpeedButton1->click();
    EXPECT_FALSE(form->sendBytes("\x01", QStringLiteral("工具")));
    EXPECT_EQ(record().snapshot().sentChunks, sentBefore);
}

} // namespace
