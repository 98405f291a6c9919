#pragma once

#include <QByteArray>
#include <QStringList>

// What the code page 936 conversion makes of every single byte, every pair of a
// lead byte and any second byte, and every character of the basic plane, as
// text lines in blocks. A block's digest stands for it in the golden table
// made on Linux; the lines show a block that differs.
namespace Cp936Table {

// "LLSS UNITS" for lead byte LL (0x81..0xFE) and every second byte SS; 0 gives
// the bytes that are characters on their own.
QStringList decodeBlock(int lead);

// "UUUU BYTES" for every character from U+HH00 to U+HHFF, BYTES "-" when code
// page 936 lacks it; HH 0xD8..0xDF (surrogates) give nothing.
QStringList encodeBlock(int high);

// "decode LL DIGEST" and "encode HH DIGEST" lines, one a block.
QStringList digests();

} // namespace Cp936Table
