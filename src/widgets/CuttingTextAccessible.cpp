/*
 * Presents the edit's text to assistive tools as if its cuts did not exist. Offsets coming in pass
 * through positionOf() to become document positions, and positions going out pass through
 * offsetOf(); mixing the two would shift every result after the first cut character. Caret and
 * selection are changed on a copy of the edit's cursor, which takes effect only when
 * setTextCursor() hands it back.
 */
#include "CuttingTextAccessible.h"

#include "CuttingTextEdit.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

CuttingTextAccessible::CuttingTextAccessible(CuttingTextEdit *box) : TextBoxAccessible(box)
{
}

QAccessibleInterface *CuttingTextAccessible::create(const QString &, QObject *object)
{
    if (auto *edit = qobject_cast<CuttingTextEdit *>(object))
        return new CuttingTextAccessible(edit);
    // A null result tells Qt that this factory doesn't serve the object, so that others can be
    // tried.
    return nullptr;
}

// The constructor accepts nothing but a CuttingTextEdit, which is what makes the unchecked cast
// correct.
CuttingTextEdit *CuttingTextAccessible::edit() const
{
    return static_cast<CuttingTextEdit *>(widget());
}

void CuttingTextAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    // The outputs are already zeroed, so an unknown index or a missing selection reports an empty
    // range. The edit has at most one selection, index 0.
    const QTextCursor cursor = edit()->textCursor();
    if (selectionIndex != 0 || !cursor.hasSelection())
        return;
    *startOffset = edit()->offsetOf(cursor.selectionStart());
    *endOffset = edit()->offsetOf(cursor.selectionEnd());
}

int CuttingTextAccessible::selectionCount() const
{
    return edit()->textCursor().hasSelection() ? 1 : 0;
}

void CuttingTextAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex != 0)
        return;
    QTextCursor cursor = edit()->textCursor();
    cursor.clearSelection();
    edit()->setTextCursor(cursor);
}

void CuttingTextAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    QTextCursor cursor = edit()->textCursor();
    // The start becomes the anchor and the end the caret, so an end before the start selects
    // backwards.
    cursor.setPosition(edit()->positionOf(startOffset));
    cursor.setPosition(edit()->positionOf(endOffset), QTextCursor::KeepAnchor);
    edit()->setTextCursor(cursor);
}

int CuttingTextAccessible::cursorPosition() const
{
    return edit()->offsetOf(edit()->textCursor().position());
}

void CuttingTextAccessible::setCursorPosition(int position)
{
    QTextCursor cursor = edit()->textCursor();
    cursor.setPosition(edit()->positionOf(position));
    edit()->setTextCursor(cursor);
}

QString CuttingTextAccessible::text(int startOffset, int endOffset) const
{
    if (endOffset <= startOffset)
        return {};
    // With "abcd", a cut character and "efgh" in one paragraph, offsets 2 to 6 become positions 2
    // to 7, and textBetween() drops the cut to give "cdef".
    return edit()->textBetween(edit()->positionOf(startOffset), edit()->positionOf(endOffset));
}

int CuttingTextAccessible::characterCount() const
{
    // Qt counts the final paragraph's separator too; one less is the last cursor position, whose
    // offset is the text's length.
    return edit()->offsetOf(edit()->document()->characterCount() - 1);
}

// The character's box where it is drawn, in screen coordinates.
QRect CuttingTextAccessible::characterRect(int offset) const
{
    QTextDocument *doc = edit()->document();
    const int position = edit()->positionOf(offset);
    // Separate cursors are used for measuring, so the operator's caret stays where it is.
    QTextCursor cursor(doc);
    cursor.setPosition(position);
    QRect box = edit()->cursorRect(cursor);
    int width = 0;
    if (position < doc->characterCount() - 1) {
        QTextCursor next(doc);
        next.setPosition(position + 1);
        const QRect after = edit()->cursorRect(next);
        // The next position may lie on another drawn line, where the difference of the left edges
        // means nothing; the font's advance is used instead.
        if (after.top() == box.top())
            width = after.left() - box.left();
        else
            width = edit()->fontMetrics().horizontalAdvance(doc->characterAt(position));
    }
    // The end of the text and characters without width still get a box one pixel wide.
    box.setWidth(std::max(width, 1));
    return box.translated(edit()->viewport()->mapToGlobal(QPoint(0, 0)));
}

