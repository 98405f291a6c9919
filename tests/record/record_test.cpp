// The session's record, its display arithmetic and its saving, without a window.

#include "FillingDisk.h"

#include "../../src/record/DisplayLimit.h"
#include "../../src/record/RecordReader.h"
#include "../../src/record/RecordWriter.h"
#include "../../src/record/SaveJob.h"
#include "../../src/record/SessionRecord.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Kind = RecordEntry::Kind;

// Builds marks as well as chunks, through kind. The origin stays unset, so tests that record sent
// bytes fill it in themselves.
RecordEntry chunk(const QByteArray &bytes, qint64 time = 0, int connection = 1,
                  Kind kind = Kind::Text)
{
    RecordEntry e;
    e.kind = kind;
    e.msecsSinceEpoch = time;
    e.connection = connection;
    e.bytes = bytes;
    return e;
}

// Entries of every kind: chunks from 0 to a few pages long, times that also
// go back (the wall clock was set back), connections that come and go.
std::vector<RecordEntry> randomEntries(quint32 seed, int count, int longest)
{
    // The same seed gives the same entries, so a failure can be repeated from the seed in its
    // message.
    QRandomGenerator random(seed);
    std::vector<RecordEntry> entries;
    qint64 time = QDateTime(QDate(2026, 12, 16), QTime(21, 15)).toMSecsSinceEpoch();
    int connection = 1;
    for (int i = 0; i < count; ++i) {
        RecordEntry e;
        const int k = random.bounded(16);
        // Of 16 draws, 0 to 4 give Text, 5 to 7 Hex, 8 a drop and 9 a held byte shown as hex. The
        // draws 10 to 15 become the enumerators 4 to 9, so adding to or reordering Kind changes
        // what is generated here.
        e.kind = k < 5    ? Kind::Text
                 : k < 8  ? Kind::Hex
                 : k < 9  ? Kind::LinkDropped
                 : k < 10 ? Kind::HeldShownAsHex
                          : static_cast<Kind>(k - 6); // Sent and the other marks
        // The step runs from -50 to 99999 ms, so now and then an entry is earlier than the one
        // before it.
        time += random.bounded(-50, 100000);
        e.msecsSinceEpoch = time;
        // The number goes up before it is stored, so a drop generated here already carries the
        // number of the next connection.
        if (e.kind == Kind::LinkDropped)
            ++connection;
        e.connection = connection;
        if (e.isSent())
            e.origin = QStringList{QStringLiteral("发送数据"), QStringLiteral("应答更新成功"),
                                   QStringLiteral("a tool")}[random.bounded(3)];
        if (e.hasBytes()) {
            // The upper bound of bounded is exclusive; the + 1 lets a chunk reach the longest
            // length. Zero is drawn too, so empty chunks are covered.
            e.bytes.resize(random.bounded(longest + 1));
            for (char &c : e.bytes)
                c = static_cast<char>(random.bounded(256));
        }
        entries.push_back(e);
    }
    return entries;
}

// Collects entries until next returns false. That can mean the end or a failed read, so the error
// text is checked as well: a short result must not pass for a complete one.
std::vector<RecordEntry> readAll(const SessionRecord &record, const RecordSnapshot &upTo)
{
    RecordReader reader(record, upTo);
    std::vector<RecordEntry> out;
    RecordEntry e;
    while (reader.next(&e))
        out.push_back(e);
    EXPECT_TRUE(reader.error().isEmpty()) << reader.error().toStdString();
    return out;
}

// Writes to memory what the record holds at the time of the call, as the snapshot is taken here. A
// result other than Written is reported, but the bytes written so far are still returned.
QByteArray save(const SessionRecord &record, RecordWriter::Form form)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    RecordWriter writer(record, record.snapshot(), form);
    EXPECT_EQ(writer.write(out), RecordWriter::Result::Written);
    return out.data();
}

