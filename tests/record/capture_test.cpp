// A session's record saved as pcapng, read back by Wireshark's own reader:
// no reader error, no TCP analysis warning, and each link's bytes exactly,
// both ways.

#include "../support/Tshark.h"

#include "../../src/record/RecordWriter.h"
#include "../../src/record/SaveJob.h"
#include "../../src/record/SessionRecord.h"

#include <QDateTime>
#include <QTimeZone>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Kind = RecordEntry::Kind;

const qint64 kStart = QDateTime(QDate(2026, 12, 16), QTime(21, 15), QTimeZone::utc()).toMSecsSinceEpoch();

RecordEntry entry(Kind kind, qint64 time, int connection, const QByteArray &bytes = {},
                  const QString &origin = {})
{
    RecordEntry e;
    e.kind = kind;
    e.msecsSinceEpoch = time;
    e.connection = connection;
    e.bytes = bytes;
    e.origin = origin;
    return e;
}

QByteArray ends(const char *given, const char *center, const char *local)
{
    return QByteArray(given) + '\n' + center + ' ' + local;
}

QByteArray pattern(int size, int seed)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return b;
}

// Saves the record as a capture through the real save job, as the window does.
QString save(const SessionRecord &record, const QTemporaryDir &dir, const QString &name)
{
    const QString file = dir.filePath(name);
    SaveJob job(record, file, RecordWriter::Form::Capture);
    QSignalSpy finished(&job, &SaveJob::finished);
    job.run();
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).value<RecordWriter::Result>(), RecordWriter::Result::Written);
    return file;
}

QStringList fieldLines(const QString &file, const QStringList &fields, const QString &filter = {})
{
    QStringList args{QStringLiteral("-n"), QStringLiteral("-r"), file, QStringLiteral("-T"),
                     QStringLiteral("fields"), QStringLiteral("-E"), QStringLiteral("occurrence=a"),
                     QStringLiteral("-E"), QStringLiteral("aggregator=|")};
    if (!filter.isEmpty())
        args << QStringLiteral("-Y") << filter;
    for (const QString &f : fields)
        args << QStringLiteral("-e") << f;
    const Tshark::Run r = Tshark::run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'));
    lines.removeAll(QString());
    return lines;
}

void expectReadCleanly(const QString &file)
{
    Tshark::Run r;
    const QStringList problems = Tshark::problems(file, &r);
    ASSERT_TRUE(r.started) << "tshark is not installed (scripts/install-deps.sh)";
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Tshark::complaints(r.err), QString());
    EXPECT_EQ(problems.join(QLatin1Char('\n')).toStdString(), "");
}

