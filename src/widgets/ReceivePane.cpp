#include "ReceivePane.h"

#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

namespace {

constexpr int kRecutChars = 64 * 1024;

} // namespace

ReceivePane::ReceivePane(QWidget *parent) : CuttingTextEdit(parent)
{
    // Hours of traffic must not pile up in an undo history.
    document()->setUndoRedoEnabled(false);
    // Any change but the pane's own (typing, pasting, clearing) leaves the last
    // line to be measured again before the next append, and is told to whoever
    // counts what the pane holds. The received text itself goes on as it
    // was: a CR still pairs with the LF after it.
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int position, int removed, int added) {
                switch (doing_) {
                case Own::Nothing:
                    tailKnown_ = false;
                    emit edited(position, removed, added);
                    break;
                case Own::Recutting:
                    emit recut(position, removed, added);
                    break;
                case Own::Appending:
                case Own::Trimming:
                    break;
                }
            });
}

void ReceivePane::appendText(const QString &text)
{
    if (text.isEmpty())
        return;
    QScrollBar *bar = verticalScrollBar();
    const bool followEnd = bar->value() >= bar->maximum();
    // Only text that starts an empty pane is all cut for this width; otherwise
    // a recut for a new width may still be due.
    if (document()->isEmpty())
        cutWidth_ = viewport()->width();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    if (!tailKnown_) {
        tail_ = placeOf(cursor);
        tailKnown_ = true;
    }
    doing_ = Own::Appending;
    tail_ = insertText(cursor, text, tail_, true, &endsInCr_);
    doing_ = Own::Nothing;
    if (followEnd)
        bar->setValue(bar->maximum());
}

void ReceivePane::endStream()
{
    endsInCr_ = false;
}

int ReceivePane::trimFront(int chars)
{
    if (chars <= 0)
        return 0;
    QTextBlock first = document()->findBlock(chars);
    if (first.isValid() && first.position() < chars)
        first = first.next();
    if (!first.isValid() || first == document()->lastBlock())
        first = document()->lastBlock();
    const int removed = first.position();
    if (removed == 0)
        return 0;
    QScrollBar *bar = verticalScrollBar();
    const bool followEnd = bar->value() >= bar->maximum();
    const int linesBefore = first.firstLineNumber();
    const int top = bar->value();
    QTextCursor cursor(document());
    cursor.setPosition(removed, QTextCursor::KeepAnchor);
    // The last line stays where it was: the next append goes on from it.
    doing_ = Own::Trimming;
    cursor.removeSelectedText();
    doing_ = Own::Nothing;
    bar->setValue(followEnd ? bar->maximum() : std::max(0, top - linesBefore));
    return removed;
}

void ReceivePane::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        tailKnown_ = false;
    CuttingTextEdit::changeEvent(event);
}

// The text area changes width with the pane and when a scroll bar comes or goes.
bool ReceivePane::viewportEvent(QEvent *event)
{
    const bool handled = CuttingTextEdit::viewportEvent(event);
    if (event->type() == QEvent::Resize && viewport()->width() != cutWidth_ &&
        !document()->isEmpty())
        QTimer::singleShot(0, this, &ReceivePane::recutTail);
    return handled;
}

// After a change of width the recent text is cut again for the new width;
// older text keeps its cuts and is simply wrapped by the pane. Every
// paragraph begins a line, so the recut may start at any of them.
void ReceivePane::recutTail()
{
    if (viewport()->width() == cutWidth_)
        return;
    QTextBlock first = document()->lastBlock();
    int chars = first.length();
    while (first.previous().isValid() && chars < kRecutChars) {
        first = first.previous();
        chars += first.length();
    }
    const int start = first.position();
    const int end = document()->characterCount() - 1;
    const QString tail = textBetween(start, end);
    QScrollBar *bar = verticalScrollBar();
    const bool followEnd = bar->value() >= bar->maximum();

    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // Text already shown: its line breaks are whole, and the pairing of the
    // received text goes on untouched.
    bool noPendingCr = false;
    doing_ = Own::Recutting;
    tail_ = insertText(cursor, tail, LinePlace(), true, &noPendingCr);
    cursor.endEditBlock();
    doing_ = Own::Nothing;
    tailKnown_ = true;
    cutWidth_ = viewport()->width();
    if (followEnd)
        bar->setValue(bar->maximum());
}