TEST(SessionRecordTest, GivesBackEveryEntryExactlyWhereverItsPagesAre)
{
    struct Case
    {
        const char *name;
        int pageSize;
        qint64 budget;
    };
    // Chunks run up to 700 bytes, so with pages of 97 one entry can stretch over eight pages or
    // more, in memory and in the spill file. The budget of 3 * 97 leaves room for three such
    // pages.
    for (const Case c : {Case{"all in memory", 64 * 1024, 64 * 1024 * 1024},
                         Case{"pages smaller than a chunk, most spilled", 97, 3 * 97},
                         Case{"budget below one page: all but the page being written", 256, 0}}) {
        for (quint32 seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
            SessionRecord record;
            record.setPageSize(c.pageSize);
            record.setMemoryBudget(c.budget);
            const std::vector<RecordEntry> entries = randomEntries(seed, 60, 700);
            qint64 received = 0;
            for (const RecordEntry &e : entries) {
                record.append(e);
                // Only received chunks count here; sent bytes and the words of a mark are stored
                // but stay out of receivedBytes.
                if (e.isChunk())
                    received += e.bytes.size();
            }
            EXPECT_EQ(record.receivedBytes(), received);
            // The page being written stays in memory whatever the budget. With a budget of 0 and
            // pages of 256 the bound is therefore 256, not 0.
            EXPECT_LE(record.memoryUsed(), std::max<qint64>(c.budget, c.pageSize));
            EXPECT_EQ(readAll(record, record.snapshot()), entries);
        }
    }
}

TEST(SessionRecordTest, AReaderSeesTheSnapshotOnlyWhileMoreIsAppended)
{
    SessionRecord record;
    // Two pages of 50 fit the budget while entries reach 120 bytes, so pages move to the spill
    // file while the reader is part of the way through.
    record.setPageSize(50);
    record.setMemoryBudget(100);
    const std::vector<RecordEntry> entries = randomEntries(7, 40, 120);
    for (std::size_t i = 0; i < 20; ++i)
        record.append(entries[i]);
    const RecordSnapshot then = record.snapshot();
    RecordReader reader(record, then);
    std::vector<RecordEntry> seen;
    RecordEntry e;
    // Twenty appends alternate with up to twenty reads. The loop after this one takes whatever is
    // left and would also show entries from beyond the snapshot, which the comparison with the
    // first 20 then rejects.
    for (std::size_t i = 20; i < entries.size(); ++i) {
        record.append(entries[i]); // between two reads, spilling what the reader reads next
        if (reader.next(&e))
            seen.push_back(e);
    }
    while (reader.next(&e))
        seen.push_back(e);
    EXPECT_EQ(seen, std::vector<RecordEntry>(entries.begin(), entries.begin() + 20));
}

TEST(SessionRecordTest, SpillsToTheTemporaryFolderAndTheFileGoesWithTheRecord)
{
    QString spill;
    {
        SessionRecord record;
        record.setPageSize(1024);
        record.setMemoryBudget(4 * 1024);
        for (int i = 0; i < 64; ++i)
            record.append(chunk(QByteArray(512, char('a' + i % 26))));
        // The name is taken inside the block, because the record and its file are gone at the
        // closing brace.
        spill = record.spillFileName();
        ASSERT_FALSE(spill.isEmpty());
        EXPECT_TRUE(spill.startsWith(QDir::tempPath() + QLatin1Char('/'))) << spill.toStdString();
        EXPECT_TRUE(QFile::exists(spill));
        // 64 chunks of 512 bytes make 32768. Four pages of 1024 may stay in memory, and one more
        // is allowed as slack, so at least 27648 bytes must have been spilled.
        EXPECT_GE(record.spilledBytes(), 64 * 512 - 5 * 1024);
        EXPECT_LE(record.memoryUsed(), 4 * 1024);
    }
    EXPECT_FALSE(QFile::exists(spill));
}

TEST(SessionRecordTest, MemoryIsAtMostATenthMoreThanWhatCameUpToTheBudget)
{
    SessionRecord record; // the default budget and pages
    qint64 received = 0;
    QRandomGenerator random(3);
    while (received < 32 * 1024 * 1024) {
        // Chunks as the poll takes them from a busy link: up to its 32768 bytes.
        const QByteArray bytes(random.bounded(1024, 32769), 'x');
        record.append(chunk(bytes, received));
        received += bytes.size();
        // Any fixed cost weighs heavily on a small total, so the tenth is only demanded once more
        // than 1 MiB has come.
        if (received > 1024 * 1024) {
            ASSERT_LE(record.memoryUsed(), 1.1 * received) << "after " << received;
        }
    }
    // Nothing spilled means that memoryUsed covered the whole record; otherwise the ratio above
    // would have been met by moving pages out.
    EXPECT_EQ(record.spilledBytes(), 0);
}

