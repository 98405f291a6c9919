/*
 * Boils the behaviour of CodePage936 down to a short list of SHA-1 digests, one per block of 256
 * codes or fewer. Each block is first written out as text lines, one per code, by decoding bytes
 * or encoding UTF-16 units; digests() then hashes the blocks in a fixed order.
 */
#include "Cp936Table.h"

#include "../../src/platform/CodePage936.h"

#include <QCryptographicHash>

namespace Cp936Table {

namespace {

// Hex shows each unit exactly: "AB" gives 0041,0042.
QString units(const QString &text)
{
    QStringList hex;
    for (const QChar c : text)
        hex << QString::asprintf("%04X", c.unicode());
    return hex.join(QLatin1Char(','));
}

QString digest(const QStringList &lines)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(lines.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha1).toHex());
}

} // namespace

QStringList decodeBlock(int lead)
{
    // Block 0 holds single bytes, though its lines still begin with 00.
    QStringList lines;
    for (int second = 0; second < 256; ++second) {
        QByteArray bytes;
        if (lead == 0) {
            if (second >= 0x81 && second <= 0xFE)
                continue; // lead bytes: their blocks
        } else {
            bytes.append(static_cast<char>(lead));
        }
        bytes.append(static_cast<char>(second));
        lines << QString::asprintf("%02X%02X ", lead, second) + units(CodePage936::toText(bytes));
    }
    return lines;
}

QStringList encodeBlock(int high)
{
    QStringList lines;
    // A surrogate half alone is no character, so these blocks stay empty and digests() leaves them
    // out.
    if (high >= 0xD8 && high <= 0xDF)
        return lines;
    for (int low = 0; low < 256; ++low) {
        const char16_t unit = static_cast<char16_t>(high * 256 + low);
        const std::optional<QByteArray> bytes = CodePage936::fromTextExactly(QString(QChar(unit)));
        // A dash marks units without an exact encoding.
        lines << QString::asprintf("%04X ", unit) +
                     (bytes ? QString::fromLatin1(bytes->toHex().toUpper()) : QStringLiteral("-"));
    }
    return lines;
}

QStringList digests()
{
    QStringList lines;
    lines << QStringLiteral("decode 00 ") + digest(decodeBlock(0));
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        lines << QString::asprintf("decode %02X ", lead) + digest(decodeBlock(lead));
    for (int high = 0; high < 256; ++high) {
        if (high < 0xD8 || high > 0xDF)
            lines << QString::asprintf("encode %02X ", high) + digest(encodeBlock(high));
    }
    return lines;
}

} // namespace Cp936Table
