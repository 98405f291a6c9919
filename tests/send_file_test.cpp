// "发送文件…": a file's bytes sent as they are to a center on loopback, at a
// pace, with progress, a cancel, and a center that stops reading.

#include "support/FormFixture.h"

#include "../src/record/RecordReader.h"
#include "../src/sendtools/FileSender.h"
#include "../src/terminal/ReceiveHistory.h"
#include "../src/toolwindows/SendFileWindow.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTemporaryDir>

namespace {

// The tests compare sizes with an offset of 15: that many bytes have reached the center before a
// file is sent, as the last test shows, where nothing else goes out. Received data is therefore
// checked from mid(15) on.
class SendFileTest : public LoggedInFixture
{
protected:
    // A file of random bytes (every byte value), and the window set to send it.
    QByteArray prepare(qint64 size, int writeBytes, int intervalMs)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        // The fixed seed gives the same bytes on every run, so a failure can be repeated.
        QRandomGenerator generator(34);
        for (char &b : bytes)
            b = static_cast<char>(generator.bounded(256));
        const QString name = dir.filePath(QStringLiteral("固件.bin"));
        QFile file(name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing flushes QFile's buffer, so the whole file is on disk before the window is
        // pointed at it.
        file.close();
        form->findChild<QAction *>(QStringLiteral("SendFileAction"))->trigger();
        window = form->openSendFile();
        window->fileField()->setText(name);
        window->writeBox()->setValue(writeBytes);
        window->intervalBox()->setValue(intervalMs);
        return bytes;
    }
    // One origin for each sent entry, repeats kept, so counting a file's origin gives the number
    // of writes recorded for it.
    QStringList sendOrigins()
    {
        QStringList origins;
        const SessionRecord &record = form->receiveHistory().record();
        RecordReader reader(record, record.snapshot());
        for (RecordEntry e; reader.next(&e);)
            if (e.isSent())
                origins.append(e.origin);
        return origins;
    }
    QString status() { return window->statusLabel()->text(); }
    QTemporaryDir dir;
    // Null until prepare() has run; status() dereferences it, so each test calls prepare() first.
    SendFileWindow *window = nullptr;
};

TEST_F(SendFileTest, AFileGoesAsItIsInWritesOfTheChosenSizeRecordedAsSends)
{
    // 204,817 bytes: 50 × 4096 is 204,800, and the odd 17 force a short last write.
    const QByteArray bytes = prepare(200 * 1024 + 17, 4096, 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    window->sendButton()->click();
    EXPECT_FALSE(window->sendButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !form->fileSender().running(); }, 20000));
    EXPECT_EQ(status(), face("发送完毕：204,817 字节"));
    EXPECT_EQ(window->progressBar()->value(), 1000);
    // The sender being done does not mean the center has read everything, hence a second wait.
    ASSERT_TRUE(waitUntil([&] { return center.received(link).size() == 15 + bytes.size(); }));
    EXPECT_TRUE(center.received(link).mid(15) == bytes);
    const QStringList origins = sendOrigins();
    EXPECT_EQ(origins.count(face("发送文件 固件.bin")), 51); // 50 writes of 4096, then 17 bytes
}

TEST_F(SendFileTest, ACenterThatStopsReadingStallsTheProgressWhichIsSaid)
{
    // More than the systems' buffers on loopback take.
    const QByteArray bytes = prepare(24 * 1024 * 1024, 64 * 1024, 0);
    // Stopped before the click, so the send cannot finish while the buffers are still being
    // drained.
    center.stopReading(link);
    window->sendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return status().contains(face("秒未接收")); }, 20000))
        << status().toStdString();
    const int stalledAt = window->progressBar()->value();
    EXPECT_LT(stalledAt, 1000);
    // A stall leaves the send running; it does not count as a failure or an end.
    EXPECT_TRUE(form->fileSender().running());
    // Held back: a few writes wait, no more are made, nothing piles up.
    const qint64 writes = sendOrigins().count(face("发送文件 固件.bin"));
    settle(500);
    EXPECT_EQ(window->progressBar()->value(), stalledAt);
    EXPECT_EQ(sendOrigins().count(face("发送文件 固件.bin")), writes);
    // At most five writes' worth, 327,680 bytes, may be queued out of a file of 25,165,824.
    EXPECT_LE(form->IdTCPClient1->bytesQueued(), 5 * 64 * 1024);

    // The same send goes on from where it was held, with no second click.
    center.resumeReading(link);
    ASSERT_TRUE(waitUntil([&] { return !form->fileSender().running(); }, 30000));
    EXPECT_TRUE(status().startsWith(face("发送完毕"))) << status().toStdString();
    ASSERT_TRUE(waitUntil([&] { return center.received(link).size() == 15 + bytes.size(); }, 20000));
    EXPECT_TRUE(center.received(link).mid(15) == bytes);
}

TEST_F(SendFileTest, ACancelStopsTheWritesAndWhatWentIsAWholePrefix)
{
    const QByteArray bytes = prepare(24 * 1024 * 1024, 64 * 1024, 0);
    center.stopReading(link);
    window->sendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return status().contains(face("秒未接收")); }, 20000));
    window->cancelButton()->click();
    // Checked without a wait: the cancel has to take effect within the click.
    EXPECT_FALSE(form->fileSender().running());
    EXPECT_TRUE(status().endsWith(face("已取消"))) << status().toStdString();
    EXPECT_TRUE(window->sendButton()->isEnabled());
    const qint64 writes = sendOrigins().count(face("发送文件 固件.bin"));
    // With no writes the prefix check below would pass on nothing; with all 384 the cancel would
    // have cut nothing off.
    ASSERT_GT(writes, 0);
    ASSERT_LT(writes * 64 * 1024, bytes.size());

    center.resumeReading(link);
    // Writes made before the cancel are not taken back: they still arrive once the center reads
    // again.
    ASSERT_TRUE(waitUntil([&] { return center.received(link).size() == 15 + writes * 64 * 1024; },
                          20000));
    // The wait above ends as soon as the size matches, so bytes sent after the cancel would show
    // only after this pause.
    settle(300);
    EXPECT_EQ(center.received(link).size(), 15 + writes * 64 * 1024);
    EXPECT_TRUE(center.received(link).mid(15) == bytes.left(writes * 64 * 1024));
}

TEST_F(SendFileTest, AFileThatCannotBeReadIsToldAndNothingIsSent)
{
    // Sets up the window with a good file, whose name is then replaced by a missing one.
    prepare(10, 4, 1);
    window->fileField()->setText(dir.filePath(QStringLiteral("没有这个文件.bin")));
    window->sendButton()->click();
    EXPECT_TRUE(status().startsWith(face("无法读取 "))) << status().toStdString();
    EXPECT_FALSE(form->fileSender().running());
    settle();
    EXPECT_EQ(center.received(link).size(), 15);
}

} // namespace