TEST(SessionRecordTest, AFullDiskIsToldOnceAndLosesNothing)
{
    SessionRecord record;
    record.setPageSize(100);
    record.setMemoryBudget(200);
    auto disk = std::make_unique<FillingDisk>(500); // five pages
    // The record takes ownership of the disk below. This pointer is kept to change the capacity
    // later and is valid only as long as the record keeps the device.
    FillingDisk *diskSeen = disk.get();
    record.setSpillDevice(std::move(disk));
    QSignalSpy told(&record, &SessionRecord::spillFailed);
    const std::vector<RecordEntry> entries = randomEntries(11, 80, 90);
    for (const RecordEntry &e : entries)
        record.append(e);
    // Lets a signal that was posted to the event loop arrive before the spy is counted.
    QCoreApplication::processEvents();
    // Many appends follow the first failed write, yet there is one notice: the failure is told
    // when it begins, not on each attempt.
    ASSERT_EQ(told.count(), 1);
    EXPECT_EQ(told[0][0].toString(), QStringLiteral("No space left on device"));
    EXPECT_EQ(record.spilledBytes(), 500);
    EXPECT_GT(record.memoryUsed(), 200); // kept in memory instead
    EXPECT_EQ(readAll(record, record.snapshot()), entries);

    // Room again: the pages held back spill, and a later full disk is told again.
    diskSeen->makeRoom(1000000);
    // One small append is enough to make the record try again, and the pages held back must go out
    // until memory is within the 200 bytes.
    record.append(chunk("more"));
    EXPECT_LE(record.memoryUsed(), 200);
    // Sets the capacity to exactly what is already spilled, so the next page fails. The five
    // chunks of 100 bytes below exceed the budget of 200 and force that write. The successful
    // spill in between is what allows a second notice.
    diskSeen->makeRoom(record.spilledBytes());
    for (int i = 0; i < 5; ++i)
        record.append(chunk(QByteArray(100, 'z')));
    QCoreApplication::processEvents();
    EXPECT_EQ(told.count(), 2);
}

TEST(RecordWriterTest, RawBytesAreEveryChunkInOrderAndNothingElse)
{
    SessionRecord record;
    // Chunks of up to 300 bytes cross pages of 64, and most of the data is read back from the
    // spill file, so the joins between pages are tested too.
    record.setPageSize(64);
    record.setMemoryBudget(128);
    QByteArray expected;
    for (const RecordEntry &e : randomEntries(5, 100, 300)) {
        record.append(e);
        if (e.isChunk()) // received: not what was sent, not a mark's words
            expected += e.bytes;
    }
    EXPECT_EQ(save(record, RecordWriter::Form::RawBytes), expected);
}

