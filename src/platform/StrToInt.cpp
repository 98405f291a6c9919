/*
 * Reads a whole string as a decimal or hexadecimal int in one pass from left to right: spaces,
 * sign, base prefix, digits. Any other character, even a trailing space, gives nothing.
 */
#include "StrToInt.h"

#include <limits>

namespace {

int digitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

std::optional<int> StrToInt(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i < n && (text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'))) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == QLatin1Char('0') &&
               (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    // No digits followed: "", "-" and "0x" all end here.
    if (i == n)
        return std::nullopt;
    long long value = 0;
    for (; i < n; ++i) {
        const int d = digitValue(text[i]);
        // digitValue accepts hex letters whatever the base, so d >= base is what refuses "1a" in
        // decimal.
        if (d < 0 || d >= base)
            return std::nullopt;
        value = value * base + d;
        // 2147483648 may pass because "-2147483648" needs it before the negation; stopping beyond
        // it keeps long input from overflowing value.
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    // Without a minus sign, 2147483648 is refused here.
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return std::nullopt;
    return static_cast<int>(value);
}
