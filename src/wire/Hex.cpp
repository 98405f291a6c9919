/*
 * Converts bytes to spaced hex text and back; malformed text still yields bytes instead of an
 * error.
 */
#include "Hex.h"

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QByteArray BytesToHex(const QByteArray &bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QByteArray hex(bytes.size() * 3, ' ');
    char *out = hex.data();
    for (const char c : bytes) {
        // Unsigned, so that b >> 4 stays within 0 to 15; a negative char would index before
        // kDigits.
        const auto b = static_cast<unsigned char>(c);
        *out++ = kDigits[b >> 4];
        *out++ = kDigits[b & 0x0F];
        ++out; // the blank is already there
    }
    return hex;
}

QByteArray HexToBytes(const QByteArray &text)
{
    QByteArray digits;
    digits.reserve(text.size() + 1);
    for (const char c : text) {
        // Only the blank is dropped: a line break counts as a digit and shifts the pairs after it.
        if (c != ' ')
            digits.append(c);
    }
    // "ABC" becomes "ABC0" and gives AB C0. The even count also keeps digits[i + 1] below in
    // range.
    if (digits.size() % 2 != 0)
        digits.append('0');
    QByteArray bytes;
    bytes.reserve(digits.size() / 2);
    for (qsizetype i = 0; i < digits.size(); i += 2) {
        const int high = hexValue(digits[i]);
        const int low = hexValue(digits[i + 1]);
        bytes.append(high < 0 || low < 0 ? '\0' : static_cast<char>(high * 16 + low));
    }
    return bytes;
}
