/*
 * Answers Qt's accessibility layer by handing its questions and requests to the ReceivePane the
 * object was made for, keeping no text or caret state of its own. Qt calls create() with an object
 * and gets an adapter only for a ReceivePane; the methods then reach the widget through pane().
 * Offsets go to the pane unchanged, while positions are converted between screen and viewport
 * coordinates.
 */
#include "ReceivePaneAccessible.h"

#include "ReceivePane.h"
#include "TextPieces.h"

ReceivePaneAccessible::ReceivePaneAccessible(ReceivePane *box) : TextBoxAccessible(box)
{
}

QAccessibleInterface *ReceivePaneAccessible::create(const QString &, QObject *object)
{
    // Null for other objects lets Qt go on to its other accessibility factories.
    if (auto *pane = qobject_cast<ReceivePane *>(object))
        return new ReceivePaneAccessible(pane);
    return nullptr;
}

ReceivePane *ReceivePaneAccessible::pane() const
{
    return static_cast<ReceivePane *>(widget());
}

void ReceivePaneAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    // The pane has at most one selection, index 0; otherwise both offsets stay 0.
    if (selectionIndex != 0 || !pane()->hasSelection())
        return;
    *startOffset = pane()->selectionStart();
    *endOffset = pane()->selectionEnd();
}

int ReceivePaneAccessible::selectionCount() const
{
    return pane()->hasSelection() ? 1 : 0;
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
    // offsetAt() also accepts points above the text area and would look at lines scrolled out of
    // view.
    if (!viewport->rect().contains(local))
        return -1;
    return pane()->offsetAt(local, true);
}

void ReceivePaneAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    pane()->scrollToShow(startIndex, endIndex);
}

void ReceivePaneAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    pane()->replaceText(startOffset, endOffset, text);
}

bool ReceivePaneAccessible::isReadOnly() const
{
    return pane()->isReadOnly();
}

QString ReceivePaneAccessible::wholeText() const
{
    return pane()->text();
}

TextPieces ReceivePaneAccessible::pieces() const
{
    // The functions below hold this bare pointer, so they must not be called once the pane is
    // gone.
    const ReceivePane *p = pane();
    return TextPieces({p->characterCount(), [p](int from, int to) { return p->textBetween(from, to); },
                       [p](int offset, int *start, int *end) {
                           // A line runs up to the next one's start: with starts 0, 40 and 75,
                           // offset 45 gives 40 to 75.
                           const int line = p->lineOf(offset);
                           *start = p->lineStart(line);
                           *end = line + 1 < p->lineCount() ? p->lineStart(line + 1) : p->characterCount();
                       }});
}

