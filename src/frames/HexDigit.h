#pragma once

#include <QChar>

// The value of one hex digit, either case; -1 for anything else. Shared by the
// template and matcher parsers, which both read hex as the operator types it.
inline int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}
