// Matchers of received frames: what each kind accepts and refuses.

#include "../../src/frames/FrameMatcher.h"

#include <gtest/gtest.h>

namespace {

using Kind = FrameMatcher::Kind;

// QByteArray::fromHex skips characters that are not hex digits, so a mistyped digit in a table row
// shortens the frame instead of raising an error.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

} // namespace

// Each row goes through parse and then matches, so a pattern has to compile before its verdict on
// the frame counts.
TEST(FrameMatcher, MatchesTable)
{
    struct Case
    {
        Kind kind;
        const char *pattern;
        // Held as a QByteArray because frames may contain zero bytes; the row with "a\0b" passes
        // the length 3, since a plain literal would end at the zero.
        QByteArray frame;
        bool matches;
    };
    const Case cases[] = {
        {Kind::HexAtStart, "7E 02", hex("7E0201"), true},
        {Kind::HexAtStart, "7e02", hex("7E0201"), true},
        {Kind::HexAtStart, "7E 02", hex("007E02"), false},
        {Kind::HexAtStart, "7E 02 01 01", hex("7E02"), false},
        {Kind::HexAtStart, "7E ?? 01", hex("7E5501"), true},
        {Kind::HexAtStart, "7E ?? 01", hex("7E5502"), false},
        {Kind::HexAtStart, "????", hex("0102"), true},
        {Kind::HexAtStart, "????", hex("01"), false},
        {Kind::HexAnywhere, "02 01", hex("7E0201"), true},
        {Kind::HexAnywhere, "02 01", hex("7E0102"), false},
        {Kind::HexAnywhere, "?? 01", hex("7E0201"), true},
        {Kind::HexAnywhere, "01 ??", hex("7E0201"), false},
        {Kind::HexAnywhere, "00", hex("41004200"), true},
        {Kind::TextContains, "OK", QByteArray("xxOKyy"), true},
        {Kind::TextContains, "OK", QByteArray("xxOyy"), false},
        {Kind::TextContains, "更新", QByteArray::fromHex("41B8FCD0C242"),
         true}, // 更新 in code page 936
        {Kind::TextContains, "更新", QByteArray("\xE6\x9B\xB4\xE6\x96\xB0"),
         false}, // the same in UTF-8
        {Kind::Regex, "^AT\\+\\w+", QByteArray("AT+CSQ\r\n"), true},
        {Kind::Regex, "^AT\\+\\w+", QByteArray("xAT+CSQ"), false},
        {Kind::Regex, "更新\\d+", QByteArray::fromHex("B8FCD0C23132"), true},
        {Kind::Regex, "a.b", QByteArray("a\0b", 3), true},
    };
    for (const Case &c : cases) {
        const auto m = FrameMatcher::parse(c.kind, QString::fromUtf8(c.pattern));
        // Stops the whole test at the first pattern that does not parse, because m-> below needs a
        // parsed matcher.
        ASSERT_TRUE(m.ok()) << c.pattern << ": " << m.error().reason.toStdString();
        EXPECT_EQ(m->matches(c.frame), c.matches)
            << FrameMatcher::kindName(c.kind).toStdString() << " " << c.pattern << " on "
            << c.frame.toHex(' ').toStdString();
    }
}

