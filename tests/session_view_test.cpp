// The session's view: its model's rows against a plain rendering of the
// record (seeded, random traffic both ways and random options toggled while it
// flows), the cells' words, and the view beside the real window with a center
// on loopback.

#include "support/FormFixture.h"

#include "../src/platform/CodePage936.h"
#include "../src/record/RecordReader.h"
#include "../src/sessionview/FootBar.h"
#include "../src/sessionview/SessionFigures.h"
#include "../src/sessionview/SessionModel.h"
#include "../src/sessionview/SessionTable.h"
#include "../src/sessionview/SessionView.h"
#include "../src/terminal/ReceiveHistory.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>
#include <QMenu>
#include <QToolButton>
#include <map>

namespace {

using Kind = RecordEntry::Kind;
using RowText::TimeMode;

// An unset or unreadable variable reads as 0, so the lower bound of 1 is where a plain run starts.
int firstSeed()
{
    return std::max(1, qEnvironmentVariableIntValue("VELKOR_PROPERTY_FIRST"));
}

// The loops run up to and including this number, so it is the last seed and not how many are run:
// with the first seed at 7 and nothing set here, seeds 7 to 20 run. Zero and negative values fall
// back to 20. The two stream tests multiply it, to 200 and 100 by default.
int seedCount()
{
    const int fromEnvironment = qEnvironmentVariableIntValue("VELKOR_PROPERTY_SEEDS");
    return fromEnvironment > 0 ? fromEnvironment : 20;
}

// The record as rows, the plain way: every entry read in order, the ones the
// filter shows kept, each with the times it is told against.
// Each entry's share of a code split between it and the next entry of its
// stream (a link's received bytes; what was sent is no stream), the plain way:
// the stream's bytes put together and walked, a pair across two entries noted.
std::vector<RowText::Carry> plainCarries(const std::vector<RecordEntry> &entries)
{
    std::vector<RowText::Carry> carries(entries.size());
    std::map<int, std::vector<std::size_t>> streams; // link -> its received entries
    int link = 0;
    int connection = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const RecordEntry &e = entries[i];
        // The count goes up at a change of connection number as well as at the link events, so
        // bytes on either side of a break land in different streams and no pair forms across it.
        // The numbers are just keys; gaps between them do not matter.
        if (e.connection != connection || e.kind == Kind::Connected ||
            e.kind == Kind::LinkDropped || e.kind == Kind::LinkEnded)
            ++link;
        connection = e.connection;
        // Entries that are no chunk are passed over without ending the stream, so a lead byte can
        // still meet its trail byte after a sent entry in between.
        if (e.isChunk())
            streams[link].push_back(i);
    }
    for (const auto &[key, members] : streams) {
        QByteArray bytes;
        // Entries 4 and 6 holding A B6 and C8 B give the owners 4 4 6 6, which is how the walk
        // below sees that B6 and C8 come from different reads.
        std::vector<std::size_t> owner; // the entry of each byte
        for (const std::size_t i : members) {
            bytes += entries[i].bytes;
            owner.insert(owner.end(), static_cast<std::size_t>(entries[i].bytes.size()), i);
        }
        for (qsizetype at = 0; at < bytes.size();) {
            const auto lead = quint8(bytes[at]);
            // A pair is told by its ranges alone: 81 to FE, then 40 to FE without 7F. The length
            // is tested before the trail byte is read, so a lead byte at the end of the stream
            // stands alone.
            const bool pair = lead >= 0x81 && lead <= 0xFE && at + 1 < bytes.size() &&
                              quint8(bytes[at + 1]) >= 0x40 && quint8(bytes[at + 1]) != 0x7F &&
                              quint8(bytes[at + 1]) != 0xFF;
            if (!pair) {
                ++at;
                continue;
            }
            // B6 ending one entry and C8 beginning the next are 度: the first gets lastOut, the
            // second keeps B6 as its leadIn. A2 and AB are no character, so each entry shows its
            // own byte, and trailIn tells the second that its AB is not the lead of a new pair.
            // Pairs inside one entry need no note.
            if (owner[at] != owner[at + 1]) {
                if (CodePage936::isCharacter(lead, quint8(bytes[at + 1]))) {
                    carries[owner[at]].lastOut = true;
                    carries[owner[at + 1]].leadIn = lead;
                } else {
                    carries[owner[at + 1]].trailIn = true;
                }
            }
            // Both bytes are stepped over even when the pair is no character. In A2 AB B0 A1 the
            // AB must not pair with B0, or the 啊 made by B0 A1 would be lost.
            at += 2;
        }
    }
    return carries;
}

