#pragma once

#include <QByteArray>
#include <QString>

// Text as the terminal's center sees it: 8-bit code page 936 (GBK).
namespace CodePage936 {

// Characters that code page 936 cannot hold become '?'.
QByteArray fromText(const QString &text);

// Decodes complete bytes; a byte that is not a valid character becomes U+FFFD.
QString toText(const QByteArray &bytes);

} // namespace CodePage936
