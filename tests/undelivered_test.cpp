// What never left is said when a link ends: through the real window and a
// center on loopback that stops reading.

#include "support/FormFixture.h"

#include "../src/autolog/AutoLog.h"
#include "../src/record/RecordReader.h"
#include "../src/sessionview/FootBar.h"
#include "../src/terminal/ReceiveHistory.h"
#include "../src/terminal/UndeliveredSends.h"
#include "../src/toolwindows/AutoLogControl.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>

namespace {

class UndeliveredTest : public LoggedInFixture
{
protected:
    // Sends of 1 MB to a center that takes nothing, more than the systems'
    // buffers on loopback hold.
    static constexpr int kSends = 10;
    qint64 sendToAStoppedCenter()
    {
        form->IdTCPClient1->setSendStall(200);
        center.stopReading(link);
        form->RichEdit2->setPlainText(QString(1024 * 1024, QLatin1Char('x')));
        for (int i = 0; i < kSends; ++i)
            form->Button2->click();
        return 15 + kSends * 1024 * 1024; // the login, and the sends
    }
    // What the center's system took, once the link is closed.
    qint64 centerGot()
    {
        center.resumeReading(link);
        EXPECT_TRUE(waitUntil([&] { return !center.isOpen(link); }, 20000));
        settle(200);
        return center.received(link).size();
    }
    QStringList notSentRows()
    {
        QStringList rows;
        const SessionRecord &record = form->receiveHistory().record();
        RecordReader reader(record, record.snapshot());
        for (RecordEntry e; reader.next(&e);)
            if (e.kind == RecordEntry::Kind::NotSent)
                rows.append(QString::fromUtf8(e.bytes));
        return rows;
    }
};

TEST_F(UndeliveredTest, ADisconnectFromACenterThatStoppedReadingSaysWhatNeverLeft)
{
    const qint64 sent = sendToAStoppedCenter();
    form->Button3->click();
    const qint64 lost = form->IdTCPClient1->lastUndelivered();
    const qint64 got = centerGot();
    ASSERT_GT(lost, 0);
#ifdef Q_OS_LINUX
    // Exactly what the center's system never took: Linux tells the unacknowledged bytes.
    EXPECT_EQ(lost, sent - got);
#else
    EXPECT_LE(lost, sent - got); // where the system does not tell, our queue alone
#endif
    EXPECT_EQ(form->FootBar1->sessionNotice(),
              face("未送达 ") + UndeliveredSends::sizeText(lost));

    // The row: the count, and the last sends it came from.
    const QStringList rows = notSentRows();
    ASSERT_EQ(rows.size(), 1);
    // The login is the link's first send; the last ones never arrived, one of
    // them in part.
    const int last = kSends + 1;
    const int whole = static_cast<int>(lost / (1024 * 1024));
    const int firstSend = last + 1 - whole - (lost % (1024 * 1024) ? 1 : 0);
    EXPECT_TRUE(rows[0].startsWith(face("发送数据\n连接结束时 ")));
    EXPECT_TRUE(rows[0].contains(QStringLiteral("（%1 字节）").arg(QLocale(QLocale::English).toString(lost))))
        << rows[0].toStdString();
    EXPECT_TRUE(rows[0].contains(QStringLiteral("第 %1–%2 次发送").arg(firstSend).arg(last)))
        << rows[0].toStdString();

    // Said until the next link logs in.
    connectAndLogIn();
    EXPECT_TRUE(form->FootBar1->sessionNotice().isEmpty());
}

TEST_F(UndeliveredTest, CloseWithBytesQueuedClosesAndTheRecordAndTheLogSaySo)
{
    QTemporaryDir logs;
    AutoLogSettings s;
    s.enabled = true;
    s.folder = logs.path();
    form->autoLog().log().apply(s);
    const qint64 sent = sendToAStoppedCenter();
    form->Button5->click();
    EXPECT_FALSE(form->isVisible());
    const qint64 lost = form->IdTCPClient1->lastUndelivered();
#ifdef Q_OS_LINUX
    EXPECT_EQ(lost, sent - centerGot());
#else
    EXPECT_LE(lost, sent - centerGot());
#endif
    ASSERT_EQ(notSentRows().size(), 1);
    form.reset(); // the log writes what the record holds as the window goes
    const QStringList files = QDir(logs.path()).entryList({QStringLiteral("*.log")});
    ASSERT_EQ(files.size(), 1);
    QFile file(QDir(logs.path()).filePath(files[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(face("主动断开（关闭程序）")));
    EXPECT_TRUE(text.contains(face("“发送数据”未发送：连接结束时 ") + UndeliveredSends::sizeText(lost)))
        << text.right(400).toStdString();
}

} // namespace