TEST(CaptureTest, LinksAreTcpConnectionsWithTheirBytesTheirEndsAndTheirEvents)
{
    QTemporaryDir dir;
    SessionRecord record;
    const QByteArray login("\xFF\x0D\x09\x01" "12345678910", 15);
    const QByteArray big = pattern(100'000, 3); // many segments, acknowledged within the window
    const QByteArray flood = pattern(32768, 5); // a whole read
    qint64 t = kStart + 123;
    // Link 1: a frame split across two reads, a large write, then the center resets.
    record.append(entry(Kind::Connected, t, 1, ends("localhost:7000", "127.0.0.1:7000", "127.0.0.1:40001")));
    record.append(entry(Kind::Sent, t, 1, login, QStringLiteral("登录")));
    record.append(entry(Kind::Text, t += 5, 1, "\x7E\x05\x01"));
    record.append(entry(Kind::Hex, t += 1, 1, "\x02\x03\x04\x05"));
    record.append(entry(Kind::Sent, t += 1, 1, big, QStringLiteral("发送数据")));
    record.append(entry(Kind::Text, t += 1, 1, flood));
    record.append(entry(Kind::LinkDropped, t += 1, 1, "reset"));
    record.append(entry(Kind::ConnectFailed, t += 10, 1, QByteArray("中心拒绝连接")));
    // Link 2: the reconnect, closed by the operator.
    record.append(entry(Kind::Connected, t += 20000, 2, ends("localhost:7000", "127.0.0.1:7000", "127.0.0.1:40002")));
    record.append(entry(Kind::Sent, t, 2, login, QStringLiteral("登录")));
    record.append(entry(Kind::Text, t += 3, 2, "again"));
    record.append(entry(Kind::NotSent, t += 1, 2, QByteArray("定时发送\n未连接中心")));
    record.append(entry(Kind::Disconnect, t += 1, 2, QByteArray("断开连接")));
    record.append(entry(Kind::LinkDropped, t, 2));
    // Link 3 over IPv6, closed by the center; link 4 gets no login and stays open.
    record.append(entry(Kind::Connected, t += 100, 3, ends("[::1]:7000", "[::1]:7000", "[::1]:40003")));
    record.append(entry(Kind::Sent, t, 3, login, QStringLiteral("登录")));
    record.append(entry(Kind::LinkDropped, t += 1, 3, "closed"));
    record.append(entry(Kind::Connected, t += 100, 4, ends("127.0.0.1:7000", "127.0.0.1:7000", "127.0.0.1:40004")));
    record.append(entry(Kind::LoginSkipped, t, 4));

    const QString file = save(record, dir, QStringLiteral("session.pcapng"));
    expectReadCleanly(file);

    const Tshark::Streams streams = Tshark::follow(file, 4);
    ASSERT_EQ(streams.size(), 4u);
    EXPECT_EQ(streams.at(0).first, login + big);
    EXPECT_EQ(streams.at(0).second, QByteArray("\x7E\x05\x01\x02\x03\x04\x05") + flood);
    EXPECT_EQ(streams.at(1).first, login);
    EXPECT_EQ(streams.at(1).second, QByteArray("again"));
    EXPECT_EQ(streams.at(2).first, login);
    EXPECT_EQ(streams.at(2).second, QByteArray());
    EXPECT_EQ(streams.at(3).first, QByteArray());

    // Each link between its real ends.
    EXPECT_EQ(fieldLines(file, {QStringLiteral("tcp.stream"), QStringLiteral("ip.src"), QStringLiteral("tcp.srcport"),
                                QStringLiteral("ipv6.dst"), QStringLiteral("tcp.dstport")},
                         QStringLiteral("tcp.flags.syn == 1 && tcp.flags.ack == 0")),
              QStringList({QStringLiteral("0\t127.0.0.1\t40001\t\t7000"),
                           QStringLiteral("1\t127.0.0.1\t40002\t\t7000"),
                           QStringLiteral("2\t\t40003\t::1\t7000"),
                           QStringLiteral("3\t127.0.0.1\t40004\t\t7000")}));
    // The ends as they happened: the center's reset, the operator's FIN, the center's FIN.
    EXPECT_EQ(fieldLines(file, {QStringLiteral("tcp.stream"), QStringLiteral("tcp.srcport")},
                         QStringLiteral("tcp.flags.reset == 1")),
              QStringList({QStringLiteral("0\t7000")}));
    const QStringList fins = fieldLines(file, {QStringLiteral("tcp.stream"), QStringLiteral("tcp.srcport")},
                                        QStringLiteral("tcp.flags.fin == 1"));
    EXPECT_EQ(fins, QStringList({QStringLiteral("1\t40002"), QStringLiteral("1\t7000"),
                                 QStringLiteral("2\t7000"), QStringLiteral("2\t40003")}));
    // Times at the record's milliseconds, to the nanosecond.
    const QStringList first = fieldLines(file, {QStringLiteral("frame.time_epoch")}, QStringLiteral("frame.number == 1"));
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0], QStringLiteral("%1.123000000").arg(kStart / 1000));
    // No segment larger than an Ethernet MTU carries, and each side acknowledges
    // within the window it offers: never more than that in flight.
    EXPECT_EQ(fieldLines(file, {QStringLiteral("frame.number")}, QStringLiteral("tcp.len > 1460")), QStringList());
    EXPECT_EQ(fieldLines(file, {QStringLiteral("frame.number")},
                         QStringLiteral("tcp.analysis.bytes_in_flight > 65535")),
              QStringList());
    EXPECT_GT(fieldLines(file, {QStringLiteral("frame.number")}, QStringLiteral("tcp.analysis.acks_frame")).size(),
              100 * 1000 / 32768);

    // The link's events as comments, on the packets that follow them.
    const QStringList comments = fieldLines(file, {QStringLiteral("frame.comment")}, QStringLiteral("frame.comment"));
    const QString all = comments.join(QLatin1Char('\n'));
    for (const char *said : {"连接 1：连接 localhost:7000", "连接 1：发送（登录）", "连接 1：中心复位了连接",
                             "连接失败：中心拒绝连接", "连接 2：断线后重连 localhost:7000",
                             "“定时发送”未发送：未连接中心", "连接 2：主动断开（断开连接）",
                             "连接 3：中心关闭了连接", "连接 4：设备编号不合要求，未发送登录帧"})
        EXPECT_TRUE(all.contains(QString::fromUtf8(said))) << said << "\n" << all.toStdString();
}

