#include "ReceivePaneAccessible.h"

#include "ReceivePane.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace {

// Words and sentences are looked for within this many characters either side
// of the offset: a screen reader asks about what is around the caret, and
// the pane may hold tens of millions of characters.
constexpr int kReach = 4096;
// Paragraphs' ends are looked for this many characters at a time.
constexpr int kStep = 4096;

} // namespace

ReceivePaneAccessible::ReceivePaneAccessible(ReceivePane *pane)
    : QAccessibleWidget(pane, QAccessible::EditableText)
{
}

QAccessibleInterface *ReceivePaneAccessible::create(const QString &, QObject *object)
{
    if (auto *pane = qobject_cast<ReceivePane *>(object))
        return new ReceivePaneAccessible(pane);
    return nullptr;
}

ReceivePane *ReceivePaneAccessible::pane() const
{
    return static_cast<ReceivePane *>(widget());
}

void *ReceivePaneAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (type == QAccessible::EditableTextInterface && !pane()->isReadOnly())
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State ReceivePaneAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = !pane()->isReadOnly();
    s.readOnly = pane()->isReadOnly();
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

QString ReceivePaneAccessible::text(QAccessible::Text type) const
{
    if (type == QAccessible::Value)
        return pane()->text();
    return QAccessibleWidget::text(type);
}

void ReceivePaneAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !pane()->hasSelection())
        return;
    *startOffset = pane()->selectionStart();
    *endOffset = pane()->selectionEnd();
}

int ReceivePaneAccessible::selectionCount() const
{
    return pane()->hasSelection() ? 1 : 0;
}

void ReceivePaneAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void ReceivePaneAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        pane()->setCursorPosition(pane()->cursorPosition());
}

void ReceivePaneAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        pane()->setSelection(startOffset, endOffset);
}

int ReceivePaneAccessible::cursorPosition() const
{
    return pane()->cursorPosition();
}

void ReceivePaneAccessible::setCursorPosition(int position)
{
    pane()->setCursorPosition(position);
}

QString ReceivePaneAccessible::text(int startOffset, int endOffset) const
{
    return pane()->textBetween(startOffset, endOffset);
}

int ReceivePaneAccessible::characterCount() const
{
    return pane()->characterCount();
}

// The character's box where it is drawn, in screen coordinates.
QRect ReceivePaneAccessible::characterRect(int offset) const
{
    return pane()->characterRect(offset).translated(pane()->viewport()->mapToGlobal(QPoint(0, 0)));
}

// The offset of the character drawn at a point on screen, -1 where there is none.
int ReceivePaneAccessible::offsetAtPoint(const QPoint &point) const
{
    QWidget *viewport = pane()->viewport();
    const QPoint local = viewport->mapFromGlobal(point);
    if (!viewport->rect().contains(local))
        return -1;
    return pane()->offsetAt(local, true);
}

void ReceivePaneAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    pane()->setCursorPosition(endIndex);
    pane()->setCursorPosition(startIndex);
}

// Plain text: one run without attributes.
QString ReceivePaneAccessible::attributes(int, int *startOffset, int *endOffset) const
{
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

void ReceivePaneAccessible::deleteText(int startOffset, int endOffset)
{
    replaceText(startOffset, endOffset, {});
}

void ReceivePaneAccessible::insertText(int offset, const QString &text)
{
    replaceText(offset, offset, text);
}

void ReceivePaneAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    pane()->replaceText(startOffset, endOffset, text);
}

bool ReceivePaneAccessible::pieceAt(int offset, QAccessible::TextBoundaryType type, int *start,
                                   int *end) const
{
    const ReceivePane *p = pane();
    const int count = p->characterCount();
    if (offset == -1)
        offset = count; // the end, as Qt's own text boxes take it
    if (offset < 0 || offset > count)
        return false;
    switch (type) {
    case QAccessible::CharBoundary:
        *start = *end = offset;
        if (offset < count) {
            ++*end;
            // A character beyond the basic plane is two halves, one piece.
            if (p->characterAt(offset).isHighSurrogate() && *end < count &&
                p->characterAt(*end).isLowSurrogate())
                ++*end;
            else if (p->characterAt(offset).isLowSurrogate() && offset > 0 &&
                     p->characterAt(offset - 1).isHighSurrogate())
                --*start;
        }
        return true;
    case QAccessible::LineBoundary: {
        // The line as drawn, with the line break that ends it.
        const int line = p->lineOf(offset);
        *start = p->lineStart(line);
        *end = line + 1 < p->lineCount() ? p->lineStart(line + 1) : count;
        return true;
    }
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
                                   p->textBetween(from, to));
        finder.setPosition(at - from);
        const qsizetype before = finder.isAtBoundary() ? finder.position() : finder.toPreviousBoundary();
        finder.setPosition(at - from);
        const qsizetype after = finder.toNextBoundary();
        *start = from + static_cast<int>(std::max<qsizetype>(before, 0));
        *end = after < 0 ? to : from + static_cast<int>(after);
        return true;
    }
    case QAccessible::ParagraphBoundary: {
        // From after the line break before the offset to after the next one.
        *start = 0;
        for (int upTo = offset; upTo > 0;) {
            const int from = std::max(0, upTo - kStep);
            const qsizetype i = p->textBetween(from, upTo).lastIndexOf(QLatin1Char('\n'));
            if (i >= 0) {
                *start = from + static_cast<int>(i) + 1;
                break;
            }
            upTo = from;
        }
        *end = count;
        for (int from = offset; from < count;) {
            const int to = std::min(count, from + kStep);
            const qsizetype i = p->textBetween(from, to).indexOf(QLatin1Char('\n'));
            if (i >= 0) {
                *end = from + static_cast<int>(i) + 1;
                break;
            }
            from = to;
        }
        return true;
    }
    case QAccessible::NoBoundary:
        break;
    }
    *start = 0;
    *end = count;
    return true;
}

QString ReceivePaneAccessible::piece(bool found, int start, int end, int *startOffset,
                                     int *endOffset) const
{
    if (!found) {
        *startOffset = *endOffset = -1;
        return {};
    }
    *startOffset = start;
    *endOffset = end;
    return pane()->textBetween(start, end);
}

QString ReceivePaneAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType type,
                                            int *startOffset, int *endOffset) const
{
    int start = 0, end = 0;
    const bool found = pieceAt(offset, type, &start, &end);
    return piece(found, start, end, startOffset, endOffset);
}

QString ReceivePaneAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType type,
                                                int *startOffset, int *endOffset) const
{
    int start = 0, end = 0;
    bool found = pieceAt(offset, type, &start, &end) && start > 0;
    if (found)
        found = pieceAt(start - 1, type, &start, &end);
    return piece(found, start, end, startOffset, endOffset);
}

QString ReceivePaneAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType type,
                                               int *startOffset, int *endOffset) const
{
    int start = 0, end = 0;
    bool found = pieceAt(offset, type, &start, &end) && end < characterCount();
    if (found)
        found = pieceAt(end, type, &start, &end);
    return piece(found, start, end, startOffset, endOffset);
}