// Builds the expected rows from the start on every call, keeping nothing between calls. It reads
// no further than upTo, so a caller who passes the model's own snapshot compares both sides over
// the same entries.
std::vector<QStringList> plainRows(const SessionRecord &record, const RecordSnapshot &upTo,
                                   const SessionModel::Options &o)
{
    std::vector<QStringList> rows;
    RecordReader reader(record, upTo);
    // All entries are read before any is filtered, since the second half of a split character lies
    // in a later entry. The carries are indexed by place in the record, not by row.
    std::vector<RecordEntry> entries;
    for (RecordEntry e; reader.next(&e);)
        entries.push_back(e);
    const std::vector<RowText::Carry> carries = plainCarries(entries);
    qint64 previous = 0;
    qint64 lastSent = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const RecordEntry &e = entries[i];
        const bool received = e.kind == Kind::Text || e.kind == Kind::Hex;
        const bool sent = e.kind == Kind::Sent;
        // Events stay in under every filter. LinkEnded is not among them, so it makes no row,
        // though plainCarries ends a stream at it.
        const bool event = e.kind == Kind::Connected || e.kind == Kind::LoginSkipped ||
                           e.kind == Kind::ConnectFailed || e.kind == Kind::Disconnect ||
                           e.kind == Kind::LinkDropped || e.kind == Kind::NotSent;
        const bool shown = event || (received && o.filter != RowFilter::Sent) ||
                           (sent && o.filter != RowFilter::Received);
        if (shown) {
            const qint64 size = e.bytes.size();
            // The size is taken before the cut and handed over beside the shortened bytes; content
            // needs both to tell that some were left off.
            RecordEntry cut = e;
            cut.bytes.truncate(RowText::kShownBytes);
            rows.push_back({RowText::time(o.time, e.msecsSinceEpoch, previous, lastSent),
                            received ? QStringLiteral("收") : sent ? QStringLiteral("发") : QString(),
                            e.connection > 0 ? QString::number(e.connection) : QString(), // none yet
                            received || sent ? QString::number(size) : QString(), e.origin,
                            RowText::content(cut, size, o.hex, carries[i])});
            // Moves with shown rows only, so a gap is measured from the row above it in the view
            // and not from an entry the filter hides.
            previous = e.msecsSinceEpoch;
        }
        // Moves with hidden sent entries too, so under the received filter an answer is still
        // timed from what was sent. It is set after the row is made; otherwise a sent row would be
        // measured against itself and read zero.
        if (sent)
            lastSent = e.msecsSinceEpoch;
    }
    EXPECT_TRUE(reader.error().isEmpty());
    return rows;
}

// The time and the connection belong to the caller and run on from call to call. The draws come in
// a fixed order, so a seed gives the same traffic again; adding or moving a draw changes what a
// seed stands for.
RecordEntry randomEntry(QRandomGenerator &r, qint64 &time, int &connection)
{
    RecordEntry e;
    const int k = r.bounded(20);
    // Of twenty values, 8 give text, 2 hex and 5 sent. The other 5 pick any kind from value 2 up,
    // which is how the rarer events come in.
    e.kind = k < 8    ? Kind::Text
             : k < 10 ? Kind::Hex
             : k < 15 ? Kind::Sent
             : static_cast<Kind>(r.bounded(2, RecordEntry::kKinds)); // marks, sent, ...
    // Now and then the clock goes back, or a day passes.
    const int jump = r.bounded(100);
    // One draw in a hundred goes back by up to 4999 ms and one goes on by a whole day; the rest
    // add less than three seconds. SincePrevious so meets negative gaps, and Absolute meets
    // changed days.
    time += jump == 0 ? -r.bounded(5000) : jump == 1 ? 86'400'000 : r.bounded(3000);
    e.msecsSinceEpoch = time;
    if (e.kind == Kind::Connected)
        ++connection;
    // Read after the count has gone up, so a Connected entry bears its own link's number. Entries
    // before the first Connected have 0, which plainRows shows as an empty cell.
    e.connection = connection;
    if (e.isSent())
        e.origin = QStringList{QStringLiteral("登录"), QStringLiteral("发送数据"),
                               QStringLiteral("应答更新成功"), QStringLiteral("周期发送")}[r.bounded(4)];
    if (e.hasBytes()) {
        // Mostly short, sometimes longer than a row shows.
        const int size = r.bounded(10) == 0 ? r.bounded(1, 3000) : r.bounded(1, 40);
        e.bytes.resize(size);
        // A third of the bytes come from D6 D0 (the halves of 中), CR, LF and NUL, so whole and
        // split characters turn up far more often than with even odds. Index 4 is the NUL written
        // in the literal.
        for (char &c : e.bytes)
            c = r.bounded(3) == 0 ? "\xD6\xD0\r\n\0"[r.bounded(5)] : static_cast<char>(r.bounded(256));
    }
    return e;
}

