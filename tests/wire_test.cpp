/*
 * Checks the bytes put on the wire: the login frame, the two fixed replies, and the conversion
 * between bytes and hex text. The tables hold the edge cases of length, blanks and bad digits. A
 * round trip over random bytes then ties both hex directions together.
 */
#include "../src/wire/Frames.h"
#include "../src/wire/Hex.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

// Builds a byte string from numbers, so zero bytes and values above 7F can be written without
// casts or a length.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out.append(static_cast<char>(v));
    return out;
}

struct LoginCase
{
    const char *name;
    QByteArray number;
    std::optional<QByteArray> frame;
};

TEST(LoginFrame, DeviceNumbers)
{
    const QByteArray header("\xFF\x0D\x09\x01", 4);
    const QByteArray zhong("\xD6\xD0", 2); // 中 in code page 936
    // The number is trimmed first and must then be exactly 11 bytes. " 12345678910 " drops from 13
    // to 11 and passes; 中 with nine digits is 2 + 9 = 11.
    const std::vector<LoginCase> cases = {
        {"eleven digits", "12345678910", header + "12345678910"},
        {"ten characters", "1234567891", std::nullopt},
        {"twelve characters", "123456789101", std::nullopt},
        {"letters count like digits", "ABCDEFGHIJK", header + "ABCDEFGHIJK"},
        {"blank padding is not sent", " 12345678910 ", header + "12345678910"},
        {"control characters are stripped too", "\t12345678910\r\n", header + "12345678910"},
        {"inner blank counts", "12345 78910", header + "12345 78910"},
        {"a Chinese character is two bytes", zhong + "123456789", header + zhong + "123456789"},
        {"empty", "", std::nullopt},
    };
    for (const LoginCase &c : cases)
        EXPECT_EQ(Frames::loginFrame(c.number), c.frame) << c.name;
    // Four header bytes and eleven from the number.
    EXPECT_EQ(Frames::loginFrame("12345678910")->size(), 15);
}

TEST(LoginFrame, ReplyFrames)
{
    EXPECT_EQ(Frames::updateSucceeded(), bytes({0x7E, 0x01, 0x01}));
    EXPECT_EQ(Frames::updateFailed(), bytes({0x7E, 0x01, 0x02}));
}

TEST(Hex, BytesToHex)
{
    // Each byte gives two digits and a blank, the last one too, so the text ends in a blank.
    EXPECT_EQ(BytesToHex(bytes({0x00, 0xFF, 0x0A})), QByteArray("00 FF 0A "));
    EXPECT_EQ(BytesToHex(QByteArray()), QByteArray());
    EXPECT_EQ(BytesToHex("AB\x01\x02"), QByteArray("41 42 01 02 "));
}

// Blanks are removed first, then the rest is read in pairs. A last single digit is filled up with
// 0, so "ABC" gives AB C0, and a pair with a bad character gives 00. Each byte of a Chinese
// character counts by itself: 4 D6 and D0 1 are two bad pairs.
TEST(Hex, HexToBytes)
{
    struct Case
    {
        QByteArray text;
        QByteArray result;
    };
    const std::vector<Case> cases = {
        {"7e 01 01", bytes({0x7E, 0x01, 0x01})},
        {"7E0101", bytes({0x7E, 0x01, 0x01})},
        {"7 E 0 1 0 1 ", bytes({0x7E, 0x01, 0x01})},
        {"1", bytes({0x10})},
        {"ABC", bytes({0xAB, 0xC0})},
        {"1 2 3", bytes({0x12, 0x30})},
        {"0G 12", bytes({0x00, 0x12})},
        {"01 02\r\n03", bytes({0x01, 0x02, 0x00, 0x03})},
        {"\t1", bytes({0x00})}, // a tab is not removed: the pair it starts is bad
        {"   ", QByteArray()},
        {"", QByteArray()},
        {QByteArray("\xD6\xD0"
                    "41",
                    4),
         bytes({0x00, 0x41})},
        {QByteArray("4\xD6\xD0"
                    "1",
                    4),
         bytes({0x00, 0x00})},
    };
    // Compared as hex so that a failure prints readable bytes.
    for (const Case &c : cases)
        EXPECT_EQ(HexToBytes(c.text).toHex(' '), c.result.toHex(' ')) << c.text.toStdString();
}

TEST(Hex, RoundTripOverRandomBytes)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator random(20261216);
    for (int round = 0; round < 200; ++round) {
        // The upper bound is exclusive: lengths run from 0 to 299, and the empty array can occur.
        QByteArray original(random.bounded(0, 300), '\0');
        for (char &c : original)
            c = static_cast<char>(random.bounded(256));
        EXPECT_EQ(HexToBytes(BytesToHex(original)), original);
    }
}

} // namespace
