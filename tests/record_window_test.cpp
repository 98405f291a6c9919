// The record of what the window received, the pane held to its display
// limit, and saving, through the real window and a center on loopback.

#include "record/FillingDisk.h"
#include "support/FormFixture.h"

#include "../src/record/RecordReader.h"
#include "../src/terminal/ReceiveHistory.h"
#include "../src/terminal/ReceivePaneMenu.h"
#include "../src/terminal/SaveReceivedCommand.h"
#include "../src/widgets/TrimNotice.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <functional>

// Readable failures.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// A file that cannot be opened gives a marker text rather than empty bytes, so a comparison with
// an empty or short expected content cannot pass by accident.
QByteArray readFile(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

// Finds the boxes by object name among the top-level windows. Hidden ones are left out, so a box
// that was closed but not yet deleted does not count.
QList<QMessageBox *> messageBoxes(const QString &name)
{
    QList<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w);
            box && box->objectName() == name && box->isVisible())
            boxes << box;
    return boxes;
}

// Each test feeds bytes in through the center and checks three views of them: the record, the
// pane, and the files saved from the record. The helpers wait on conditions rather than fixed
// times, because the bytes arrive through the event loop.
class RecordWindowTest : public LoggedInFixture
{
protected:
    // A failed assertion can leave a test before it closes its message boxes. They are closed
    // here, before the base class takes down what it set up.
    void TearDown() override
    {
        for (const QString &name : {QStringLiteral("SaveFailed"), QStringLiteral("SpillFailed")})
            for (QMessageBox *box : messageBoxes(name))
                box->close();
        LoggedInFixture::TearDown();
    }

    ReceiveHistory &history() { return form->receiveHistory(); }

    // Sends bytes and waits until the record holds them.
    void sendAndRecord(int connection, const QByteArray &bytes)
    {
        // The count is read before the send, so the wait is for exactly these bytes on top of it.
        // A failed wait ends only this helper, as the assertion returns from the helper and not
        // from the test.
        const qint64 before = history().record().receivedBytes();
        center.send(connection, bytes);
        ASSERT_TRUE(
            waitUntil([&] { return history().record().receivedBytes() == before + bytes.size(); }));
    }

    // Saves the whole record as the window's command does, and waits for the end.
    RecordWriter::Result saveAs(const QString &file, RecordWriter::Form how)
    {
        // The spy is in place before the save starts, so an end that is signalled at once is still
        // counted.
        QSignalSpy finished(&form->saveReceived(), &SaveReceivedCommand::finished);
        form->saveReceived().save(file, how);
        // A save that does not end within 30 seconds is reported as Cancelled. The callers expect
        // Written or Failed, so a timeout fails their check.
        if (!waitUntil([&] { return finished.count() == 1; }, 30000))
            return RecordWriter::Result::Cancelled;
        // The signal carries the file name first and the result second.
        return finished[0][1].value<RecordWriter::Result>();
    }

    // Reads the record through a snapshot and returns all kinds of entries, not just received
    // chunks. Callers that want only received bytes filter with isChunk().
    std::vector<RecordEntry> entries()
    {
        RecordReader reader(history().record(), history().record().snapshot());
        std::vector<RecordEntry> out;
        RecordEntry e;
        while (reader.next(&e))
            out.push_back(e);
        return out;
    }

    // Goes through the real selection and clipboard, so it replaces the pane's current selection
    // and whatever the clipboard held.
    QString copyOfPane()
    {
        form->RichEdit1->selectAll();
        form->RichEdit1->copy();
        return QApplication::clipboard()->text();
    }

    QTemporaryDir dir;
};