// Two frames that came in one read are two occurrences; a pattern at the
// start is there once.
TEST(FrameMatcher, CountsOccurrencesWithoutOverlap)
{
    struct Case
    {
        Kind kind;
        const char *pattern;
        QByteArray frame;
        int limit;
        int count;
    };
    // After a match the search goes on behind its last byte: AA AA in AA AA AA takes the first
    // two, and the single AA left is too short, so the count is 1; a fourth AA makes it 2. "^a"
    // counts once in "aaa" because ^ still means the start of the frame.
    const Case cases[] = {
        {Kind::HexAtStart, "7E 02", hex("7E02017E0201"), 10, 1},
        {Kind::HexAtStart, "7E 02", hex("007E02"), 10, 0},
        {Kind::HexAtStart, "7E 02", hex("7E02"), 0, 0},
        {Kind::HexAnywhere, "7E 02 ??", hex("7E02017E0299"), 10, 2},
        {Kind::HexAnywhere, "7E 02 ??", hex("7E02017E0299"), 1, 1},
        {Kind::HexAnywhere, "AA AA", hex("AAAAAA"), 10, 1},
        {Kind::HexAnywhere, "AA AA", hex("AAAAAAAA"), 10, 2},
        {Kind::TextContains, "OK", QByteArray("OKxOKOK"), 10, 3},
        {Kind::TextContains, "OK", QByteArray("none"), 10, 0},
        {Kind::Regex, "\\d+", QByteArray("a12b3c"), 10, 2},
        {Kind::Regex, "^a", QByteArray("aaa"), 10, 1},
    };
    for (const Case &c : cases) {
        const auto m = FrameMatcher::parse(c.kind, QString::fromUtf8(c.pattern));
        ASSERT_TRUE(m.ok()) << c.pattern;
        EXPECT_EQ(m->count(c.frame, c.limit), c.count)
            << FrameMatcher::kindName(c.kind).toStdString() << " " << c.pattern << " on "
            << c.frame.toHex(' ').toStdString();
    }
}

TEST(FrameMatcher, BadPatternsNameThePlaceAndTheReason)
{
    struct Case
    {
        Kind kind;
        const char *pattern;
        int position;
        const char *reasonStart;  // as the window shows it
        const char *englishStart; // as the fleet's command line says it
    };
    const Case cases[] = {
        {Kind::HexAtStart, "", 0, "匹配内容为空", "nothing to match"},
        {Kind::HexAtStart, "  ", 0, "匹配内容为空", "nothing to match"},
        {Kind::HexAtStart, "7E 0", 3, "十六进制数字须两个一组", "hex digits come in pairs"},
        {Kind::HexAnywhere, "7E ?", 3, "任意字节须写作“??”", "write any byte as \"?\?\""},
        {Kind::HexAnywhere, "7E x1", 3, "无法识别的字符“x”", "unexpected character \"x\""},
        {Kind::TextContains, "", 0, "匹配内容为空", "nothing to match"},
        {Kind::Regex, "", 0, "正则表达式为空", "empty regular expression"},
        {Kind::Regex, "ab(c", 4, "正则表达式无法编译", "regular expression does not compile"},
        {Kind::Regex, "a[", 2, "正则表达式无法编译", "regular expression does not compile"},
    };
    for (const Case &c : cases) {
        const auto m = FrameMatcher::parse(c.kind, QString::fromUtf8(c.pattern));
        ASSERT_FALSE(m.ok()) << c.pattern;
        EXPECT_EQ(m.error().position, c.position)
            << c.pattern << ": " << m.error().reason.toStdString();
        EXPECT_TRUE(m.error().reason.startsWith(QString::fromUtf8(c.reasonStart)))
            << c.pattern << ": " << m.error().reason.toStdString();
        EXPECT_TRUE(m.error().english.startsWith(QString::fromUtf8(c.englishStart)))
            << c.pattern << ": " << m.error().english.toStdString();
    }
}

TEST(FrameMatcher, KindNamesRoundTrip)
{
    // The list is written by hand, so a new Kind is covered only once it is added here.
    for (Kind k : {Kind::HexAtStart, Kind::HexAnywhere, Kind::TextContains, Kind::Regex}) {
        // Fails too if the name is unknown, since an empty optional never equals k, or if two
        // kinds share a name.
        EXPECT_EQ(FrameMatcher::kindFromName(FrameMatcher::kindName(k)), k);
        EXPECT_FALSE(FrameMatcher::kindCaption(k).isEmpty());
    }
    // An unknown name must give an empty optional, not fall back to some kind.
    EXPECT_FALSE(FrameMatcher::kindFromName(u"nonsense").has_value());
}