TEST(SessionModelTest, RowsAreThePlainRenderingOfTheRecordWhateverTheOptionsAndTraffic)
{
    for (int seed = firstSeed(); seed <= seedCount(); ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed
                                        << " (VELKOR_PROPERTY_FIRST=" << seed << " replays it)");
        QRandomGenerator r(static_cast<quint32>(seed));
        SessionRecord record;
        record.setPageSize(r.bounded(2) ? 211 : 4096); // small pages: most of it spilled
        record.setMemoryBudget(r.bounded(2) ? 0 : 1 << 20);
        record.setIndexPageSize(r.bounded(2) ? 2 : 4096); // the view's index spilled too
        // Built while the record is still empty, so the traffic reaches it in pieces, through
        // setOptions and refresh, and not in one reading.
        SessionModel model(record);
        // Ten minutes before midnight: about 600 entries a seed at some 1.5 seconds each make
        // roughly 15 minutes, so ordinary traffic tends to cross into the next day without a jump.
        qint64 time = QDateTime(QDate(2026, 12, 16), QTime(23, 50)).toMSecsSinceEpoch();
        int connection = 0;
        // ADD_FAILURE does not leave the test, so this flag ends the seed at its first wrong row;
        // the next seed still runs.
        bool failed = false;
        for (int step = 0; step < 10 && !failed; ++step) {
            const int burst = r.bounded(0, 120);
            for (int i = 0; i < burst; ++i)
                record.append(randomEntry(r, time, connection));
            if (r.bounded(2)) {
                // The options change after the burst is appended and before refresh, so the switch
                // is made while the model is behind the record.
                SessionModel::Options o;
                o.hex = r.bounded(2);
                o.time = static_cast<TimeMode>(r.bounded(3));
                o.filter = static_cast<RowFilter>(r.bounded(kRowFilters));
                model.setOptions(o);
            }
            model.refresh();
            // Some rows asked for at random, as a view jumping around would,
            // then every row in order, as one scrolling through.
            const std::vector<QStringList> plain = plainRows(record, model.snapshot(), model.options());
            // Rows are compared by number from here on, so a different count ends the test at
            // once. The plain rows stop at the model's own snapshot, so later entries cannot cause
            // the difference.
            ASSERT_EQ(model.rowCount(), static_cast<int>(plain.size())) << "step " << step;
            std::vector<int> order;
            // The random picks go first, so rows are asked for out of order before the pass in
            // sequence has been over the ones ahead of them. With no rows there is nothing to
            // pick.
            for (int i = 0; i < 40 && !plain.empty(); ++i)
                order.push_back(r.bounded(static_cast<int>(plain.size())));
            for (int i = 0; i < static_cast<int>(plain.size()); ++i)
                order.push_back(i);
            for (const int row : order) {
                QStringList cells;
                for (int c = 0; c < SessionModel::ColumnCount; ++c)
                    cells << model.data(model.index(row, c)).toString();
                if (cells != plain[static_cast<std::size_t>(row)]) {
                    ADD_FAILURE() << "step " << step << ", row " << row << ":\n  model: "
                                  << cells.join(QLatin1Char('|')).toStdString()
                                  << "\n  plain: "
                                  << plain[static_cast<std::size_t>(row)].join(QLatin1Char('|')).toStdString();
                    failed = true;
                    break;
                }
            }
            EXPECT_TRUE(model.readError().isEmpty()) << model.readError().toStdString();
        }
    }
}

// However the reads cut a stream, its rows put together, the marks of a
// character carried from one row to the next left out, read as the whole
// stream does: every character whole, every byte shown once. Sent rows each
// read as their own bytes alone.
TEST(SessionModelTest, AStreamsRowsTogetherReadAsTheWholeStream)
{
    for (int seed = firstSeed(); seed <= seedCount() * 10; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        QRandomGenerator r(static_cast<quint32>(seed));
        SessionRecord record;
        QByteArray received;
        std::vector<QByteArray> sent;
        for (int i = 0, n = r.bounded(1, 30); i < n; ++i) {
            RecordEntry e;
            e.kind = r.bounded(2) ? Kind::Text : Kind::Sent;
            // One connection and no link events make a single stream of all the received entries,
            // however many sent ones lie between them.
            e.connection = 1;
            e.bytes.resize(r.bounded(1, 6));
            // Lead and trail bytes that can also pair with a neighbour they were not listed with,
            // FF and 80 that show as escapes, and two plain characters: 0 (30) is too low to be a
            // trail byte, A (41) is not. The literal is split so that the A is not read as part of
            // the escape before it.
            for (char &c : e.bytes)
                c = "\xCE\xC2\xB6\xC8\xAA\xA1\xFF\x80\x30" "A"[r.bounded(10)];
            if (e.isSent())
                sent.push_back(e.bytes);
            else
                received += e.bytes;
            record.append(e);
        }
        // Made after the record is filled and used without a refresh, so the test relies on the
        // model taking in what is already there.
        SessionModel model(record);
        // The record holds no events, which would show under any filter, so these are the received
        // rows alone and their texts can be joined directly.
        model.setOptions({false, TimeMode::Absolute, RowFilter::Received});
        QString rows;
        for (int row = 0; row < model.rowCount(); ++row)
            rows += model.data(model.index(row, SessionModel::Content)).toString();
        // A split 度 is ⇢ at the end of one row and ⇠度 at the start of the next. Without the marks
        // the two join into one 度, as the whole stream shows it.
        rows.remove(RowText::kTakenIn).remove(RowText::kHandedOn);
        RecordEntry all;
        all.bytes = received;
        EXPECT_EQ(rows, RowText::content(all, all.bytes.size(), false)) << received.toHex().toStdString();

        model.setOptions({false, TimeMode::Absolute, RowFilter::Sent});
        ASSERT_EQ(model.rowCount(), static_cast<int>(sent.size()));
        for (int row = 0; row < model.rowCount(); ++row) {
            // No carry is passed for the expected text: a sent entry ending in CE must show \xCE
            // even when the next sent one begins with C2.
            RecordEntry alone;
            alone.kind = Kind::Sent;
            alone.bytes = sent[std::size_t(row)];
            EXPECT_EQ(model.data(model.index(row, SessionModel::Content)).toString(),
                      RowText::content(alone, alone.bytes.size(), false));
        }
    }
}