TEST_F(RecordWindowTest, RawBytesAreWhatTheCenterSentAcrossADropAndAReconnect)
{
    form->dxchk->setChecked(true);
    // The length is given because the text holds a NUL, which would otherwise end it: 5 letters,
    // CR, LF and 3 more bytes make 10. The loop then adds each byte value once, 266 bytes in all.
    QByteArray first("first\r\n\x00\xFF\xD6", 10);
    for (int i = 0; i < 256; ++i)
        first.append(static_cast<char>(i));
    sendAndRecord(link, first);
    center.close(link);
    const int next = link + 1; // the one login that answers the drop
    ASSERT_TRUE(waitUntil([&] { return center.connections() > next; }));
    // The login is 15 bytes long. Waiting for all of it means the new link is up and logged in
    // before the center sends on it.
    ASSERT_TRUE(waitUntil([&] { return center.received(next).size() >= 15; }));
    // This is 98,309 bytes, three blocks of 32,768 and 5 over. The pattern repeats every 251
    // bytes, which does not divide a block, so a block lost, doubled or out of place shows up as a
    // difference.
    QByteArray second(3 * 32768 + 5, '\0');
    for (qsizetype i = 0; i < second.size(); ++i)
        second[i] = static_cast<char>(i * 7 % 251);
    sendAndRecord(next, second);

    const QString file = dir.filePath(QStringLiteral("raw.bin"));
    ASSERT_EQ(saveAs(file, RecordWriter::Form::RawBytes), RecordWriter::Result::Written);
    EXPECT_EQ(readFile(file), first + second);

    // Each chunk knows its link.
    QByteArray onFirst, onSecond;
    for (const RecordEntry &e : entries()) {
        // The record counts its links from 1 and does not use the center's numbers. Entries that
        // are not chunks are checked for their link too, but add no bytes.
        ASSERT_TRUE(e.connection == 1 || e.connection == 2) << e.connection;
        if (e.isChunk())
            (e.connection == 1 ? onFirst : onSecond) += e.bytes;
    }
    EXPECT_EQ(onFirst, first);
    EXPECT_EQ(onSecond, second);
}

TEST_F(RecordWindowTest, TextAsShownIsThePanesCopy)
{
    form->dxchk->setChecked(true);
    // The line end is split over two chunks on purpose. The CR ends the line and the LF that opens
    // the next chunk must not end it again, while the LF and CR LF after "line two" are two ends.
    sendAndRecord(link, "line one\r");
    sendAndRecord(link, "\nline two\n\r\n");
    // The length of 9 keeps the NUL in the data. The pane shows it as the symbol U+2400.
    sendAndRecord(link, QByteArray("NUL\0and \xD6", 9)); // the lead byte waits
    sendAndRecord(link, "\xD0\xCE\xC4\r");               // 中文 and a CR
    form->xschk->setChecked(true);
    // The chunk before ended in a CR, but this LF is not swallowed as its second half: in hex
    // every byte is shown, so the line begins with 0A.
    sendAndRecord(link, "\n\x7E\x01");
    form->xschk->setChecked(false);
    sendAndRecord(link, "tail \xD6");
    form->xschk->setChecked(true); // the waiting byte is shown as hex
    form->xschk->setChecked(false);
    // The x completes the character whose first half was shown as hex, so it
    // is a lone half; the next lead byte waits again and is lost with the link.
    sendAndRecord(link, "x\xD6");
    center.close(link);
    const int next = link + 1; // the one login that answers the drop
    ASSERT_TRUE(waitUntil([&] { return center.connections() > next; }));
    ASSERT_TRUE(waitUntil([&] { return center.received(next).size() >= 15; }));
    QByteArray lines;
    // Seven pieces make a line, so 300 pieces give 42 full lines and six pieces over. The text
    // therefore ends without a line break, and the saved file must not add one.
    for (int i = 0; i < 300; ++i) // more than a paragraph, in long lines
        lines += "\xCA\xFD\xBE\xDD 0123456789 abcdefghij " + QByteArray::number(i) +
                 (i % 7 == 6 ? "\r\n" : " ");
    sendAndRecord(next, lines);

    const QString file = dir.filePath(QStringLiteral("shown.txt"));
    ASSERT_EQ(saveAs(file, RecordWriter::Form::ShownText), RecordWriter::Result::Written);
    const QString saved = QString::fromUtf8(readFile(file));
    // The file is compared both with what the operator would get by copying and with the pane's
    // own text. The prefix check below then pins the actual content, since the first two could
    // agree on a wrong text.
    EXPECT_EQ(saved, copyOfPane());
    EXPECT_EQ(saved, shown());
    EXPECT_TRUE(saved.startsWith(QStringLiteral("line one\nline two\n\nNUL") + QChar(0x2400) +
                                 QStringLiteral("and 中文\n0A 7E 01 tail D6 ") + QChar(0xFFFD) +
                                 QChar(0xFFFD)))
        << saved.left(80).toStdString();
}