TEST(RecordWriterTest, TextIsAsShownAcrossChunks)
{
    struct Case
    {
        const char *name;
        std::vector<RecordEntry> entries;
        const char *utf8;
    };
    // A CR makes the break at once and an LF right after it adds nothing, even in the next chunk:
    // a CR, then LF b, gives two lines. A drop forgets the CR, so the LF of the new link is a
    // break of its own and an empty line appears. In the hex case the last LF comes as a hex chunk
    // and is written 0A, although a CR stands before it.
    const std::vector<Case> cases = {
        {"CR LF split between chunks is one break",
         {chunk("a\r"), chunk("\nb\r\n"), chunk("c\rd\n\ne")},
         "a\nb\nc\nd\n\ne"},
        {"a dropped link ends the CR",
         {chunk("a\r"), chunk({}, 0, 1, Kind::LinkDropped), chunk("\nb", 0, 2)},
         "a\n\nb"},
        {"Chinese split between chunks",
         {chunk("A\xD6"), chunk("\xD0"
                                "B")},
         "A中B"},
        {"a lead byte lost with its link",
         {chunk("A\xD6"), chunk({}, 0, 1, Kind::LinkDropped), chunk("B", 0, 2)},
         "A\xEF\xBF\xBD"
         "B"},
        {"hex, and a lead byte shown in hex once hex was ticked",
         {chunk("A\xD6"), chunk({}, 0, 1, Kind::HeldShownAsHex), chunk("\xD0\x01", 0, 1, Kind::Hex),
          chunk("\r", 0, 1, Kind::Text), chunk("\n", 0, 1, Kind::Hex)},
         "AD6 D0 01 \n0A "},
        {"NUL shown as its picture",
         {chunk(QByteArray("a\0b", 3))},
         "a\xE2\x90\x80"
         "b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionRecord record;
        for (const RecordEntry &e : c.entries)
            record.append(e);
        EXPECT_EQ(QString::fromUtf8(save(record, RecordWriter::Form::ShownText)),
                  QString::fromUtf8(c.utf8));
    }
}

TEST(RecordWriterTest, TimedLogHasEachChunkOnItsLineWithItsArrivalTime)
{
    // Made from local date and time, as the log writes them, so the expected lines do not depend
    // on the time zone of the machine.
    const qint64 t0 = QDateTime(QDate(2026, 12, 16), QTime(21, 15, 2, 123)).toMSecsSinceEpoch();
    SessionRecord record;
    record.append(chunk("hello\r", t0));
    record.append(chunk("\n", t0 + 10)); // shows nothing: the CR's LF
    record.append(chunk("\x7E\x01", t0 + 877, 1, Kind::Hex));
    record.append(chunk({}, t0 + 1000, 1, Kind::LinkDropped)); // shows nothing
    record.append(chunk("A\xD6", t0 + 3600000, 2));
    record.append(chunk({}, t0 + 3600001, 2, Kind::LinkDropped)); // shows the lost byte
    // The text hello ends in a break of its own and the log adds one, hence the empty line. The LF
    // chunk shows nothing but still gets its line, at 123 + 10 = 133 ms. The first drop has
    // nothing to show and gets none; the second shows the lost D6 as U+FFFD, 1 ms after the A.
    EXPECT_EQ(QString::fromUtf8(save(record, RecordWriter::Form::TimedLog)),
              QStringLiteral("2026-12-16 21:15:02.123 hello\n\n"
                             "2026-12-16 21:15:02.133 \n"
                             "2026-12-16 21:15:03.000 7E 01 \n"
                             "2026-12-16 22:15:02.123 A\n"
                             "2026-12-16 22:15:02.124 \uFFFD\n"));
}

TEST(RecordWriterTest, SentBytesAreLogLinesOfTheirOwnAndNeverInTheRawSaveOrTheText)
{
    const qint64 t0 = QDateTime(QDate(2026, 12, 16), QTime(21, 15, 2, 123)).toMSecsSinceEpoch();
    SessionRecord record;
    RecordEntry connected = chunk("127.0.0.1:7000", t0, 1, Kind::Connected);
    // The literal is split after x01 because the digits that follow would otherwise be read as
    // part of the escape.
    RecordEntry login = chunk(QByteArray("\xFF\x0D\x09\x01" "12345678910"), t0 + 1, 1, Kind::Sent);
    login.origin = QStringLiteral("登录");
    RecordEntry reply = chunk("\x7E\x01\x01", t0 + 50, 1, Kind::Sent);
    // The log sets the origin between brackets on one line, so a closing bracket in it becomes a
    // parenthesis and a line break becomes a space.
    reply.origin = QStringLiteral("odd]name\nhere"); // kept to its brackets and line
    record.append(connected);
    record.append(login);
    record.append(chunk("ok\r\n", t0 + 40));
    record.append(reply);
    record.append(chunk("A", t0 + 60));
    record.append(chunk("operator", t0 + 70, 1, Kind::Disconnect));
    record.append(chunk({}, t0 + 71, 1, Kind::LinkDropped));
    EXPECT_EQ(save(record, RecordWriter::Form::RawBytes), QByteArray("ok\r\nA"));
    // The CR LF is one break in the text, while the raw save above keeps both bytes.
    EXPECT_EQ(save(record, RecordWriter::Form::ShownText), QByteArray("ok\nA"));
    EXPECT_EQ(QString::fromUtf8(save(record, RecordWriter::Form::TimedLog)),
              QStringLiteral("2026-12-16 21:15:02.124 >>[登录] FF 0D 09 01 31 32 33 34 35 36 37 38 39 31 30\n"
                             "2026-12-16 21:15:02.163 ok\n\n"
                             "2026-12-16 21:15:02.173 >>[odd)name here] 7E 01 01\n"
                             "2026-12-16 21:15:02.183 A\n"));
    // Received are 4 + 1 bytes, sent are 15 for the login and 3 for the reply. The drop follows a
    // Disconnect entry and so is not counted in drops. The last arrival is the A at t0 + 60, not
    // the marks after it.
    const RecordSnapshot figures = record.snapshot();
    EXPECT_EQ(figures.receivedBytes, 5);
    EXPECT_EQ(figures.sentBytes, 18);
    EXPECT_EQ(figures.sentChunks, 2);
    EXPECT_EQ(figures.links, 1);
    EXPECT_EQ(figures.drops, 0);
    EXPECT_EQ(figures.lastReceivedAt, t0 + 60);
}

TEST(SessionRecordTest, StaysWithinATenthOverWhatWasRecordedInSmallChunksBothWays)
{
    // Headers are a few bytes: 64-byte chunks, 10 ms apart, received and sent.
    SessionRecord record;
    qint64 recorded = 0;
    qint64 time = 1'800'000'000'000;
    for (int i = 0; i < 20000; ++i) {
        // One entry in eight is sent and names its origin as well.
        RecordEntry e = chunk(QByteArray(64, 'x'), time += 10, 1, i % 8 ? Kind::Text : Kind::Sent);
        if (e.isSent())
            e.origin = QStringLiteral("发送数据");
        record.append(e);
        recorded += 64;
    }
    // A tenth of 64 is 6.4 bytes, which is what an entry may cost on average for its header and,
    // where there is one, its origin.
    EXPECT_LE(record.snapshot().streamBytes, 1.1 * recorded);
}

// The view's index (a checkpoint every 64 rows) and the characters split
// between reads spill like the pages: what they hold in memory stays small
// however long the session, and every one of them reads back.
TEST(SessionRecordTest, TheViewsIndexSpillsAndReadsBackHoweverLongTheSession)
{
    SessionRecord record;
    record.setMemoryBudget(256 * 1024);
    record.setIndexPageSize(64);
    // 64-byte reads, each ending with the first byte of 度 (B6 C8), the next beginning with the second.
    const QByteArray bytes = QByteArray("\xC8", 1) + QByteArray(62, 'x') + QByteArray("\xB6", 1);
    constexpr int kChunks = 100000;
    std::vector<qint64> offsets;
    for (int i = 0; i < kChunks; ++i) {
        offsets.push_back(record.snapshot().streamBytes);
        record.append(chunk(bytes, i));
    }
    const qint64 end = record.snapshot().streamBytes;
    for (int i = 1; i < kChunks; i += 7) {
        SplitCharacter split;
        ASSERT_TRUE(record.splitTo(offsets[std::size_t(i)], &split)) << i;
        EXPECT_EQ(split.from, offsets[std::size_t(i - 1)]);
        EXPECT_EQ(split.lead, 0xB6);
        EXPECT_TRUE(split.shown);
        ASSERT_TRUE(record.splitFrom(offsets[std::size_t(i - 1)], end, &split)) << i;
        EXPECT_EQ(split.to, offsets[std::size_t(i)]);
    }
    SplitCharacter none;
    EXPECT_FALSE(record.splitTo(offsets[0], &none));
    for (qint64 b = 0; b * SessionRecord::kRowsPerCheckpoint < kChunks; b += 3) {
        RowCheckpoint c;
        ASSERT_TRUE(record.checkpoint(RowFilter::Received, b, &c)) << b;
        EXPECT_EQ(c.offset, offsets[std::size_t(b * SessionRecord::kRowsPerCheckpoint)]);
        EXPECT_EQ(record.blockAtOrBefore(RowFilter::Both, c.offset + 1), b);
    }
    // Held in memory whole, the index would be over 2.8 MB (a split of 24 bytes
    // a read, a checkpoint of 40 every 64 rows for two filters).
    EXPECT_LT(record.indexMemoryUsed(), 160 * 1024);
}

TEST(SaveJobTest, AFileThatCannotBeWrittenFailsWithTheReasonAndAnOldFileStays)
{
    QTemporaryDir dir;
    SessionRecord record;
    record.append(chunk("data"));
    const QString existing = dir.filePath(QStringLiteral("kept.txt"));
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("before");
    }
    struct Case
    {
        const char *name;
        QString file;
        bool cancel;
        RecordWriter::Result result;
    };
    for (const Case &c : {
             Case{"no such folder", dir.filePath(QStringLiteral("missing/x.txt")), false,
                  RecordWriter::Result::Failed},
             Case{"a folder", dir.path(), false, RecordWriter::Result::Failed},
             Case{"cancelled", existing, true, RecordWriter::Result::Cancelled},
         }) {
        SCOPED_TRACE(c.name);
        // The job is run directly on this thread, so finished has been emitted by the time run
        // returns and the spy needs no event loop.
        SaveJob job(record, c.file, RecordWriter::Form::RawBytes);
        QSignalSpy finished(&job, &SaveJob::finished);
        // Cancelled before it starts, so the job must notice the request by itself and still
        // report once, as Cancelled.
        if (c.cancel)
            job.cancel();
        job.run();
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished[0][0].value<RecordWriter::Result>(), c.result);
        if (c.result == RecordWriter::Result::Failed) {
            EXPECT_FALSE(finished[0][1].toString().isEmpty());
        }
    }
    // The cancelled job was aimed at this file. The old content must be whole, so the target may
    // not be emptied before a save has succeeded.
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("before"));
    EXPECT_EQ(record.receivedBytes(), 4);
}

