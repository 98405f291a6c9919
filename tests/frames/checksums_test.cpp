// The checksums against the CRC catalogue's check values and sums worked by hand.

#include "../../src/frames/Checksums.h"
#include "../../src/frames/FrameTemplate.h"

#include <gtest/gtest.h>

namespace {

struct SumCase
{
    const char *name;
    QByteArray input;
    quint32 (*sum)(QByteArrayView);
    quint32 expected;
};

template <auto F> quint32 widen(QByteArrayView b)
{
    return quint32(F(b));
}

const QByteArray kCheck = "123456789";

} // namespace

TEST(Checksums, CatalogueAndHandWorkedValues)
{
    const SumCase cases[] = {
        // The catalogue's check value: each algorithm over the ASCII "123456789".
        {"CRC-16/MODBUS check", kCheck, widen<Checksums::crc16Modbus>, 0x4B37},
        {"CRC-16/CCITT-FALSE check", kCheck, widen<Checksums::crc16CcittFalse>, 0x29B1},
        {"CRC-16/XMODEM check", kCheck, widen<Checksums::crc16Xmodem>, 0x31C3},
        {"CRC-32 check", kCheck, widen<Checksums::crc32>, 0xCBF43926},
        // Nothing to cover: the initial value through the final XOR.
        {"CRC-16/MODBUS empty", QByteArray(), widen<Checksums::crc16Modbus>, 0xFFFF},
        {"CRC-16/CCITT-FALSE empty", QByteArray(), widen<Checksums::crc16CcittFalse>, 0xFFFF},
        {"CRC-16/XMODEM empty", QByteArray(), widen<Checksums::crc16Xmodem>, 0x0000},
        {"CRC-32 empty", QByteArray(), widen<Checksums::crc32>, 0x00000000},
        // The read of ten holding registers every Modbus manual prints, sent
        // as 01 03 00 00 00 0A C5 CD: low byte first.
        {"CRC-16/MODBUS read request", QByteArray::fromHex("01030000000A"),
         widen<Checksums::crc16Modbus>, 0xCDC5},
        // 0x31 + 0x32 + ... + 0x39 = 0x1DD, of which the low byte.
        {"sum8 of the digits", kCheck, widen<Checksums::sum8>, 0xDD},
        {"sum8 wraps", QByteArray::fromHex("FFFF02"), widen<Checksums::sum8>, 0x00},
        {"sum8 empty", QByteArray(), widen<Checksums::sum8>, 0x00},
        // 31^32=03, ^33=30, ^34=04, ^35=31, ^36=07, ^37=30, ^38=08, ^39=31.
        {"xor8 of the digits", kCheck, widen<Checksums::xor8>, 0x31},
        {"xor8 of an update reply", QByteArray::fromHex("7E0101"), widen<Checksums::xor8>, 0x7E},
        {"xor8 of a byte twice", QByteArray::fromHex("A5A5"), widen<Checksums::xor8>, 0x00},
    };
    for (const SumCase &c : cases)
        EXPECT_EQ(c.sum(c.input), c.expected) << c.name;
}

// The same values as a template appends them, in both byte orders.
TEST(Checksums, ByteOrderInTemplates)
{
    struct Case
    {
        const char *text;
        const char *hex;
    };
    const Case cases[] = {
        {R"("123456789"{crc16modbus:le})", "313233343536373839374B"},
        {R"("123456789"{crc16modbus:be})", "3132333435363738394B37"},
        {R"("123456789"{crc16ccitt:be})", "31323334353637383929B1"},
        {R"("123456789"{crc16ccitt:le})", "313233343536373839B129"},
        {R"("123456789"{crc16xmodem:be})", "31323334353637383931C3"},
        {R"("123456789"{crc16xmodem:le})", "313233343536373839C331"},
        {R"("123456789"{crc32:be})", "313233343536373839CBF43926"},
        {R"("123456789"{crc32:le})", "3132333435363738392639F4CB"},
        {R"("123456789"{sum8})", "313233343536373839DD"},
        {R"("123456789"{xor8})", "31323334353637383931"},
        {"[01 03 00 00 00 0A]{crc16modbus:le}", "01030000000AC5CD"},
        {"[01 03 00 00 00 0A]{crc16modbus:be}", "01030000000ACDC5"},
    };
    for (const Case &c : cases) {
        const auto t = FrameTemplate::parse(QString::fromUtf8(c.text));
        ASSERT_TRUE(t.ok()) << c.text << ": " << t.error().reason.toStdString();
        EXPECT_EQ(t->render({}, 0).toHex().toUpper(), QByteArray(c.hex)) << c.text;
    }
}
