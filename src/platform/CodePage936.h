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

// Whether the two bytes are one character that shows: not the decoder's
// replacement, and not a private-use character that no font draws and no
// reader can tell from another.
bool isCharacter(unsigned char lead, unsigned char trail);

// Whether the two bytes are one code (a lead byte and a byte that may follow
// it), whether or not it is a character that shows: read as two, its trail
// byte would be taken for something it is not.
constexpr bool isPair(unsigned char lead, unsigned char trail)
{
    return lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
}

} // namespace CodePage936