// The display arithmetic against a plain model: every piece's bytes spread
// evenly over its characters, and a trim never leaves more than the limit.
TEST(DisplayLimitTest, TrimsToTheLimitAndCountsWhatLeft)
{
    for (quint32 seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        QRandomGenerator random(seed);
        const qint64 limit = random.bounded(1, 20000);
        DisplayLimit shown(limit);
        shown.setTrimStep(random.bounded(1, 100));
        qint64 total = 0;
        for (int step = 0; step < 60; ++step) {
            const qint64 bytes = random.bounded(0, 3000);
            // Hex takes three characters a byte, as in 41 and its space; about one piece in four
            // is text with one character a byte.
            const qint64 chars = random.bounded(4) == 0 ? bytes : bytes * 3; // text or hex
            shown.shown(chars, bytes);
            total += bytes;
            const qint64 trim = shown.charsToTrim();
            if (trim == 0) {
                // A trim may wait until the shown bytes reach limit plus step. With a limit of
                // 1000 and a step of 50, no trim may be asked for at 1049, but at 1050 one must
                // be.
                EXPECT_LT(shown.shownBytes(), limit + shown.trimStep());
                continue;
            }
            ASSERT_LE(trim, shown.shownChars());
            // The pane trims to a paragraph's start: a little more than asked.
            const qint64 removed = std::min(shown.shownChars(), trim + random.bounded(0, 40));
            shown.trimmed(removed);
            // After a trim the bound is the limit itself, without the step, even when only the
            // requested characters were removed.
            EXPECT_LE(shown.shownBytes(), limit);
            // Bytes move from shown to hidden and none vanish, although a mixed pane makes the
            // share of each character a matter of rounding.
            EXPECT_EQ(shown.shownBytes() + shown.hiddenBytes(), total);
        }
        shown.cleared();
        EXPECT_EQ(shown.shownBytes() + shown.hiddenBytes(), 0);
    }
}