TEST_F(RecordWindowTest, TimedLogHasTheChunksInOrderWithTheirArrivalTimes)
{
    const qint64 t0 = QDateTime(QDate(2026, 12, 16), QTime(21, 15, 2, 123)).toMSecsSinceEpoch();
    qint64 now = t0;
    // The clock reads the local variable by reference, so changing it between sends sets the
    // arrival time of the next chunk.
    history().setClock([&] { return now; });
    sendAndRecord(link, "first");
    now = t0 + 1;
    form->xschk->setChecked(true);
    sendAndRecord(link, "\x7E\x01\x01");
    // Adds 59 minutes and 58.877 seconds to 21:15:02.123, which gives 22:15:01.000. The log must
    // write the zero milliseconds in full and carry into the next hour.
    now = t0 + 59 * 60000 + 58877;
    form->xschk->setChecked(false);
    sendAndRecord(link, "third\r\n");

    const QString file = dir.filePath(QStringLiteral("timed.log"));
    ASSERT_EQ(saveAs(file, RecordWriter::Form::TimedLog), RecordWriter::Result::Written);
    // The login went out before the clock was set: its line is first.
    QString log = QString::fromUtf8(readFile(file));
    // The login's time is the real one and not known here, so only the end of its line is checked.
    // The line is then cut off and the rest compared exactly.
    const QString login = log.section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(login.endsWith(QStringLiteral(" >>[登录] FF 0D 09 01 31 32 33 34 35 36 37 38 39 31 30")))
        << login.toStdString();
    log = log.section(QLatin1Char('\n'), 1);
    // Each chunk keeps the form it was shown in, so only the second is hex. The log ends every
    // entry with a line break of its own, which is why "third", sent with CR LF, is followed by
    // two.
    EXPECT_EQ(log,
              QStringLiteral("2026-12-16 21:15:02.123 first\n"
                             "2026-12-16 21:15:02.124 7E 01 01 \n"
                             "2026-12-16 22:15:01.000 third\n\n"));
}

TEST_F(RecordWindowTest, ArrivalTimesAreTheWallClocksWhenTheChunkCame)
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    sendAndRecord(link, "a");
    sendAndRecord(link, "b");
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    std::vector<RecordEntry> got = entries();
    std::erase_if(got, [](const RecordEntry &e) { return !e.isChunk(); }); // the link's making
    ASSERT_EQ(got.size(), 2u);
    EXPECT_GE(got[0].msecsSinceEpoch, before);
    // Equal times are allowed, as both chunks can arrive within one millisecond.
    EXPECT_LE(got[0].msecsSinceEpoch, got[1].msecsSinceEpoch);
    EXPECT_LE(got[1].msecsSinceEpoch, after);
}

TEST_F(RecordWindowTest, AFileThatCannotBeWrittenIsNamedWithTheReasonAndNothingIsLost)
{
    const QByteArray sent("keep all of this\r\n");
    sendAndRecord(link, sent);
    // The folder does not exist, so the file cannot be created there whatever rights the test runs
    // with.
    const QString bad = dir.filePath(QStringLiteral("no such folder/data.txt"));
    ASSERT_EQ(saveAs(bad, RecordWriter::Form::ShownText), RecordWriter::Result::Failed);
    const QList<QMessageBox *> boxes = messageBoxes(QStringLiteral("SaveFailed"));
    ASSERT_EQ(boxes.size(), 1);
    const QString message = boxes[0]->text();
    EXPECT_TRUE(message.contains(QDir::toNativeSeparators(bad))) << message.toStdString();
    // The reason stands between the closing quote with its colon and the next line break. Its
    // wording depends on the system, so it only has to be there.
    const QString reason =
        message.section(QStringLiteral("”："), 1).section(QLatin1Char('\n'), 0, 0);
    EXPECT_FALSE(reason.trimmed().isEmpty()) << message.toStdString();
    boxes[0]->close();

    EXPECT_EQ(shown(), QStringLiteral("keep all of this\n"));
    const QString good = dir.filePath(QStringLiteral("data.bin"));
    // The failed save must leave the record usable: a second save, in another form, still gets
    // every byte.
    ASSERT_EQ(saveAs(good, RecordWriter::Form::RawBytes), RecordWriter::Result::Written);
    EXPECT_EQ(readFile(good), sent);
}

