/*
 * Computes the checksums with table lookups for the CRCs and plain loops for the sum and XOR.
 * Three constant tables serve four CRC functions, each of which folds its bytes in order through
 * one table from its own start value. Nothing is kept between calls, so a result covers exactly
 * the bytes of one view.
 */
#include "Checksums.h"

#include <array>

namespace {

// One table per algorithm, computed at compile time: a byte per step keeps a
// fleet of thousands of terminals cheap to checksum.
constexpr std::array<quint16, 256> reflectedTable16(quint16 reflectedPoly)
{
    std::array<quint16, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        // Entry i is what eight shifts make of that byte alone, lowest bit first: with 0xA001,
        // entry 1 comes out as 0xC0C1.
        quint16 crc = quint16(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ reflectedPoly) : quint16(crc >> 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<quint16, 256> straightTable16(quint16 poly)
{
    std::array<quint16, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        // Bits leave at the top here, so the byte starts in the high half: entry 1 begins as
        // 0x0100, is 0x8000 after seven shifts and becomes 0x1021 on the eighth.
        quint16 crc = quint16(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ poly) : quint16(crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<quint32, 256> reflectedTable32(quint32 reflectedPoly)
{
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ reflectedPoly : crc >> 1;
        table[i] = crc;
    }
    return table;
}

constexpr auto kModbusTable = reflectedTable16(0xA001); // 0x8005 bit-reversed
constexpr auto kCcittTable = straightTable16(0x1021);
constexpr auto kCrc32Table = reflectedTable32(0xEDB88320); // 0x04C11DB7 bit-reversed

// The two callers differ only in the starting crc, which is also the result for empty input.
quint16 straight16(QByteArrayView bytes, quint16 crc)
{
    for (char c : bytes)
        crc = quint16((crc << 8) ^ kCcittTable[((crc >> 8) ^ quint8(c)) & 0xFF]);
    return crc;
}

} // namespace

namespace Checksums {

quint16 crc16Modbus(QByteArrayView bytes)
{
    quint16 crc = 0xFFFF;
    for (char c : bytes)
        crc = quint16((crc >> 8) ^ kModbusTable[(crc ^ quint8(c)) & 0xFF]);
    return crc;
}

quint16 crc16CcittFalse(QByteArrayView bytes)
{
    return straight16(bytes, 0xFFFF);
}

quint16 crc16Xmodem(QByteArrayView bytes)
{
    return straight16(bytes, 0x0000);
}

quint32 crc32(QByteArrayView bytes)
{
    // On empty input this start value and the closing XOR cancel out, giving 0.
    quint32 crc = 0xFFFFFFFF;
    for (char c : bytes)
        crc = (crc >> 8) ^ kCrc32Table[(crc ^ quint8(c)) & 0xFF];
    return crc ^ 0xFFFFFFFF;
}

quint8 sum8(QByteArrayView bytes)
{
    // Wrapping at 2^32 leaves the low byte right, as 256 divides it. FF and 02 add up to 0x101,
    // returned as 01.
    unsigned sum = 0;
    for (char c : bytes)
        sum += quint8(c);
    return quint8(sum);
}

quint8 xor8(QByteArrayView bytes)
{
    quint8 x = 0;
    for (char c : bytes)
        x ^= quint8(c);
    return x;
}

} // namespace Checksums