// Edits against a model of the pane's characters, each received or put in:
// every append shows one byte per character, so the count is exact.
TEST(DisplayLimitTest, EditsTakeTheirBytesAlongAndTextPutInShowsNone)
{
    for (quint32 seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        QRandomGenerator random(seed);
        const qint64 limit = random.bounded(100, 5000);
        DisplayLimit count(limit);
        count.setTrimStep(random.bounded(1, 10));
        // True stands for a received character worth one byte, false for one put in by an edit,
        // worth none. Shown bytes are therefore the number of true entries.
        std::vector<bool> received; // per character shown
        qint64 hidden = 0;
        for (int step = 0; step < 80; ++step) {
            const auto size = static_cast<qint64>(received.size());
            // Draws 0 to 3 append received text, and 4 to 8 edit at a random position.
            const int what = random.bounded(9);
            if (what < 4) {
                const qint64 chars = random.bounded(0, 600);
                count.shown(chars, chars);
                received.insert(received.end(), chars, true);
                if (const qint64 trim = count.charsToTrim(); trim > 0) {
                    ASSERT_LE(trim, count.shownChars());
                    const qint64 removed =
                        std::min(count.shownChars(), trim + random.bounded(0, 9));
                    // Only received characters add to the hidden bytes; characters put in by an
                    // edit leave the pane without counting.
                    hidden += std::count(received.begin(), received.begin() + removed, true);
                    received.erase(received.begin(), received.begin() + removed);
                    count.trimmed(removed);
                    EXPECT_LE(count.shownBytes(), limit);
                }
            } else {
                const qint64 position = random.bounded(0, static_cast<int>(size) + 1);
                // Draw 8 may remove everything after the position. The others remove an eighth of
                // that at most, so the pane is not emptied too often to reach its limit.
                const qint64 removed =
                    random.bounded(0, static_cast<int>(size - position) + 1) / (what == 8 ? 1 : 8);
                const qint64 added = random.bounded(3) == 0 ? 0 : random.bounded(0, 300);
                // With 10 received characters, an edit at 2 that removes 3 and adds 5 leaves 12
                // characters and 7 bytes. The 3 bytes deleted are not added to hidden, which is
                // reserved for trims.
                count.edited(position, removed, added);
                received.erase(received.begin() + position, received.begin() + position + removed);
                received.insert(received.begin() + position, added, false);
            }
            ASSERT_EQ(count.shownChars(), static_cast<qint64>(received.size())) << "step " << step;
            ASSERT_EQ(count.shownBytes(), std::count(received.begin(), received.end(), true))
                << "step " << step;
            ASSERT_EQ(count.hiddenBytes(), hidden) << "step " << step;
            if (count.charsToTrim() == 0) {
                EXPECT_LT(count.shownBytes(), limit + count.trimStep());
            }
        }
    }
}