// A row's text read back to bytes: escapes as the view writes them, every
// other character as its code page 936 bytes. A row that begins with a
// character carried from the row before gives that character's first byte in
// *takenLead (it is not the row's); one whose last byte shows on the next row
// says so in *handedOn.
QByteArray readBack(const QString &text, quint8 *takenLead, bool *handedOn, QString *why)
{
    // The reason is written only on failure, together with an empty result, so the caller passes
    // it in empty and looks at it before using the bytes.
    QByteArray out;
    *takenLead = 0;
    *handedOn = text.endsWith(RowText::kHandedOn);
    // The closing mark stands for a byte this row does not show, so it is kept out of the range.
    // The bounds on the escapes below then stop one from reaching into it.
    const qsizetype end = text.size() - (*handedOn ? 1 : 0);
    qsizetype i = 0;
    if (text.startsWith(RowText::kTakenIn)) {
        // In ⇠度B the character is B6 C8: B6 goes to takenLead, C8 is the row's own first byte, and
        // the loop goes on at index 2 with B. A character of one byte cannot have been split, so
        // it fails here.
        const auto pair = CodePage936::fromTextExactly(text.mid(1, 1));
        if (!pair || pair->size() != 2) {
            *why = QStringLiteral("no character after the mark");
            return {};
        }
        *takenLead = quint8(pair->at(0));
        out += pair->at(1);
        i = 2;
    }
    for (; i < end; ++i) {
        const QChar c = text[i];
        if (c == RowText::kTakenIn || c == RowText::kHandedOn) {
            *why = QStringLiteral("a mark inside the row");
            return {};
        }
        if (c != QLatin1Char('\\')) {
            const auto bytes = CodePage936::fromTextExactly(QString(c));
            if (!bytes) {
                *why = QStringLiteral("U+%1 is no code page 936 text").arg(c.unicode(), 4, 16);
                return {};
            }
            out += *bytes;
            continue;
        }
        // A backslash in last place gives a null character, which matches no escape and ends in
        // the lone backslash case.
        const QChar e = i + 1 < end ? text[i + 1] : QChar();
        const QString simple = QStringLiteral("rnt0\\");
        // The letters stand in the same order as the bytes in the literal below, so the place
        // found in one picks from the other: n is at 1 and gives LF, 0 is at 3 and gives NUL.
        if (const qsizetype k = simple.indexOf(e); k >= 0 && !e.isNull()) {
            out += "\r\n\t\0\\"[k];
            ++i;
        } else if (e == QLatin1Char('x') && i + 3 < end) {
            bool ok = false;
            out += char(text.mid(i + 2, 2).toInt(&ok, 16));
            if (!ok) {
                *why = QStringLiteral("a bad escape");
                return {};
            }
            // Three characters are skipped here and the loop's own step makes the fourth, so \xAB
            // is passed as one unit.
            i += 3;
        } else {
            *why = QStringLiteral("a lone backslash");
            return {};
        }
    }
    return out;
}

