#pragma once

#include <QString>
#include <optional>

// The integer conversion the window's fields have always used: optional
// leading blanks, an optional sign, then decimal digits, or hex digits after
// "$", "x" or "0x". Anything else, a trailing blank included, does not convert.
std::optional<int> StrToInt(const QString &text);
