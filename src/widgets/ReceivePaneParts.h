#pragma once

// What the receive pane's parts share: its margins and how it reads text.

#include <QString>
#include <QtGlobal>

namespace receivepane {

constexpr int kMargin = 4;       // around the text, as a text box's document margin
constexpr qreal kSafety = 2;     // keeps rounding in a line's layout from clipping its end
constexpr qreal kNarrowest = 40; // narrower panes wrap as if this wide
// Characters wrapped again at once after an edit, before the window goes on;
// the rest, and a new width's, in slices of about this many milliseconds.
constexpr qint64 kEditBudget = 64 * 1024;
constexpr qint64 kSliceChars = 32 * 1024;
constexpr qint64 kSliceMs = 4;
// How far past the characters a trim must take it looks for the end of their paragraph.
constexpr qint64 kParagraphSearch = 64 * 1024;

inline bool isBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

// Line breaks of every kind as '\n'; a LF right after a CR (or first, after
// a CR that ended the text before) is the CR's second half.
inline QString breaksAsLf(const QString &text, bool afterCr)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\n') && afterCr) {
            afterCr = false;
            continue;
        }
        afterCr = c == QLatin1Char('\r');
        out += isBreak(c) ? QChar(QLatin1Char('\n')) : c;
    }
    return out;
}

inline bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c.isMark();
}

} // namespace receivepane
