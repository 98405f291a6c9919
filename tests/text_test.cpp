/*
 * Checks how field text becomes an integer and how code page 936 bytes become text and back. The
 * decoder cases depend on state: a two-byte character can be cut between chunks, so one call
 * leaves a lead byte, or the memory of one, for the next. Bytes may be decoded, skipped or taken
 * back, and after each route the next character must start at the right byte.
 */
#include "../src/platform/CodePage936.h"
#include "../src/platform/StrToInt.h"
#include "../src/platform/StreamDecoder936.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Hex is read after $, x, 0x or 0X: B41 is 11*256 + 4*16 + 1 = 2881. A leading blank is accepted
// but a trailing one is not, and a bare prefix or a number too large for int gives nullopt.
TEST(StrToInt, ReadsWhatTheFieldsAlwaysAccepted)
{
    struct Case
    {
        const char *text;
        std::optional<int> value;
    };
    const std::vector<Case> cases = {
        {"2881", 2881},
        {" 2881", 2881},
        {"$B41", 2881},
        {"$b41", 2881},
        {"0x0B41", 2881},
        {"0X0b41", 2881},
        {"xB41", 2881},
        {"+2881", 2881},
        {"-5", -5},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"2881 ", std::nullopt},
        {" ", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"28 81", std::nullopt},
        {"99999999999", std::nullopt},
        {"$G1", std::nullopt},
        {"2147483647", 2147483647},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StrToInt(QString::fromUtf8(c.text)), c.value) << '"' << c.text << '"';
}

TEST(CodePage936, EncodesAndMarksWhatItLacks)
{
    // The literal is split before A because A is a hex digit and would otherwise join the escape.
    EXPECT_EQ(CodePage936::fromText(QStringLiteral("中文A")), QByteArray("\xD6\xD0\xCE\xC4"
                                                                         "A"));
    // An emoji is not in code page 936.
    EXPECT_EQ(CodePage936::fromText(QString::fromUtf8("A\xF0\x9F\x98\x80"
                                                      "B")),
              QByteArray("A?B"));
    EXPECT_EQ(CodePage936::toText(QByteArray("\xD6\xD0\xCE\xC4")), QStringLiteral("中文"));
}

TEST(StreamDecoder936, JoinsACharacterSplitBetweenChunks)
{
    StreamDecoder936 decoder;
    EXPECT_EQ(decoder.decode(QByteArray("A\xD6")), QStringLiteral("A"));
    EXPECT_TRUE(decoder.holdsByte());
    EXPECT_EQ(decoder.decode(QByteArray("\xD0"
                                        "B")),
              QStringLiteral("中B"));
    EXPECT_FALSE(decoder.holdsByte());
    // A complete pair that ends a chunk is not held: D6 D0 then D6 alone.
    EXPECT_EQ(decoder.decode(QByteArray("\xD6\xD0\xD6")), QStringLiteral("中"));
    // The lone D6 can no longer be completed, so it becomes one mark. The first flush empties the
    // decoder, so the second has nothing to give.
    EXPECT_EQ(decoder.flush(), QString(QChar(0xFFFD)));
    EXPECT_EQ(decoder.flush(), QString());
}

// Bytes shown as hex, then text: the text starts where the next character does.
TEST(StreamDecoder936, TextAfterSkippedBytesStartsAtTheNextCharacter)
{
    struct Case
    {
        const char *name;
        std::vector<QByteArray> skipped; // chunk by chunk
        QByteArray text;
        QString shown;
    };
    const QString mark(QChar(0xFFFD));
    const std::vector<Case> cases = {
        {"whole characters skipped", {"A\xD6\xD0"}, "\xCE\xC4", QStringLiteral("文")},
        {"lead byte skipped: its trail is the mark",
         {"A\xD6"},
         "\xD0\xCE\xC4",
         mark + QStringLiteral("文")},
        {"lead byte skipped: a byte that cannot trail is itself",
         {"\xD6"},
         "1\xCE\xC4",
         QStringLiteral("1文")},
        {"lead and trail skipped in two chunks",
         {"\xD6", "\xD0"},
         "\xCE\xC4",
         QStringLiteral("文")},
        {"a pair, then a lead byte skipped",
         {"\xD6\xD0\xD6"},
         "\xD0\xCE\xC4",
         mark + QStringLiteral("文")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamDecoder936 decoder;
        for (const QByteArray &chunk : c.skipped)
            decoder.skip(chunk);
        // In the second case D0 belongs to the skipped D6, so it becomes one mark and CE C4 still
        // reads as 文. Pairing D0 with CE would shift everything after it.
        EXPECT_EQ(decoder.decode(c.text), c.shown);
        EXPECT_FALSE(decoder.holdsByte());
    }
}

TEST(StreamDecoder936, HeldByteTakenOrFlushed)
{
    StreamDecoder936 decoder;
    EXPECT_EQ(decoder.decode(QByteArray("A\xD6")), QStringLiteral("A"));
    EXPECT_EQ(decoder.takeHeld(), QByteArray("\xD6"));
    EXPECT_FALSE(decoder.holdsByte());
    // D6 was handed out, yet its trail is still expected, so D0 becomes a mark. Read as a new lead
    // byte, D0 would swallow B, which is a valid trail.
    EXPECT_EQ(decoder.decode(QByteArray("\xD0"
                                        "B")),
              QChar(0xFFFD) + QStringLiteral("B"));
    // A drop ends the stream: a trail still owed is forgotten with it.
    EXPECT_EQ(decoder.decode(QByteArray("\xD6")), QString());
    EXPECT_EQ(decoder.takeHeld(), QByteArray("\xD6"));
    EXPECT_EQ(decoder.flush(), QString());
    // After the flush D6 counts as a lead byte again, not as the trail owed to the one taken.
    EXPECT_EQ(decoder.decode(QByteArray("\xD6\xD0")), QStringLiteral("中"));
}

TEST(StreamDecoder936, ShowsNulAndKeepsWhatFollows)
{
    StreamDecoder936 decoder;
    // The length is given because QByteArray would otherwise stop at the NUL. The NUL shows as the
    // visible symbol U+2400, and B after it survives.
    EXPECT_EQ(decoder.decode(QByteArray("A\0B", 3)), QString("A") + QChar(0x2400) + "B");
}

} // namespace
