#pragma once

#include <QByteArray>

// Each byte as two uppercase hex digits followed by a blank; never fails.
QByteArray BytesToHex(const QByteArray &bytes);

// Blanks are dropped, an odd last digit becomes the high half of a byte, and
// a pair that is not two hex digits gives 00; never fails.
QByteArray HexToBytes(const QByteArray &text);