TEST(CaptureTest, EventsWithNoPacketAreTheSectionsComment)
{
    QTemporaryDir dir;
    SessionRecord record;
    record.append(entry(Kind::ConnectFailed, kStart, 0, QByteArray("中心拒绝连接")));
    const QString file = save(record, dir, QStringLiteral("refused.pcapng"));
    expectReadCleanly(file);
    const Tshark::Run r = Tshark::run({QStringLiteral("-r"), file, QStringLiteral("-q"), QStringLiteral("-z"),
                                       QStringLiteral("expert")});
    EXPECT_EQ(r.exitCode, 0);
    const Tshark::Run info = Tshark::run({QStringLiteral("-r"), file, QStringLiteral("-q"), QStringLiteral("-z"), QStringLiteral("io,stat,0")});
    EXPECT_EQ(info.exitCode, 0);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains(QByteArray("连接失败：中心拒绝连接")));
}

// Random sessions against a model of what each link carried each way.
TEST(CaptureTest, RandomSessionsGiveEachLinksBytesBothWays)
{
    for (quint32 seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        QRandomGenerator random(seed);
        QTemporaryDir dir;
        SessionRecord record;
        std::vector<std::pair<QByteArray, QByteArray>> model;
        qint64 t = kStart + random.bounded(1000);
        const int links = random.bounded(1, 6);
        for (int link = 1; link <= links; ++link) {
            const bool v6 = random.bounded(4) == 0;
            const QByteArray center = v6 ? "[::1]:7000" : "127.0.0.1:7000";
            const QByteArray local = (v6 ? QByteArray("[::1]:") : QByteArray("127.0.0.1:")) +
                                     QByteArray::number(40000 + link);
            record.append(entry(Kind::Connected, t, link, ends(center, center, local)));
            model.emplace_back();
            const int steps = random.bounded(0, 30);
            for (int s = 0; s < steps; ++s) {
                t += random.bounded(0, 3000);
                const int k = random.bounded(10);
                if (k < 7) {
                    const int size = random.bounded(8) == 0 ? random.bounded(1, 80'000) : random.bounded(1, 64);
                    const QByteArray bytes = pattern(size, random.bounded(256));
                    const bool sent = k < 3;
                    record.append(entry(sent ? Kind::Sent : (k < 5 ? Kind::Text : Kind::Hex), t, link,
                                        bytes, sent ? QStringLiteral("发送数据") : QString()));
                    (sent ? model.back().first : model.back().second) += bytes;
                } else if (k == 7) {
                    record.append(entry(Kind::NotSent, t, link, QByteArray("a\nb")));
                } else if (k == 8) {
                    record.append(entry(Kind::HeldShownAsHex, t, link));
                } else {
                    record.append(entry(Kind::LoginSkipped, t, link));
                }
            }
            t += random.bounded(0, 100);
            switch (random.bounded(4)) {
            case 0:
                record.append(entry(Kind::Disconnect, t, link, QByteArray("断开连接")));
                record.append(entry(Kind::LinkDropped, t, link));
                break;
            case 1:
                record.append(entry(Kind::LinkDropped, t, link, "reset"));
                break;
            case 2:
                record.append(entry(Kind::LinkDropped, t, link, "closed"));
                break;
            default:
                if (link < links)
                    record.append(entry(Kind::LinkDropped, t, link));
                break; // the last may stay open
            }
            if (random.bounded(3) == 0)
                record.append(entry(Kind::ConnectFailed, t, link, QByteArray("refused")));
        }
        const QString file = save(record, dir, QStringLiteral("random.pcapng"));
        expectReadCleanly(file);
        const Tshark::Streams streams = Tshark::follow(file, links);
        ASSERT_EQ(streams.size(), static_cast<std::size_t>(links));
        for (int i = 0; i < links; ++i) {
            SCOPED_TRACE(testing::Message() << "link " << i + 1);
            EXPECT_EQ(streams.at(i).first, model[i].first);
            EXPECT_EQ(streams.at(i).second, model[i].second);
        }
    }
}

} // namespace
