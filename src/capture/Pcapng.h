#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The blocks of a pcapng file (little-endian, one section, no section
// length): what a capture of one session needs and nothing more.
namespace Pcapng {

// Raw IP packets, IPv4 or IPv6 by their first nibble.
constexpr quint16 kLinkTypeRaw = 101;

QByteArray sectionHeader(const QString &application, const QStringList &comments);
// One interface whose timestamps count 10^-tsResolution seconds; no snap length.
QByteArray interfaceDescription(quint16 linkType, quint8 tsResolution);
QByteArray enhancedPacket(quint32 interface, quint64 timestamp, QByteArrayView packet,
                          const QStringList &comments);

} // namespace Pcapng