// Random bytes, with pairs that show and pairs that do not, cut into random
// reads and writes on links that come and go: every row's text reads back to
// exactly its own bytes, but for a character carried from one received row to
// the next, which both rows mark; nothing is read twice or left out.
TEST(SessionModelTest, EveryRowsTextReadsBackToItsOwnBytesOrMarksWhatItCarries)
{
    for (int seed = firstSeed(); seed <= seedCount() * 5; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed
                                        << " (VELKOR_PROPERTY_FIRST=" << seed << " replays it)");
        QRandomGenerator r(static_cast<quint32>(seed));
        SessionRecord record;
        record.setPageSize(r.bounded(2) ? 97 : 4096);
        record.setMemoryBudget(r.bounded(2) ? 0 : 1 << 20);
        record.setIndexPageSize(r.bounded(2) ? 2 : 4096);
        std::vector<RecordEntry> entries;
        int connection = 1;
        for (int i = 0, n = r.bounded(1, 200); i < n; ++i) {
            RecordEntry e;
            const int k = r.bounded(20);
            // Of twenty values 11 are received, 7 sent, one a drop and one a new link. Each of
            // these kinds has a row under the model's starting options, so row n is entry n, which
            // the lookups below depend on.
            e.kind = k < 11 ? Kind::Text : k < 18 ? Kind::Sent : k == 18 ? Kind::LinkDropped : Kind::Connected;
            if (e.kind == Kind::Connected)
                ++connection;
            e.connection = connection;
            e.msecsSinceEpoch = 1'797'000'000'000 + i;
            if (e.kind == Kind::Connected)
                e.bytes = "127.0.0.1:7000";
            if (e.isChunk() || e.isSent()) {
                e.bytes.resize(r.bounded(1, 9));
                // Half of the bytes are printable ASCII, 20 to 7E; each of the other four sources
                // gives an eighth. The upper bounds are exclusive, so lead bytes end at FE while
                // the trail draw can reach FF. The third source holds A2 AB and A6 D9, pairs that
                // do not show, beside two that do.
                for (char &c : e.bytes) {
                    const int pick = r.bounded(8);
                    c = pick == 0   ? char(r.bounded(0x81, 0xFF))      // a lead byte
                        : pick == 1 ? char(r.bounded(0x40, 0x100))    // a trail byte, or FF
                        : pick == 2 ? "\xA2\xAB\xA6\xD9\xB0\xA1\xD6\xD0"[r.bounded(8)]
                        : pick == 3 ? "\r\n\t\\\0\x7F\x80\x1B"[r.bounded(8)]
                                    : char(r.bounded(0x20, 0x7F));
                }
            }
            entries.push_back(e);
            record.append(e);
        }
        SessionModel model(record);
        ASSERT_EQ(model.rowCount(), static_cast<int>(entries.size()));
        // Zero can stand for nothing owed, because a lead byte is at least 81.
        quint8 owed = 0; // the lead byte the last received row handed on
        int owedBy = -1;
        for (int row = 0; row < model.rowCount(); ++row) {
            const RecordEntry &e = entries[std::size_t(row)];
            if (!e.isChunk() && !e.isSent()) {
                // A link event ends the stream, so the received row before it has to show its own
                // last byte, escaped if it is half of a pair.
                if (e.kind == Kind::Connected || e.kind == Kind::LinkDropped) {
                    EXPECT_EQ(owedBy, -1) << "row " << owedBy << " handed a byte on past its link";
                }
                continue;
            }
            const QString text = model.data(model.index(row, SessionModel::Content)).toString();
            SCOPED_TRACE(testing::Message() << "row " << row << " " << e.bytes.toHex(' ').toStdString()
                                            << " shown " << text.toStdString());
            quint8 taken = 0;
            bool handedOn = false;
            QString why;
            QByteArray back = readBack(text, &taken, &handedOn, &why);
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
            // Sent rows leave the debt untouched, so one lying between the halves of a character
            // does not hide the carry from the check at the next received row.
            if (e.isSent()) {
                EXPECT_EQ(taken, 0) << "a sent row took a byte";
                EXPECT_FALSE(handedOn) << "a sent row handed a byte on";
                EXPECT_EQ(back, e.bytes);
                continue;
            }
            // A received row that took a byte took the one the row before handed on.
            EXPECT_EQ(taken, owed);
            if (taken != 0 && owedBy >= 0) {
                EXPECT_EQ(quint8(entries[std::size_t(owedBy)].bytes.back()), taken);
            }
            // Cleared before this row's own debt is noted, since a row may take a byte at its
            // start and hand another on at its end.
            owed = 0;
            owedBy = -1;
            if (handedOn) {
                // A row of 41 B6 shown as A⇢ reads back as 41 alone; adding B6 lets the comparison
                // below cover the row's full bytes.
                back += e.bytes.back(); // the byte the next row shows; checked there
                owed = quint8(e.bytes.back());
                owedBy = row;
            }
            EXPECT_EQ(back, e.bytes);
        }
        // A lead byte that ends its stream has no trail to wait for, so it belongs in its own row
        // as an escape.
        EXPECT_EQ(owedBy, -1) << "the last row handed a byte on to nothing";
    }
}