TEST_F(RecordWindowTest, OldestTextLeavesThePaneTheRecordKeepsItAllAndItsFileGoesWithTheWindow)
{
    // The sizes are small so that little data reaches every limit. A line is 210 bytes and 60 of
    // them are 12,600, well over the 2,048 bytes of memory and the 4,096 of display.
    history().record().setPageSize(512);
    history().record().setMemoryBudget(2048);
    constexpr qint64 kLimit = 4096;
    history().setDisplayLimit(kLimit);
    auto *notice = form->RichEdit1->findChild<TrimNotice *>();
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisible());

    QByteArray all;
    QStringList lines;
    for (int i = 0; i < 60; ++i) {
        const QByteArray line = "line " + QByteArray::number(i).rightJustified(2, '0') + ' ' +
                                QByteArray(200, char('a' + i % 26)) + "\r\n";
        sendAndRecord(link, line);
        all += line;
        lines << QString::fromLatin1(line.chopped(2));
    }
    // The record has it first; the pane shows it on a later tick.
    ASSERT_TRUE(waitUntil([&] { return shown().endsWith(lines.back() + QLatin1Char('\n')); }));
    // The pane shows the most recent lines, whole, and no more than the limit.
    const QStringList shownLines = shown().split(QLatin1Char('\n'));
    ASSERT_GE(shownLines.size(), 2);
    // The text ends in a line break, so the split leaves an empty last piece. It is not counted as
    // a line.
    EXPECT_TRUE(shownLines.back().isEmpty());
    const auto kept = shownLines.size() - 1;
    EXPECT_EQ(shownLines.mid(0, kept), lines.mid(lines.size() - kept));
    const qint64 lineBytes = all.size() / 60;
    // Trims come in steps: between two, the pane holds up to a step more.
    EXPECT_LE(kept * lineBytes, kLimit + kLimit / 4);
    // With 210 bytes a line, the two bounds are 5,120 and 3,676 bytes, so between 18 and 24 lines
    // may remain.
    EXPECT_GE(kept * lineBytes, kLimit - 2 * lineBytes);
    // The bar above says how much left; the text has no note of it.
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().contains(QStringLiteral("保存接收数据")));
    // The tolerance of 60 is one byte for each line sent, since a line break is two bytes when
    // sent and one character in the pane.
    EXPECT_NEAR(history().hiddenBytes(), all.size() - kept * lineBytes, 60);
    EXPECT_TRUE(notice->text().contains(QLocale::system().toString(history().hiddenBytes())));
    EXPECT_GE(form->RichEdit1->viewport()->y(), notice->geometry().bottom());

    // The record has everything, part of it spilled to its file.
    const QString raw = dir.filePath(QStringLiteral("all.bin"));
    ASSERT_EQ(saveAs(raw, RecordWriter::Form::RawBytes), RecordWriter::Result::Written);
    EXPECT_EQ(readFile(raw), all);
    // The name is taken now because the history belongs to the window and cannot be asked once the
    // window is gone.
    const QString spill = history().record().spillFileName();
    ASSERT_FALSE(spill.isEmpty());
    EXPECT_TRUE(QFile::exists(spill));
    EXPECT_LE(history().record().memoryUsed(), 2048);

    // Clearing the pane starts it afresh; the record keeps it all.
    form->Button4->click();
    EXPECT_FALSE(notice->isVisible());
    EXPECT_EQ(history().record().receivedBytes(), all.size());

    // Destroys the window and the record with it. Nothing after this may call history().
    form.reset();
    EXPECT_FALSE(QFile::exists(spill));
}

