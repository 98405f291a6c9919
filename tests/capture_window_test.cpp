// A session saved as a capture through the real window and a center on
// loopback, read back by Wireshark's own reader: two links, a frame split
// across two reads, the center's reset, the reconnect and the operator's close.

#include "support/FormFixture.h"
#include "support/Tshark.h"

#include "../src/terminal/ReceiveHistory.h"
#include "../src/terminal/SaveReceivedCommand.h"

#include <QApplication>
#include <QFileDialog>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

class CaptureWindowTest : public LoggedInFixture
{
protected:
    void TearDown() override
    {
        QSettings().remove(QStringLiteral("save/form"));
        LoggedInFixture::TearDown();
    }

    const SessionRecord &record() { return form->receiveHistory().record(); }

    void centerSends(int connection, const QByteArray &bytes)
    {
        const qint64 before = record().receivedBytes();
        center.send(connection, bytes);
        ASSERT_TRUE(waitUntil([&] { return record().receivedBytes() == before + bytes.size(); }));
    }

    QStringList fields(const QString &file, const QString &filter, const QStringList &names)
    {
        QStringList args{QStringLiteral("-n"), QStringLiteral("-r"), file, QStringLiteral("-Y"), filter,
                         QStringLiteral("-T"), QStringLiteral("fields")};
        for (const QString &n : names)
            args << QStringLiteral("-e") << n;
        const Tshark::Run r = Tshark::run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'));
        lines.removeAll(QString());
        return lines;
    }

    QTemporaryDir dir;
};

TEST_F(CaptureWindowTest, TwoLinksASplitFrameAResetAndTheOperatorsCloseReadBackByTshark)
{
    form->dxchk->setChecked(true);
    const int first = link;
    // A frame in two reads: the center waits until the first part is in.
    centerSends(first, QByteArray::fromHex("7E0501"));
    centerSends(first, QByteArray::fromHex("02030405"));
    form->RichEdit2->setPlainText(QStringLiteral("ping"));
    const qsizetype loginSize = center.received(first).size();
    form->Button2->click();
    ASSERT_TRUE(waitUntil([&] { return center.received(first).size() > loginSize; }));
    // The center resets the link; the terminal logs in again on a new one.
    center.reset(first);
    const int second = first + 1;
    ASSERT_TRUE(waitUntil([&] { return center.connections() > second; }));
    ASSERT_TRUE(waitUntil([&] { return center.received(second).size() == 15; }));
    centerSends(second, "again");
    form->dxchk->setChecked(false);
    form->Button3->click(); // 断开连接
    ASSERT_TRUE(waitUntil([&] { return !center.isOpen(second); }));

    // The operator names the file .pcapng; the form list is left as it was.
    const QString file = dir.filePath(QStringLiteral("session.pcapng"));
    bool answered = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || answered)
            return;
        answered = true;
        dialog->selectFile(file);
        static_cast<QDialog *>(dialog)->accept();
    });
    answer.start(10);
    QSignalSpy finished(&form->saveReceived(), &SaveReceivedCommand::finished);
    form->saveReceived().chooseAndSave();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
    ASSERT_TRUE(answered);
    ASSERT_EQ(finished[0][0].toString(), file);
    ASSERT_EQ(finished[0][1].value<RecordWriter::Result>(), RecordWriter::Result::Written);

    Tshark::Run r;
    const QStringList problems = Tshark::problems(file, &r);
    ASSERT_TRUE(r.started) << "tshark is not installed (scripts/install-deps.sh)";
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Tshark::complaints(r.err).toStdString(), "");
    EXPECT_EQ(problems.join(QLatin1Char('\n')).toStdString(), "");

    // Each link's bytes both ways, exactly as the center saw them.
    const Tshark::Streams streams = Tshark::follow(file, 2);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams.at(0).first.toHex(' '), center.received(first).toHex(' '));
    EXPECT_EQ(streams.at(0).second.toHex(' '), QByteArray("7e 05 01 02 03 04 05"));
    EXPECT_EQ(streams.at(1).first.toHex(' '), center.received(second).toHex(' '));
    EXPECT_EQ(streams.at(1).second, QByteArray("again"));

    // Between the real ends: loopback to the center's port, from a local port each.
    const QString port = QString::number(center.port());
    const QStringList syns = fields(file, QStringLiteral("tcp.flags.syn == 1 && tcp.flags.ack == 0"),
                                    {QStringLiteral("ip.src"), QStringLiteral("ip.dst"), QStringLiteral("tcp.dstport")});
    EXPECT_EQ(syns, QStringList({QStringLiteral("127.0.0.1\t127.0.0.1\t") + port,
                                 QStringLiteral("127.0.0.1\t127.0.0.1\t") + port}));
    // The ends as they happened: the center's reset on the first, the terminal's FIN first on the second.
    EXPECT_EQ(fields(file, QStringLiteral("tcp.flags.reset == 1"), {QStringLiteral("tcp.stream"), QStringLiteral("tcp.srcport")}),
              QStringList({QStringLiteral("0\t") + port}));
    const QStringList fins = fields(file, QStringLiteral("tcp.flags.fin == 1"),
                                    {QStringLiteral("tcp.stream"), QStringLiteral("tcp.dstport")});
    ASSERT_FALSE(fins.isEmpty());
    EXPECT_EQ(fins.first(), QStringLiteral("1\t") + port);
    const QString comments = fields(file, QStringLiteral("frame.comment"), {QStringLiteral("frame.comment")})
                                 .join(QLatin1Char('\n'));
    for (const char *said : {"连接 1：中心复位了连接", "连接 2：断线后重连 127.0.0.1:", "连接 2：主动断开（断开连接）",
                             "连接 1：发送（发送数据）"})
        EXPECT_TRUE(comments.contains(QString::fromUtf8(said))) << said << "\n" << comments.toStdString();
}

} // namespace
