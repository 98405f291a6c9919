// Search in the session's record: one direction's bytes as one stream per
// link, spilled or not, and the view's search bar over it.

#include "support/FormFixture.h"

#include "../src/sessionview/SessionModel.h"
#include "../src/sessionview/SessionSearch.h"
#include "../src/sessionview/SessionTable.h"
#include "../src/sessionview/SessionView.h"
#include "../src/terminal/ReceiveHistory.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

namespace {

using Kind = RecordEntry::Kind;

// One entry to append to the record. The connection defaults to 1, so a case's pieces lie on one
// link unless it says otherwise.
struct Piece
{
    Kind kind;
    QByteArray bytes;
    int connection = 1;
};

// The part of a match that lies in one entry, from inclusive and to exclusive. A match split over
// entries gives several of these: "needle" in "a nee" and "dle b" is {0, 2, 5} and {1, 0, 3}.
struct Hit
{
    int entry; // index among the case's pieces
    int from, to;
    bool operator==(const Hit &) const = default;
};

// Lets a failed comparison of hits print their numbers instead of raw bytes. It must stay in Hit's
// own namespace for the test library to find it.
std::ostream &operator<<(std::ostream &out, const Hit &h)
{
    return out << "{" << h.entry << ", " << h.from << ", " << h.to << "}";
}

// Bytes that push earlier entries out of memory without adding matches: the letters a to h hold
// neither the n nor the l of "needle".
QByteArray filler(int size)
{
    QByteArray b(size, 'x');
    for (int i = 0; i < size; ++i)
        b[i] = "abcdefgh"[i % 8];
    return b;
}

// The hits expected in "needlex" repeated: the word takes six of each seven bytes, so match i lies
// at 7i to 7i + 6. With 146 repeats the last is 1015 to 1021.
std::vector<Hit> everySeventh(int count)
{
    std::vector<Hit> hits;
    for (int i = 0; i < count; ++i)
        hits.push_back({0, 7 * i, 7 * i + 6});
    return hits;
}

TEST(SessionSearchTest, FindsMatchesInOneDirectionsStreamWhereverTheyLie)
{
    struct Case
    {
        const char *name;
        std::vector<Piece> pieces;
        QString pattern;
        bool hex = false;
        bool ignoreCase = false;
        bool sent = false;
        // Counted apart from the hits, because one match over three entries is still one match but
        // gives three hits.
        qint64 matches;
        std::vector<Hit> hits;
        // Needs at least two pieces, since the check compares the spilled bytes with the offset of
        // the second one.
        bool spilled = false; // the first piece must have left memory
    };
    const std::vector<Case> cases = {
        {"inside one chunk", {{Kind::Text, "say needle here"}}, "needle", false, false, false, 1,
         {{0, 4, 10}}},
        {"split across two chunks", {{Kind::Text, "a nee"}, {Kind::Hex, "dle b"}}, "needle",
         false, false, false, 1, {{0, 2, 5}, {1, 0, 3}}},
        {"across three, the middle one short", {{Kind::Text, "ne"}, {Kind::Text, "e"}, {Kind::Text, "dle"}},
         "needle", false, false, false, 1, {{0, 0, 2}, {1, 0, 1}, {2, 0, 3}}},
        {"in the spilled part",
         {{Kind::Text, "the needle"}, {Kind::Text, filler(3000)}, {Kind::Text, filler(3000)}},
         "needle", false, false, false, 1, {{0, 4, 10}}, true},
        {"hex with a wildcard, over a sent entry between", 
         {{Kind::Text, "\x7E\x05"}, {Kind::Sent, "\x7E\x09\x01"}, {Kind::Text, "\x01\x7E\x06\x02"}},
         "7E ?? 01", true, false, false, 1, {{0, 0, 2}, {2, 0, 1}}},
        {"across the record's pages inside one entry", {{Kind::Text, QByteArray("needlex").repeated(146)}},
         "needle", false, false, false, 146, everySeventh(146)},
        {"no match", {{Kind::Text, "haystack"}, {Kind::Hex, "only"}}, "needle", false, false, false, 0, {}},
        {"Chinese text split inside a character", {{Kind::Text, "\xD6"}, {Kind::Text, "\xD0\xCE\xC4!"}},
         QStringLiteral("中文"), false, false, false, 1, {{0, 0, 1}, {1, 0, 3}}},
        {"Latin letters in either case", {{Kind::Text, "HeLLo hello"}}, "hello", false, true, false, 2,
         {{0, 0, 5}, {0, 6, 11}}},
        {"case counts unless asked", {{Kind::Text, "HeLLo hello"}}, "hello", false, false, false, 1,
         {{0, 6, 11}}},
        {"what was sent, not what came", {{Kind::Text, "ping"}, {Kind::Sent, "pi"}, {Kind::Sent, "ng"}},
         "ping", false, false, true, 1, {{1, 0, 2}, {2, 0, 2}}},
        {"matches do not overlap", {{Kind::Hex, QByteArray(5, '\0')}}, "00 00", true, false, false, 2,
         {{0, 0, 2}, {0, 2, 4}}},
        {"not across a new link", {{Kind::Text, "nee", 1}, {Kind::Text, "dle", 2}}, "needle", false,
         false, false, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionRecord record;
        // Both limits are set before anything is appended and are small, so that the 1022 bytes of
        // "needlex" outgrow a page and the two fillers of 3000 outgrow the memory budget.
        record.setPageSize(256);
        record.setMemoryBudget(1024);
        std::vector<qint64> offsets;
        qint64 time = 1'800'000'000'000;
        for (const Piece &p : c.pieces) {
            // The stream's length before the append is the offset at which the new entry will
            // start. Hits name their entry by that offset, so this list turns them back into piece
            // numbers.
            offsets.push_back(record.snapshot().streamBytes);
            RecordEntry e;
            e.kind = p.kind;
            e.bytes = p.bytes;
            e.connection = p.connection;
            e.msecsSinceEpoch = time += 10;
            if (e.isSent())
                e.origin = QStringLiteral("发送数据");
            record.append(e);
        }
        // Spilling past the start of the second entry means that the whole first entry, where the
        // needle is, has left memory. Without this check the case could pass on bytes still held
        // in memory.
        if (c.spilled) {
            ASSERT_GT(record.spilledBytes(), offsets[1]);
        }
        QString error;
        const std::optional<SearchPattern> pattern =
            c.hex ? SearchPattern::fromHex(c.pattern, &error)
                  : SearchPattern::fromText(c.pattern, c.ignoreCase, &error);
        // Stops here on a bad pattern, because the search below dereferences it.
        ASSERT_TRUE(pattern) << error.toStdString();
        const SearchResult r = searchRecord(record, record.snapshot(), *pattern, c.sent);
        EXPECT_TRUE(r.error.isEmpty());
        EXPECT_EQ(r.matches, c.matches);
        std::vector<Hit> hits;
        for (const SearchHit &h : *r.hits) {
            const auto at = std::find(offsets.begin(), offsets.end(), h.entryOffset);
            // A hit whose offset is not the start of an appended entry fails here, before the end
            // iterator could be turned into an index.
            ASSERT_NE(at, offsets.end());
            hits.push_back({static_cast<int>(at - offsets.begin()), h.from, h.to});
        }
        // Compares the order too: hits must come in stream order, and a split match's parts one
        // after the other.
        EXPECT_EQ(hits, c.hits);
    }
}

// A refused pattern must do two things: give no value, and leave a message for the user. Both text
// and hex input are tried, since each has its own ways to fail.
TEST(SearchPatternTest, BadPatternsAreToldAndSearchNothing)
{
    struct Case
    {
        const char *name;
        QString text;
        bool hex;
    };
    for (const Case &c : {Case{"empty", QString(), false}, Case{"blanks only in hex", QStringLiteral("  "), true},
                          Case{"an odd digit", QStringLiteral("7E 0"), true},
                          Case{"not hex", QStringLiteral("7G"), true},
                          Case{"beyond code page 936", QStringLiteral("\U0001F600"), false}}) {
        // Declared inside the loop so that a message left by an earlier case can't pass for this
        // one's.
        QString error;
        const auto p = c.hex ? SearchPattern::fromHex(c.text, &error)
                             : SearchPattern::fromText(c.text, false, &error);
        EXPECT_FALSE(p) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
}

// The pattern's find, whichever way it scans (a byte, a pair of positions
// sixteen or thirty-two at a time), against trying every position in turn:
// random patterns of bytes, Latin letters either case and wildcards over
// text of a few distinct bytes, so that near misses and matches on every
// block boundary come up.
TEST(SearchPatternTest, FindAgreesWithTryingEveryPosition)
{
    // Differs from run to run, so the trace below prints it; putting the printed number here
    // repeats a failing run.
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    QRandomGenerator rng(seed);
    // D6 D0 is one Chinese character in code page 936, so the text holds whole characters and
    // stray halves. The last three bytes are the ones the text patterns below leave out.
    const QByteArray alphabet("aAb \xD6\xD0~");
    for (int round = 0; round < 400; ++round) {
        const int m = 1 + rng.bounded(6);
        std::optional<SearchPattern> pattern;
        QString error;
        if (rng.bounded(2)) {
            QString hex;
            // About one position in five is a wildcard, and a pattern may consist of nothing else.
            // The cast to unsigned keeps D6 from becoming a negative number where char is signed.
            for (int i = 0; i < m; ++i)
                hex += rng.bounded(5) == 0
                           ? QStringLiteral("?? ")
                           : QStringLiteral("%1 ").arg(static_cast<unsigned char>(alphabet[rng.bounded(alphabet.size())]),
                                                       2, 16, QLatin1Char('0'));
            pattern = SearchPattern::fromHex(hex, &error);
        } else {
            QByteArray bytes;
            // Draws from the first four bytes, a, A, b and the blank. A text of blanks alone can
            // come up and must be accepted, unlike blanks alone in hex.
            for (int i = 0; i < m; ++i)
                bytes += alphabet[rng.bounded(alphabet.size() - 3)]; // no half of a Chinese character
            pattern = SearchPattern::fromText(QString::fromLatin1(bytes), rng.bounded(2) == 1, &error);
        }
        ASSERT_TRUE(pattern) << error.toStdString();
        // At least 20 bytes, against a pattern of at most 6, so there is room for a match to
        // start.
        QByteArray data(20 + rng.bounded(200), ' ');
        for (char &c : data)
            c = alphabet[rng.bounded(alphabet.size())];
        const qsizetype last = data.size() - pattern->size(); // the last position a match may start at
        const qsizetype from = rng.bounded(static_cast<int>(last) + 1);
        // The end is exclusive and bounds where a match starts, not where it ends. With 20 bytes
        // and a pattern of 6, last is 14, so from 10 the end may be 10 to 15; 10 is an empty
        // range, for which -1 is expected.
        const qsizetype to = from + rng.bounded(static_cast<int>(last - from) + 2);
        qsizetype expected = -1;
        // Stops at the first match. Since i stays at or below last, matchesAt has a full pattern's
        // length of data to read.
        for (qsizetype i = from; i < to && expected < 0; ++i)
            if (pattern->matchesAt(data.constData() + i))
                expected = i;
        ASSERT_EQ(pattern->find(data.constData(), from, to), expected)
            << "round " << round << " data " << data.toHex().toStdString() << " from " << from << " to " << to;
    }
}

class SessionSearchViewTest : public LoggedInFixture
{
};

TEST_F(SessionSearchViewTest, CtrlFFindsMovesBetweenAndHighlightsMatchesInTheirRows)
{
    // Set before the traffic, so that the 4000 dots below push the first match out to the spilled
    // part.
    form->receiveHistory().record().setPageSize(512);
    form->receiveHistory().record().setMemoryBudget(1024);
    SessionView *view = form->openSessionView();
    view->setRefreshInterval(10);
    // The pattern 7E 01 is cut between the first two parts, with 7E at byte 12 of the first, and
    // is whole in the last part at bytes 6 and 7.
    const QByteArray parts[] = {"first frame \x7E", "\x01 tail", QByteArray(4000, '.'), "again \x7E\x01"};
    qint64 expected = 0;
    for (const QByteArray &p : parts) {
        center.send(link, p);
        expected += p.size();
        // Waiting after each send keeps two parts from arriving in one read, which would merge
        // their rows and shift the row numbers used below.
        ASSERT_TRUE(waitUntil([&] { return form->receiveHistory().record().receivedBytes() == expected; }));
    }
    ASSERT_GT(form->receiveHistory().record().spilledBytes(), 0);
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == 6; }));