TEST_F(RecordWindowTest, TextInViewStaysInViewWhenTheFrontIsTrimmed)
{
    // The first 20 sends are 80,040 bytes, so trimming has begun. The rows and all that follows
    // them come to 33,706 bytes, about half the limit, so no row is trimmed during the test.
    history().setDisplayLimit(64 * 1024);
    history().setTrimStep(64);   // a trim every 1 KiB
    for (int i = 0; i < 20; ++i) // older than what is read below, and more than the limit
        sendAndRecord(link, QByteArray(4000, 'a') + "\r\n");
    ASSERT_GT(history().hiddenBytes(), 0);
    QByteArray rows;
    for (int i = 0; i < 200; ++i)
        rows += "row " + QByteArray::number(i) + "\r\n";
    sendAndRecord(link, rows);
    for (int i = 0; i < 2; ++i)
        sendAndRecord(link, QByteArray(4000, 'z') + "\r\n");
    // The operator scrolls up to read a row.
    QScrollBar *bar = form->RichEdit1->verticalScrollBar();
    // Scrolls up from the end until a row starting with "row 1" is the top line. From below, that
    // is one of rows 100 to 199, with text above it that can be trimmed and text below it.
    for (int value = bar->maximum(); value >= 0; value -= 5) {
        bar->setValue(value);
        if (form->RichEdit1->lineTextAt(QPoint(2, 2)).startsWith(QStringLiteral("row 1")))
            break;
    }
    settle(30);
    const QString reading = form->RichEdit1->lineTextAt(QPoint(2, 2));
    ASSERT_TRUE(reading.startsWith(QStringLiteral("row "))) << reading.toStdString();
    const qint64 hidden = history().hiddenBytes();
    for (int i = 0; i < 6; ++i) // trims older text only
        sendAndRecord(link, QByteArray(4000, 'z') + "\r\n");
    // Without a trim in between, the comparison below would prove nothing.
    ASSERT_GT(history().hiddenBytes(), hidden);
    ASSERT_TRUE(shown().contains(QStringLiteral("row 0\n")));
    settle(30);
    EXPECT_EQ(form->RichEdit1->lineTextAt(QPoint(2, 2)).toStdString(),
              reading.toStdString());
}

// Lines of 64 bytes, CR LF included, numbered from first.
QByteArray numberedLines(const char *tag, int first, int count)
{
    QByteArray lines;
    for (int i = first; i < first + count; ++i) {
        const QByteArray head =
            tag + QByteArray(" ") + QByteArray::number(i).rightJustified(5, '0');
        // The dots fill up what the head, the space and CR LF leave: for "old 00000" that is 64 -
        // 2 - 1 - 9 = 52. Equal lengths let the tests count bytes by counting lines.
        lines += head + ' ' + QByteArray(64 - 2 - 1 - head.size(), '.') + "\r\n";
    }
    return lines;
}

// The edits an operator makes that take text out of the receive pane; each
// leaves the text that was received gone from it.
struct PaneEdit
{
    const char *name;
    std::function<void(ReceivePane &)> apply;
    QString left; // what the pane shows afterwards
};

void keyInto(QWidget &pane, QKeySequence::StandardKey standard)
{
    // Takes the first key combination the platform binds to the command, so the edits use the keys
    // an operator there would press.
    const QKeyCombination key = QKeySequence(standard)[0];
    QTest::keyClick(&pane, key.key(), key.keyboardModifiers());
}

const std::vector<PaneEdit> &paneEdits()
{
    static const std::vector<PaneEdit> edits = {
        {"select all and Delete",
         [](ReceivePane &p) {
             keyInto(p, QKeySequence::SelectAll);
             QTest::keyClick(&p, Qt::Key_Delete);
         },
         {}},
        {"select all and Backspace",
         [](ReceivePane &p) {
             keyInto(p, QKeySequence::SelectAll);
             QTest::keyClick(&p, Qt::Key_Backspace);
         },
         {}},
        {"select all and Cut",
         [](ReceivePane &p) {
             keyInto(p, QKeySequence::SelectAll);
             keyInto(p, QKeySequence::Cut);
         },
         {}},
        {"select all and type over it",
         [](ReceivePane &p) {
             keyInto(p, QKeySequence::SelectAll);
             QTest::keyClicks(&p, QStringLiteral("typed"));
         },
         QStringLiteral("typed")},
        {"select all and paste over it",
         [](ReceivePane &p) {
             QApplication::clipboard()->setText(QStringLiteral("粘贴\r\n"));
             keyInto(p, QKeySequence::SelectAll);
             keyInto(p, QKeySequence::Paste);
         },
         QStringLiteral("粘贴\n")},
        {"select all, Delete, then undo and redo",
         [](ReceivePane &p) {
             keyInto(p, QKeySequence::SelectAll);
             QTest::keyClick(&p, Qt::Key_Delete);
             // Whatever undo brings back, redo has to take out again, so the pane ends empty and
             // the count must follow both steps.
             keyInto(p, QKeySequence::Undo);
             keyInto(p, QKeySequence::Redo);
         },
         {}},
    };
    return edits;
}