TEST(RowTextTest, CellsAsTheOperatorReadsThem)
{
    const qint64 t = QDateTime(QDate(2026, 12, 16), QTime(21, 15, 2, 7)).toMSecsSinceEpoch();
    struct TimeCase
    {
        const char *name;
        TimeMode mode;
        // Zero stands for no row before and for nothing sent. Without a row before, Absolute adds
        // the date; without a sent entry, SinceSent falls back to the time of day.
        qint64 previous, lastSent;
        const char *expected;
    };
    for (const TimeCase &c : {
             TimeCase{"first row: the date too", TimeMode::Absolute, 0, 0, "2026-12-16 21:15:02.007"},
             TimeCase{"same day", TimeMode::Absolute, t - 5, 0, "21:15:02.007"},
             TimeCase{"the day changed", TimeMode::Absolute, t - 86'400'000, 0, "2026-12-16 21:15:02.007"},
             TimeCase{"since the row before", TimeMode::SincePrevious, t - 1234, 0, "+1.234"},
             TimeCase{"the clock went back", TimeMode::SincePrevious, t + 50, 0, "-0.050"},
             TimeCase{"since the last sent: the center's answer", TimeMode::SinceSent, t - 5, t - 12, "+0.012"},
             TimeCase{"nothing sent yet", TimeMode::SinceSent, t - 5, 0, "21:15:02.007"},
         }) {
        EXPECT_EQ(RowText::time(c.mode, t, c.previous, c.lastSent), QString::fromUtf8(c.expected))
            << c.name;
    }
    struct ContentCase
    {
        const char *name;
        Kind kind;
        QByteArray bytes;
        // The entry's full length, which may be more than the bytes given: 2 bytes of 5000 end in
        // an ellipsis.
        qint64 size;
        bool hex;
        const char *expected;
    };
    // Literals are split where a hex digit follows a hex escape, since AB and B would otherwise be
    // read as one escape. Chunk bytes are code page 936, while the words in events are UTF-8 at
    // three bytes a Chinese character, so 断开连接 has size 12. The case with NUL gives its length, as
    // the literal would otherwise end at the NUL.
    for (const ContentCase &c : {
             ContentCase{"text, line breaks shown", Kind::Text, "ok\r\nA\tB", 7, false, "ok\\r\\nA\\tB"},
             ContentCase{"a backslash is told apart", Kind::Text, "a\\n", 3, false, "a\\\\n"},
             ContentCase{"a terminal's escape stays inert", Kind::Text, "\x1B[0m", 4, false, "\\x1B[0m"},
             ContentCase{"Chinese", Kind::Text, "\xD6\xD0\xCE\xC4", 4, false, "中文"},
             ContentCase{"a byte that is no text", Kind::Sent, "\xFF\x0D\x09\x01" "12", 6, false,
                         "\\xFF\\r\\t\\x0112"},
             ContentCase{"a lead byte at the end", Kind::Text, "A\xCE", 2, false, "A\\xCE"},
             ContentCase{"a lead byte before no trail", Kind::Text, "\xCE\x20", 2, false, "\\xCE "},
             // A2AB and A6D9 are pairs that are no character: both bytes escaped,
             // the trail never read as the start of another.
             ContentCase{"a pair that does not show", Kind::Text, "A\xA2\xAB" "B", 4, false,
                         "A\\xA2\\xABB"},
             ContentCase{"another", Kind::Sent, "\xA6\xD9" "B", 3, false, "\\xA6\\xD9B"},
             ContentCase{"a lead byte before a lead byte", Kind::Text, "\xFF\xB0\xA1", 3, false,
                         "\\xFF啊"},
             ContentCase{"0x80 is no text", Kind::Text, "\x80", 1, false, "\\x80"},
             ContentCase{"NUL and DEL", Kind::Sent, QByteArray("a\0\x7F", 3), 3, false, "a\\0\\x7F"},
             ContentCase{"hex", Kind::Sent, "\x7E\x01\x01", 3, true, "7E 01 01"},
             ContentCase{"cut short", Kind::Hex, "\x01\x02", 5000, true, "01 02 …"},
             ContentCase{"markup stays text", Kind::Text, "<b>x</b>", 8, false, "<b>x</b>"},
             ContentCase{"link made", Kind::Connected, "127.0.0.1:7000", 14, false, "已连接 127.0.0.1:7000"},
             ContentCase{"link made, with both ends", Kind::Connected,
                         "localhost:7000\n127.0.0.1:7000 127.0.0.1:40001", 44, false,
                         "已连接 localhost:7000（本机 127.0.0.1:40001）"},
             ContentCase{"connect failed", Kind::ConnectFailed, "Connection refused", 18, false,
                         "连接失败：Connection refused"},
             ContentCase{"no login", Kind::LoginSkipped, {}, 0, false, "设备编号不合要求，未发送登录帧"},
             ContentCase{"closed on request", Kind::Disconnect, "断开连接", 12, false, "主动断开（断开连接）"},
             ContentCase{"dropped", Kind::LinkDropped, {}, 0, false, "连接断开"},
             ContentCase{"closed by the center", Kind::LinkDropped, "closed", 6, false, "连接断开"},
             ContentCase{"reset by the center", Kind::LinkDropped, "reset", 5, false, "连接断开（中心复位）"},
             ContentCase{"not sent", Kind::NotSent, "发送数据\n未连接中心", 28, false,
                         "“发送数据”未发送：未连接中心"},
         }) {
        RecordEntry e;
        e.kind = c.kind;
        e.bytes = c.bytes;
        EXPECT_EQ(RowText::content(e, c.size, c.hex), QString::fromUtf8(c.expected)) << c.name;
    }
}

// A match marks the characters that show its bytes: a carried character
// with its mark, an escaped pair byte by byte.
TEST(RowTextTest, AMatchMarksTheCharactersThatShowItsBytes)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        // In order: the lead byte taken in, whether the first byte is a trail to be escaped alone,
        // and whether the last byte is handed on.
        RowText::Carry carry;
        // A half-open range over the row's own bytes. A lead byte taken from the row before is not
        // counted, so in ⇠度B byte 0 is C8 and byte 1 is B.
        int from, to;
        const char *marked;
    };
    for (const Case &c : {
             Case{"the byte handed on is its mark", "A\xB6", {0, false, true}, 1, 2, "⇢"},
             Case{"the byte taken is the whole character", "\xC8" "B", {0xB6, false, false}, 0, 1, "⇠度"},
             Case{"after it", "\xC8" "B", {0xB6, false, false}, 1, 2, "B"},
             Case{"a pair that does not show", "A\xA2\xAB" "B", {}, 1, 3, "\\xA2\\xAB"},
             Case{"its second byte alone", "A\xA2\xAB" "B", {}, 2, 3, "\\xAB"},
             Case{"half a character is all of it", "\xD6\xD0" "B", {}, 1, 3, "中B"},
             Case{"a trail escaped alone", "\xAB" "B", {0, true, false}, 0, 1, "\\xAB"},
         }) {
        RecordEntry e;
        e.bytes = c.bytes;
        const QString text = RowText::content(e, e.bytes.size(), false, c.carry);
        // The result is a half-open range of characters. For A A2 AB B the text is A\xA2\xABB;
        // byte 2 is the second escape, characters 5 to 9, so four are cut out. Content and
        // charsOfBytes must get the same carry, or the places would not fit the text.
        const auto [x, y] = RowText::charsOfBytes(c.bytes, c.from, c.to, false, c.carry);
        EXPECT_EQ(text.mid(x, y - x), QString::fromUtf8(c.marked)) << c.name << ": " << text.toStdString();
    }
}