    view->activateWindow();
    QTest::keySequence(view, QKeySequence::Find);
    ASSERT_TRUE(view->searchText()->isVisible());
    view->searchKind()->setCurrentIndex(1);
    view->searchText()->setText(QStringLiteral("7e01"));
    // Made before the search starts, so that a quick finish is not missed. It counts on through
    // the test, which is why the second search waits for 2.
    QSignalSpy done(view->search(), &SessionSearch::finished);
    QTest::keyClick(view->searchText(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
    EXPECT_EQ(view->search()->result().matches, 2);
    EXPECT_TRUE(view->searchStatus()->text().contains(QStringLiteral("1/2"))) << view->searchStatus()->text().toStdString();
    // The first match spans rows 2 and 3 (after the link made and the login).
    EXPECT_EQ(view->table()->currentRow(), 2);
    view->formBox()->setCurrentIndex(1); // hex: byte i is characters 3i, 3i+1
    // The highlighted ranges of a row's content, as characters of the form now shown: x is the
    // start and y the end, exclusive.
    const auto marks = [&](int row) {
        return view->model()->data(view->model()->index(row, SessionModel::Content), SessionModel::HighlightRole)
            .value<QList<QPoint>>();
    };
    // Byte 12 in hex is characters 36 and 37, so the range is 36 to 38 without the blank after it.
    EXPECT_EQ(marks(2), QList<QPoint>({QPoint(3 * 12, 3 * 13 - 1)}));
    EXPECT_EQ(marks(3), QList<QPoint>({QPoint(0, 2)}));
    EXPECT_TRUE(marks(4).isEmpty());
    // Moves by match, not by row: row 3 holds the rest of the first match and is passed over.
    view->nextMatch();
    EXPECT_EQ(view->table()->currentRow(), 5);
    EXPECT_EQ(marks(5), QList<QPoint>({QPoint(3 * 6, 3 * 8 - 1)}));
    view->nextMatch(); // round to the first again
    EXPECT_EQ(view->table()->currentRow(), 2);
    view->previousMatch();
    EXPECT_EQ(view->table()->currentRow(), 5);

    view->searchKind()->setCurrentIndex(0);
    view->searchText()->setText(QStringLiteral("absent"));
    view->startSearch();
    ASSERT_TRUE(waitUntil([&] { return done.count() == 2; }));
    EXPECT_EQ(view->searchStatus()->text(), QStringLiteral("未找到"));
    // A search without matches must also clear the marks of the one before it.
    EXPECT_TRUE(marks(5).isEmpty());
}

TEST_F(SessionSearchViewTest, ACancelledSearchSaysSoAndKeepsTheWindowGoing)
{
    SessionView *view = form->openSessionView();
    // Feeds about 6.5 million bytes straight into the history, without the link. The pattern's
    // last letter is absent, so the search has no match to report and can end in just two ways.
    for (int i = 0; i < 200; ++i)
        form->receiveHistory().chunkTaken(QByteArray(32768, 'z'), false);
    view->showSearchBar();
    view->searchText()->setText(QStringLiteral("zzzzy"));
    QSignalSpy done(view->search(), &SessionSearch::finished);
    view->startSearch();
    // Follows the start with no return to the event loop between them. The finished signal must
    // still come, or the wait below fails.
    view->search()->cancel();
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
    // Cancelled at once, or done before the cancel came: either way it says which.
    if (view->search()->result().cancelled)
        EXPECT_EQ(view->searchStatus()->text(), QStringLiteral("已取消"));
    else
        EXPECT_EQ(view->searchStatus()->text(), QStringLiteral("未找到"));
    form->SpeedButton1->click();
    // The login was the first chunk sent and this click's is the second, so the form still sends
    // after the cancel.
    EXPECT_EQ(form->receiveHistory().record().snapshot().sentChunks, 2);
}

} // namespace