// The display limit counts what the pane holds: text the operator took out
// of the pane no longer counts, so what arrives afterwards, far under the
// limit, stays whole.
TEST_F(RecordWindowTest, TextTheOperatorTookOutNoLongerCountsTowardsTheLimit)
{
    // Old and new text together are 89,600 bytes. The pane may hold a quarter more than the limit
    // between trims, 81,920 here, so the old 70,400 fit whole, but counting them after the edit
    // would cut into the new lines.
    history().setDisplayLimit(64 * 1024);
    ReceivePane &pane = *form->RichEdit1;
    int first = 0;
    for (const PaneEdit &edit : paneEdits()) {
        SCOPED_TRACE(edit.name);
        form->Button4->click();
        const QByteArray old = numberedLines("old", first, 1100); // 70,400 bytes
        ASSERT_EQ(old.size(), 70400);
        sendAndRecord(link, old);
        ASSERT_TRUE(shows(QString::fromLatin1(old).replace(QStringLiteral("\r\n"), "\n")));
        pane.setFocus();
        edit.apply(pane);
        // Stops here if the edit did not do what its entry says, as the count that follows would
        // then mean nothing.
        ASSERT_EQ(shown().toStdString(), edit.left.toStdString());

        const QByteArray fresh = numberedLines("new", first, 300); // 19,200 bytes
        ASSERT_EQ(fresh.size(), 19200);
        sendAndRecord(link, fresh);
        const QString freshShown = QString::fromLatin1(fresh).replace(QStringLiteral("\r\n"), "\n");
        EXPECT_TRUE(waitUntil([&] { return shown().endsWith(freshShown); }))
            << shown().count(QStringLiteral("new ")) << " of 300 new lines shown";
        // The wait looks only at the end of the text. This comparison also shows that the new
        // lines follow directly on what the edit left, with nothing dropped between.
        EXPECT_TRUE(shown() == edit.left + freshShown)
            << shown().count(QStringLiteral("new ")) << " of 300 new lines shown";
        EXPECT_EQ(history().hiddenBytes(), 0);
        // Moves on by the number of old lines, so no round repeats a line of an earlier one.
        first += 1100;
    }
}

TEST_F(RecordWindowTest, AFullDiskIsToldOnceAndTheWindowGoesOn)
{
    history().record().setPageSize(256);
    history().record().setMemoryBudget(512);
    // The record takes ownership of the device. The 20 lines are 4,040 bytes, more than the 512 of
    // memory and the 1,024 given to the device together, so the failure comes while data is still
    // arriving.
    history().record().setSpillDevice(std::make_unique<FillingDisk>(1024));
    QByteArray all;
    for (int i = 0; i < 20; ++i) {
        const QByteArray line = QByteArray(200, char('A' + i)) + "\r\n";
        sendAndRecord(link, line);
        all += line;
    }
    settle(50);
    EXPECT_EQ(messageBoxes(QStringLiteral("SpillFailed")).size(), 1);
    // A line is 200 letters and one line break in the pane, 201 characters for the 202 bytes sent.
    EXPECT_EQ(shown().size(), 20 * 201);
    const QString raw = dir.filePath(QStringLiteral("all.bin"));
    ASSERT_EQ(saveAs(raw, RecordWriter::Form::RawBytes), RecordWriter::Result::Written);
    // The record must still hold every byte after its device failed, both those already spilled
    // and those that came later.
    EXPECT_EQ(readFile(raw), all);
}