// The offset of the character drawn at a point on screen, -1 where there is none.
int CuttingTextAccessible::offsetAtPoint(const QPoint &point) const
{
    QWidget *viewport = edit()->viewport();
    const QPoint local = viewport->mapFromGlobal(point);
    if (!viewport->rect().contains(local))
        return -1;
    // cursorForPosition() returns the nearest position even for a point below the text, so the
    // lines are checked against the point's height below.
    const QTextBlock block = edit()->cursorForPosition(local).block();
    const QRectF area = edit()->blockBoundingGeometry(block).translated(edit()->contentOffset());
    const QTextLayout *layout = block.layout();
    if (!layout)
        return -1;
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const QRectF lineArea = line.rect().translated(area.topLeft());
        if (local.y() >= lineArea.top() && local.y() < lineArea.bottom()) {
            const int inBlock =
                line.xToCursor(local.x() - area.left(), QTextLine::CursorOnCharacter);
            return edit()->offsetOf(block.position() + inBlock);
        }
    }
    return -1;
}

void CuttingTextAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // The end is scrolled to first and the start last, so the start stays visible if both do not
    // fit. The caret is left at the start and any selection is dropped.
    QTextCursor cursor = edit()->textCursor();
    cursor.setPosition(edit()->positionOf(endIndex));
    edit()->setTextCursor(cursor);
    edit()->ensureCursorVisible();
    cursor.setPosition(edit()->positionOf(startIndex));
    edit()->setTextCursor(cursor);
    edit()->ensureCursorVisible();
}

void CuttingTextAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    // The edit translates these offsets itself; converting them here as well would count the cuts
    // twice.
    edit()->replaceText(startOffset, endOffset, text);
}

bool CuttingTextAccessible::isReadOnly() const
{
    return edit()->isReadOnly();
}

// toPlainText() would show the cuts as line breaks, so the edit's own text() is used.
QString CuttingTextAccessible::wholeText() const
{
    return edit()->text();
}

// The line as drawn around an offset: a line of its paragraph's layout, to
// the next line's start (the next paragraph's where it is the last).
TextPieces CuttingTextAccessible::pieces() const
{
    const CuttingTextEdit *e = edit();
    const auto lineAround = [e](int offset, int *start, int *end) {
        const QTextDocument *doc = e->document();
        const int position = e->positionOf(offset);
        const QTextBlock block = doc->findBlock(position);
        const QTextBlock next = block.next();
        // The end includes a real line break but no cut: after "abc" the next paragraph's position
        // is 4, which is offset 4 after a real break and 3 after a cut.
        const int blockEnd = e->offsetOf(next.isValid() ? next.position() : doc->characterCount() - 1);
        const QTextLayout *layout = block.layout();
        const QTextLine line = layout ? layout->lineForTextPosition(position - block.position()) : QTextLine();
        if (!line.isValid()) { // not laid out yet: its paragraph
            *start = e->offsetOf(block.position());
            *end = blockEnd;
            return;
        }
        *start = e->offsetOf(block.position() + line.textStart());
        *end = line.lineNumber() + 1 < layout->lineCount()
                   ? e->offsetOf(block.position() + layout->lineAt(line.lineNumber() + 1).textStart())
                   : blockEnd;
    };
    // The count is taken now, while the text function reads through this object when called and so
    // must not outlive it.
    return TextPieces({characterCount(), [this](int from, int to) { return text(from, to); }, lineAround});
}