class SessionViewTest : public LoggedInFixture
{
protected:
    // The short refresh interval keeps the waits in rows brief.
    SessionView *open()
    {
        SessionView *view = form->openSessionView();
        view->setRefreshInterval(10);
        return view;
    }

    // The view takes in new entries on its own timer, so the count is waited for. It must be met
    // exactly: more rows than expected run into the timeout as well.
    bool rows(SessionView *view, int count)
    {
        return waitUntil([&] { return view->model()->rowCount() == count; });
    }

    // Reads from the model and not from the table, so it works for rows that are scrolled out of
    // sight.
    QString cell(SessionView *view, int row, int column)
    {
        return view->model()->data(view->model()->index(row, column)).toString();
    }
};

TEST_F(SessionViewTest, TheFootBarOpensAViewBesideTheWindowThatFollowsTheTraffic)
{
    QToolButton *button = form->FootBar1->viewButton();
    EXPECT_EQ(button->text(), face("会话记录"));
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus); // the window's tab order is as designed
    button->click();
    // The view comes from the click and not from open, because the button is what is being tested.
    SessionView *view = form->sessionView();
    ASSERT_NE(view, nullptr);
    view->setRefreshInterval(10);
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(view->isModal());
    EXPECT_EQ(view->windowTitle(), face("会话记录"));
    EXPECT_TRUE(view->isWindow());
    EXPECT_TRUE(form->isVisible());

    ASSERT_TRUE(rows(view, 2)); // the link made and the login
    EXPECT_EQ(cell(view, 1, SessionModel::Direction), face("发"));
    EXPECT_EQ(cell(view, 1, SessionModel::Origin), face("登录"));
    center.send(link, "\xD6\xD0\r\n");
    // Waiting here fixes the order: the received bytes are row 2 before the click adds the reply
    // as row 3.
    ASSERT_TRUE(rows(view, 3));
    form->SpeedButton1->click();
    ASSERT_TRUE(rows(view, 4));
    EXPECT_EQ(cell(view, 2, SessionModel::Direction), face("收"));
    EXPECT_EQ(cell(view, 2, SessionModel::Content), face("中\\r\\n"));
    EXPECT_EQ(cell(view, 3, SessionModel::Content), QStringLiteral("~\\x01\\x01"));
    view->formBox()->setCurrentIndex(1);
    EXPECT_EQ(cell(view, 3, SessionModel::Content), QStringLiteral("7E 01 01"));
    view->filterBox()->setCurrentIndex(2); // sent only, and the link's events
    // The received row goes; the link made, the login and the reply stay. The model answers at
    // once, without waiting for a refresh.
    EXPECT_EQ(view->model()->rowCount(), 3);
    view->filterBox()->setCurrentIndex(0);

    // Many rows: the table follows the newest; scrolling up stops that, End resumes.
    SessionTable *table = view->table();
    view->resize(700, 300);
    for (int i = 0; i < 60; ++i)
        form->SpeedButton2->click();
    // The 4 rows so far and one for each of the 60 clicks. The window was made low so that these
    // do not fit and the table has to scroll.
    ASSERT_TRUE(rows(view, 64));
    ASSERT_TRUE(waitUntil([&] { return table->topRow() == 64 - table->rowsInSight(); }));
    EXPECT_TRUE(view->followButton()->isChecked());
    table->verticalScrollBar()->setValue(3);
    EXPECT_FALSE(view->followButton()->isChecked());
    form->SpeedButton2->click();
    // The new row has to be in the model before the top row is looked at, or an unmoved table
    // would prove nothing.
    ASSERT_TRUE(rows(view, 65));
    EXPECT_EQ(table->topRow(), 3);
    table->setFocus();
    QTest::keyClick(table, Qt::Key_End);
    EXPECT_TRUE(view->followButton()->isChecked());
    EXPECT_EQ(table->topRow(), 65 - table->rowsInSight());

    // Selected rows copy as shown.
    table->setCurrentRow(2);
    table->setCurrentRow(3, true);
    QTest::keySequence(table, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(),
              view->model()->rowText(2) + QLatin1Char('\n') + view->model()->rowText(3));
    // Columns are parted by tabs: direction, connection 1, 3 bytes, origin, content. The content
    // is hex because the form box was left on its second choice above.
    EXPECT_TRUE(view->model()->rowText(3).contains(face("\t发\t1\t3\t应答更新成功\t7E 01 01")));
}