TEST_F(RecordWindowTest, TheDisplayLimitIsChosenInTheMenuAndRemembered)
{
    const QList<QAction *> choices = form->receiveMenu().limitActions();
    QStringList names;
    for (QAction *a : choices)
        names << a->text();
    // The order matters as well as the names, because the checks below pick the choices by index.
    ASSERT_EQ(names, (QStringList{QStringLiteral("1 MiB"), QStringLiteral("16 MiB"),
                                  QStringLiteral("64 MiB"), QStringLiteral("256 MiB"),
                                  QStringLiteral("不限")}));
    EXPECT_TRUE(choices[1]->isChecked());
    EXPECT_EQ(history().displayLimit(), 16 * 1024 * 1024);

    // The caller owns the menu it gets, so it is held in a smart pointer.
    std::unique_ptr<QMenu> menu(form->receiveMenu().createMenu());
    QStringList entries;
    for (QAction *a : menu->actions())
        entries << a->text();
    EXPECT_TRUE(entries.contains(QStringLiteral("保存接收数据…")));
    EXPECT_EQ(form->receiveMenu().saveAction()->shortcut(), QKeySequence(QKeySequence::Save));

    choices[0]->trigger();
    EXPECT_EQ(history().displayLimit(), 1024 * 1024);
    {
        // A second window, made after the choice, can only know it from the stored settings. It
        // must both apply the limit and tick the matching entry.
        TForm1 again;
        EXPECT_EQ(again.receiveHistory().displayLimit(), 1024 * 1024);
        EXPECT_TRUE(again.receiveMenu().limitActions()[0]->isChecked());
    }
    choices[4]->trigger();
    {
        TForm1 again;
        EXPECT_EQ(again.receiveHistory().displayLimit(), DisplayLimit::kUnlimited);
    }
    // Removes the stored choice, so windows made by later tests start from the default again.
    QSettings().remove(QStringLiteral("receive/displayLimit"));
}

TEST_F(RecordWindowTest, CtrlSInThePaneAsksForTheFileAndItsForm)
{
    sendAndRecord(link, "saved with Ctrl+S\r\n");
    form->activateWindow();
    form->RichEdit1->setFocus();
    ASSERT_TRUE(waitUntil([&] { return form->RichEdit1->hasFocus(); }));
    const QString base = dir.filePath(QStringLiteral("session"));
    bool answered = false;
    QTimer answer;
    // The dialog is modal and holds up the code that opened it, so a timer has to answer it. It
    // must be running before the key is pressed, and it looks again every 10 ms until the dialog
    // is there.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || answered)
            return;
        // Set before the dialog is accepted, so a timeout that comes while it closes does not
        // answer it twice.
        answered = true;
        // The operator picks the timed log from the list of forms and types a name.
        auto *forms = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        if (!forms)
            return;
        // Setting the index in code does not send the signals a user's choice sends, so they are
        // sent by hand for the dialog to take up the new form.
        forms->setCurrentIndex(2);
        emit forms->activated(2);
        emit forms->textActivated(forms->itemText(2));
        dialog->selectFile(base);
        // The cast is needed because accept() is protected in QFileDialog and public in QDialog.
        // It is virtual, so the file dialog's own version still runs.
        static_cast<QDialog *>(dialog)->accept(); // as the save button does
    });
    answer.start(10);
    QSignalSpy finished(&form->saveReceived(), &SaveReceivedCommand::finished);
    QTest::keyClick(form->RichEdit1, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 10000));
    EXPECT_TRUE(answered);
    // The name was typed without an ending, so ".log" must come from the chosen form.
    EXPECT_EQ(finished[0][0].toString().toStdString(),
              (base + QStringLiteral(".log")).toStdString());
    const QString log = QString::fromUtf8(readFile(base + QStringLiteral(".log")));
    EXPECT_TRUE(log.endsWith(QStringLiteral(" saved with Ctrl+S\n\n"))) << log.toStdString();
    EXPECT_EQ(QSettings().value(QStringLiteral("save/form")).toInt(), 2);
}

} // namespace
