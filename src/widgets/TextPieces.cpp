#include "TextPieces.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace {

// Words and sentences are looked for within this many characters either side
// of the offset: a screen reader asks about what is around the caret, and a
// pane may hold tens of millions of characters.
constexpr int kReach = 4096;
// Paragraphs' ends are looked for this many characters at a time.
constexpr int kStep = 4096;

} // namespace

bool TextPieces::pieceAt(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const
{
    const int count = source_.count;
    if (offset == -1)
        offset = count; // the end, as Qt's own text boxes take it
    if (offset < 0 || offset > count)
        return false;
    switch (type) {
    case QAccessible::CharBoundary: {
        *start = *end = offset;
        if (offset == count)
            return true;
        // A character beyond the basic plane is two halves, one piece.
        const QString around = source_.textBetween(std::max(0, offset - 1), std::min(count, offset + 2));
        const int at = offset > 0 ? 1 : 0;
        ++*end;
        if (around[at].isHighSurrogate() && at + 1 < around.size() && around[at + 1].isLowSurrogate())
            ++*end;
        else if (around[at].isLowSurrogate() && at > 0 && around[at - 1].isHighSurrogate())
            --*start;
        return true;
    }
    case QAccessible::LineBoundary:
        source_.lineAround(offset, start, end);
        return true;
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary: {
        if (count == 0) {
            *start = *end = 0;
            return true;
        }
        const int at = std::min(offset, count - 1); // the end: the last piece
        const int from = std::max(0, at - kReach);
        const int to = std::min(count, at + kReach + 1);
        QTextBoundaryFinder finder(type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                     : QTextBoundaryFinder::Sentence,
                                   source_.textBetween(from, to));
        finder.setPosition(at - from);
        const qsizetype before = finder.isAtBoundary() ? finder.position() : finder.toPreviousBoundary();
        finder.setPosition(at - from);
        const qsizetype after = finder.toNextBoundary();
        *start = from + static_cast<int>(std::max<qsizetype>(before, 0));
        *end = after < 0 ? to : from + static_cast<int>(after);
        return true;
    }
    case QAccessible::ParagraphBoundary:
        paragraphAround(offset, start, end);
        return true;
    case QAccessible::NoBoundary:
        break;
    }
    *start = 0;
    *end = count;
    return true;
}

// From after the line break before the offset to after the next one.
void TextPieces::paragraphAround(int offset, int *start, int *end) const
{
    const int count = source_.count;
    *start = 0;
    for (int upTo = offset; upTo > 0;) {
        const int from = std::max(0, upTo - kStep);
        const qsizetype i = source_.textBetween(from, upTo).lastIndexOf(QLatin1Char('\n'));
        if (i >= 0) {
            *start = from + static_cast<int>(i) + 1;
            break;
        }
        upTo = from;
    }
    *end = count;
    for (int from = offset; from < count;) {
        const int to = std::min(count, from + kStep);
        const qsizetype i = source_.textBetween(from, to).indexOf(QLatin1Char('\n'));
        if (i >= 0) {
            *end = from + static_cast<int>(i) + 1;
            break;
        }
        from = to;
    }
}

QString TextPieces::piece(bool found, int start, int end, int *startOffset, int *endOffset) const
{
    if (!found) {
        *startOffset = *endOffset = -1;
        return {};
    }
    *startOffset = start;
    *endOffset = end;
    return source_.textBetween(start, end);
}

QString TextPieces::at(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const
{
    int s = 0, e = 0;
    const bool found = pieceAt(offset, type, &s, &e);
    return piece(found, s, e, start, end);
}

QString TextPieces::before(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const
{
    int s = 0, e = 0;
    bool found = pieceAt(offset, type, &s, &e) && s > 0;
    if (found)
        found = pieceAt(s - 1, type, &s, &e);
    return piece(found, s, e, start, end);
}

QString TextPieces::after(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const
{
    int s = 0, e = 0;
    bool found = pieceAt(offset, type, &s, &e) && e < source_.count;
    if (found)
        found = pieceAt(e, type, &s, &e);
    return piece(found, s, e, start, end);
}
