#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// The checksums terminals append to their frames. Each CRC is the catalogue
// algorithm of that name (width, polynomial, initial value, reflection and
// final XOR), so a value computed here equals the one a center computes with
// any standard implementation.
namespace Checksums {

quint16 crc16Modbus(QByteArrayView bytes);     // poly 8005 reflected, init FFFF
quint16 crc16CcittFalse(QByteArrayView bytes); // poly 1021, init FFFF
quint16 crc16Xmodem(QByteArrayView bytes);     // poly 1021, init 0000
quint32 crc32(QByteArrayView bytes);           // poly 04C11DB7 reflected, init and xorout FFFFFFFF
quint8 sum8(QByteArrayView bytes);             // the bytes added, modulo 256
quint8 xor8(QByteArrayView bytes);             // the bytes XORed together

} // namespace Checksums
