#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Text as the terminal's center sees it: 8-bit code page 936 (GBK).
namespace CodePage936 {

// Characters that code page 936 cannot hold become '?'.
QByteArray fromText(const QString &text);

// The bytes of text, or nothing when code page 936 cannot hold all of it.
std::optional<QByteArray> fromTextExactly(const QString &text);

// Decodes complete bytes; a byte that is not a valid character becomes U+FFFD.
QString toText(const QByteArray &bytes);

} // namespace CodePage936
