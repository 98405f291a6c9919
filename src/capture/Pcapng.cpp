/*
 * Builds the byte blocks of a capture, each returned whole for the caller to write out in order.
 * The public functions fill a body with little-endian fields and padded options, then block()
 * wraps it with its type and length. Nothing is kept between calls, so the order is the caller's:
 * section header, interface, then packets that name the interface by number.
 */
#include "Pcapng.h"

#include <QtEndian>

namespace {

constexpr quint32 kSectionHeader = 0x0A0D0D0A;
constexpr quint32 kInterfaceDescription = 0x00000001;
constexpr quint32 kEnhancedPacket = 0x00000006;
constexpr quint16 kEndOfOptions = 0;
constexpr quint16 kComment = 1;
constexpr quint16 kShbUserApplication = 4;
constexpr quint16 kIfTsResolution = 9;

void put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// Counts from the start of the buffer, so it aligns a field only if all before it is already a
// multiple of four: 5 bytes grow to 8, 8 stay 8.
void pad(QByteArray &out)
{
    while (out.size() % 4)
        out.append('\0');
}

void option(QByteArray &out, quint16 code, QByteArrayView value)
{
    put16(out, code);
    // The length leaves out the padding: a 1-byte value is stored as length 1, the byte, then
    // three zeros.
    put16(out, static_cast<quint16>(value.size()));
    out.append(value.data(), value.size());
    pad(out);
}

void comments(QByteArray &out, const QStringList &texts)
{
    for (const QString &text : texts) {
        // An option holds at most 65535 bytes; a longer comment is cut at a character.
        QByteArray utf8 = text.toUtf8();
        if (utf8.size() > 65535) {
            // Steps back while the first byte cut off continues a UTF-8 character, so no character
            // is split.
            qsizetype end = 65535;
            while (end > 0 && (static_cast<quint8>(utf8[end]) & 0xC0) == 0x80)
                --end;
            utf8.truncate(end);
        }
        option(out, kComment, utf8);
    }
}

// Type, total length, the body, the total length again.
QByteArray block(quint32 type, const QByteArray &body)
{
    QByteArray out;
    // 12 is the type plus both lengths, 4 bytes each.
    const auto total = static_cast<quint32>(body.size() + 12);
    out.reserve(total);
    put32(out, type);
    put32(out, total);
    out += body;
    put32(out, total);
    return out;
}

} // namespace

namespace Pcapng {

QByteArray sectionHeader(const QString &application, const QStringList &texts)
{
    QByteArray body;
    put32(body, 0x1A2B3C4D); // byte-order magic
    put16(body, 1);
    put16(body, 0);
    put32(body, 0xFFFFFFFF); // section length: not given
    put32(body, 0xFFFFFFFF);
    comments(body, texts);
    option(body, kShbUserApplication, application.toUtf8());
    put32(body, kEndOfOptions);
    return block(kSectionHeader, body);
}

QByteArray interfaceDescription(quint16 linkType, quint8 tsResolution)
{
    QByteArray body;
    put16(body, linkType);
    put16(body, 0);
    put32(body, 0); // no snap length
    const char resolution = static_cast<char>(tsResolution);
    option(body, kIfTsResolution, QByteArrayView(&resolution, 1));
    put32(body, kEndOfOptions);
    return block(kInterfaceDescription, body);
}

QByteArray enhancedPacket(quint32 interface, quint64 timestamp, QByteArrayView packet,
                          const QStringList &texts)
{
    QByteArray body;
    body.reserve(packet.size() + 32);
    put32(body, interface);
    // The high half goes first, though each half is little-endian.
    put32(body, static_cast<quint32>(timestamp >> 32));
    put32(body, static_cast<quint32>(timestamp));
    // Captured and original length are equal, as no packet is cut; padding is not counted.
    put32(body, static_cast<quint32>(packet.size()));
    put32(body, static_cast<quint32>(packet.size()));
    body.append(packet.data(), packet.size());
    pad(body);
    if (!texts.isEmpty()) {
        comments(body, texts);
        put32(body, kEndOfOptions);
    }
    return block(kEnhancedPacket, body);
}

} // namespace Pcapng