// However large the limit, a trim takes at most a step and an append over
// it: what leaves at once is told to a screen reader as one deletion.
TEST(DisplayLimitTest, NoTrimTakesMoreThanTheLargestStepAndAnAppend)
{
    constexpr qint64 kAppend = 32768; // a receive tick's chunk at most
    for (const qint64 limit : {qint64(1) << 20, qint64(16) << 20, qint64(256) << 20}) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        DisplayLimit shown(limit);
        int trims = 0;
        for (qint64 total = 0; total < limit + 8 * DisplayLimit::kLargestStep; total += kAppend) {
            shown.shown(3 * kAppend, kAppend); // as hex
            const qint64 trim = shown.charsToTrim();
            if (trim == 0)
                continue;
            ++trims;
            const qint64 before = shown.hiddenBytes();
            shown.trimmed(trim);
            EXPECT_LE(shown.hiddenBytes() - before, DisplayLimit::kLargestStep + kAppend);
            EXPECT_LE(shown.shownBytes(), limit);
        }
        EXPECT_GE(trims, 4);
    }
}

TEST(DisplayLimitTest, UnlimitedNeverTrims)
{
    DisplayLimit shown(DisplayLimit::kUnlimited);
    for (int i = 0; i < 1000; ++i)
        shown.shown(3 * 32768, 32768);
    // By now 32768000 bytes have been counted as shown, and the special limit must still ask for
    // no trim.
    EXPECT_EQ(shown.charsToTrim(), 0);
}

} // namespace
