#pragma once

#include <QColor>

// The platform colours the link display has always used.
inline QColor clSkyBlue()
{
    return QColor(0xA6, 0xCA, 0xF0);
}

inline QColor clSilver()
{
    return QColor(0xC0, 0xC0, 0xC0);
}

inline QColor clMaroon()
{
    return QColor(0x80, 0x00, 0x00);
}