TEST_F(SessionViewTest, AScreenReaderGetsEachRowsTimeDirectionAndContent)
{
    SessionView *view = open();
    center.send(link, "hello");
    ASSERT_TRUE(rows(view, 3));
    SessionTable *table = view->table();
    // With following off and the table at its top the rows stay put, so child 2 is the third row,
    // the received text after the link and the login.
    table->setFollowing(false);
    table->verticalScrollBar()->setValue(0);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(table);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->childCount(), 3);
    QAccessibleInterface *row = list->child(2);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    const QString name = row->text(QAccessible::Name);
    EXPECT_TRUE(name.startsWith(cell(view, 2, SessionModel::Time))) << name.toStdString();
    EXPECT_TRUE(name.endsWith(face(" 收 hello"))) << name.toStdString();
    EXPECT_TRUE(list->child(0)->text(QAccessible::Name).contains(face("已连接 127.0.0.1")));
    table->setFocus();
    table->setCurrentRow(2);
    // Compares pointers, so the table has to hand out the same interface for a row each time it is
    // asked.
    EXPECT_EQ(list->focusChild(), row);
    EXPECT_TRUE(row->state().focused);
    EXPECT_TRUE(row->state().selected);
}

TEST_F(SessionViewTest, FiguresInTheFootBarAndTheViewCountBothWays)
{
    SessionFigures &figures = form->sessionFigures();
    qint64 now = 0;
    // The test's own clock, read through a reference, so setting the variable later moves the time
    // without any waiting.
    figures.setClock([&] { return now; });
    center.send(link, QByteArray(1000, 'x'));
    ASSERT_TRUE(waitUntil([&] { return form->receiveHistory().record().receivedBytes() == 1000; }));
    form->SpeedButton1->click();
    form->dxchk->setChecked(true);
    center.close(link);
    // The test counts on a second link following the close while dxchk is checked; its login is
    // the third sent chunk below.
    ASSERT_TRUE(waitUntil([&] { return form->receiveHistory().record().snapshot().links == 2; }));
    // Set 1500 ms past the record's own last receipt, and before the update, so the age comes out
    // exact however long the steps above took.
    now = form->receiveHistory().record().snapshot().lastReceivedAt + 1500;
    figures.update();
    const RecordSnapshot s = figures.now();
    EXPECT_EQ(s.receivedBytes, 1000);
    EXPECT_EQ(s.sentChunks, 3); // two logins and the reply
    EXPECT_EQ(s.drops, 1);
    EXPECT_EQ(figures.msecsSinceLastReceived(), 1500);
    const QString brief = figures.text(true);
    EXPECT_TRUE(brief.contains(face("收 1000 B/1包"))) << brief.toStdString();
    EXPECT_TRUE(brief.contains(face("连接 2 断线 1"))) << brief.toStdString();
    // Made wide so that the label has room for the whole brief text and can be compared with it
    // directly.
    form->resize(1200, form->height());
    ASSERT_TRUE(waitUntil([&] { return form->FootBar1->figuresLabel()->text() == figures.text(true); }));
    SessionView *view = open();
    EXPECT_EQ(view->figuresLine()->text(), figures.text(false));
}

// The tools share one menu button, and the figures keep their room: at the
// window's designed width they show whole.
TEST_F(SessionViewTest, ToolsShareOneMenuAndTheFiguresShowWhole)
{
    // Busy figures: hundreds of kilobytes each way, links and drops.
    ReceiveHistory &history = form->receiveHistory();
    // Fed straight into the history, not over the link: 3 times 123456 is 370368 bytes received, 3
    // times 54321 is 162963 sent.
    for (int i = 0; i < 3; ++i) {
        history.chunkTaken(QByteArray(123456, 'x'), false);
        history.sent(QByteArray(54321, 'y'), QStringLiteral("发送数据"));
    }
    history.linkDropped();
    form->resize(566, form->height());
    QLabel *label = form->FootBar1->figuresLabel();
    ASSERT_TRUE(waitUntil([&] { return label->text().contains(face("断线")); }))
        << label->text().toStdString();
    // U+2026 is the ellipsis a shortened label would end in.
    EXPECT_FALSE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();

    QAction tool(QStringLiteral("周期发送"));
    tool.setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F12));
    int triggered = 0;
    QObject::connect(&tool, &QAction::triggered, [&] { ++triggered; });
    QToolButton *button = form->FootBar1->addToolsMenu(QStringLiteral("工具"), {&tool});
    EXPECT_EQ(button->text(), face("工具"));
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(form->FootBar1->height(), FootBar::kHeight);
    ASSERT_NE(button->menu(), nullptr);
    ASSERT_TRUE(button->menu()->actions().contains(&tool));
    button->menu()->actions().front()->trigger();
    EXPECT_EQ(triggered, 1);
    // The shortcut works with the menu closed.
    form->activateWindow();
    // A shortcut fires only in an active window, so the key must not be sent before this holds. It
    // goes to the form and not to the button, so the menu plays no part in it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_F12, Qt::ShiftModifier);
    // One from the menu and one from the key: the shortcut triggers the action once, not twice.
    EXPECT_EQ(triggered, 2);
}

} // namespace
