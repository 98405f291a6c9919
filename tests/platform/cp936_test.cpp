/*
 * Checks the code page 936 conversion in two ways: against a stored table of digests, one for each
 * block of bytes or characters, and against small cases whose expected results stand in the code.
 * The table test compares digests first and works out a block's lines only where they differ. The
 * small cases also reach input the table leaves out, such as lone surrogates and characters beyond
 * the basic plane.
 */
#include "../../src/platform/CodePage936.h"
#include "Cp936Table.h"

#include <QFile>
#include <QTextStream>
#include <gtest/gtest.h>

namespace {

// The conversion on this system against the table made on Linux (the program
// cp936_table prints both). A block that differs shows its lines, to be
// compared with cp936_table's on Linux.
TEST(CodePage936Golden, EveryByteEveryPairAndEveryCharacterAsOnLinux)
{
    QFile file(QStringLiteral(":/cp936-golden.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    // The newline that ends the table would give an empty last piece; skipping it keeps the count
    // equal to that of the digests.
    const QStringList golden = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList here = Cp936Table::digests();
    // Must stop the test on a mismatch: the loop indexes golden by the range of here.
    ASSERT_EQ(golden.size(), here.size());
    for (qsizetype i = 0; i < here.size(); ++i) {
        if (golden[i] == here[i])
            continue;
        const QStringList block = here[i].split(QLatin1Char(' '));
        // The block number is hexadecimal: "decode D6 ..." gives 214.
        const int number = block[1].toInt(nullptr, 16);
        const QStringList lines = block[0] == QLatin1String("decode") ? Cp936Table::decodeBlock(number)
                                                                       : Cp936Table::encodeBlock(number);
        // Does not end the test, so one run lists each differing block.
        ADD_FAILURE() << "differs from Linux: " << golden[i].toStdString() << "\n"
                      << lines.join(QLatin1Char('\n')).toStdString();
    }
}

struct Case
{
    const char *what;
    QString text;
    QByteArray bytes;     // what fromText gives
    bool exact;           // whether fromTextExactly gives it too
};

TEST(CodePage936, EncodesWhatItHoldsAndMarksWhatItLacks)
{
    const Case cases[] = {
        {"ASCII", QStringLiteral("AT+1"), "AT+1", true},
        {"Chinese", QStringLiteral("中心"), "\xD6\xD0\xD0\xC4", true},
        {"euro sign, the single byte 0x80", QStringLiteral("\u20AC"), "\x80", true},
        {"a character outside code page 936", QStringLiteral("a\u0100b"), "a?b", false},
        {"beyond the basic plane: one '?'", QStringLiteral("a\U0001F600b"), "a?b", false},
        {"a lone surrogate", QString(QChar(0xD800)) + QLatin1Char('x'), "?x", false},
        {"nothing", QString(), QByteArray(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CodePage936::fromText(c.text), c.bytes);
        const std::optional<QByteArray> exactly = CodePage936::fromTextExactly(c.text);
        EXPECT_EQ(exactly.has_value(), c.exact);
        // An unexpected empty result has failed above already; this keeps it from being
        // dereferenced.
        if (exactly) {
            EXPECT_EQ(*exactly, c.bytes);
        }
    }
}

TEST(CodePage936, DecodesBrokenBytesAsLinuxDoes)
{
    // The NUL case passes its length, 2, since a QByteArray made from a bare literal ends at the
    // first zero byte.
    const struct
    {
        const char *what;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"a pair", "\xD6\xD0", QStringLiteral("中")},
        // Qt's GBK codec drops it: the stream decoder holds such a byte back.
        {"a lead byte at the end", QByteArray("A\xD6"), QStringLiteral("A")},
        {"a lead byte before one that cannot be second", QByteArray("\xD6\x30"), QStringLiteral("\uFFFD0")},
        {"a lead byte before NUL", QByteArray("\xD6\x00", 2), QString(QChar(0xFFFD)) + QChar(0)},
        {"0xFF", QByteArray("\xFF"), QStringLiteral("\uF8F5")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CodePage936::toText(c.bytes), c.text);
    }
}

} // namespace
