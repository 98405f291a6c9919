// The receive pane: keys, the input method, the mouse, and drag and drop.

#include "ReceivePane.h"
#include "ReceivePaneParts.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextLayout>

using namespace receivepane;

// ---- keys, the input method, the mouse ---------------------------------------

bool ReceivePane::event(QEvent *event)
{
    // Accepting the override makes Qt send the key on as an ordinary key press instead of running
    // a window shortcut bound to it. Undo and redo are claimed too, although the pane has no
    // history, so they do not reach an undo action elsewhere while the operator is in this text.
    if (event->type() == QEvent::ShortcutOverride) {
        // The keys of a text box are the pane's while it has the focus.
        auto *key = static_cast<QKeyEvent *>(event);
        // The keypad flag is dropped so that a digit from the keypad counts as plain typing. With
        // Ctrl or Alt held, just the named keys are claimed and other shortcuts keep working.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut) ||
            key->matches(QKeySequence::Paste) || key->matches(QKeySequence::SelectAll) ||
            key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo) ||
            ((mods == Qt::NoModifier || mods == Qt::ShiftModifier) && !key->text().isEmpty() &&
             key->text().at(0).isPrint())) {
            event->accept();
            return true;
        }
    }
    // Tab has to be caught here: the base class's event() turns it into a focus change before
    // keyPressEvent could see it. A read-only pane, or one with tabChangesFocus_ set, leaves it to
    // the base class.
    if (event->type() == QEvent::KeyPress && !tabChangesFocus_ && !readOnly_) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & ~Qt::KeypadModifier)) {
            insertOperatorText(QStringLiteral("\t"));
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

// The order of the branches matters: copying and moving come first and work in a read-only pane,
// the readOnly_ branch then turns the remaining keys away, and what follows it may change the
// text. Branches that do not return end at the bottom, where the goal column is forgotten and the
// key accepted; undo and redo do just that.
void ReceivePane::keyPressEvent(QKeyEvent *event)
{
    const auto is = [event](QKeySequence::StandardKey key) { return event->matches(key); };
    const qint64 line = lineOfOffset(cursor_);
    const auto lineStart = [&] { return lines_.start(line) - text_.base(); };
    // The offset where a line ends is also where the next one starts, and it belongs to the next
    // one, so End has to stop before the break or blank. With "ab cd" wrapped after the blank, the
    // first line ends at 3, the character at 2 is a blank, and End goes to 2.
    const auto lineEnd = [&] {
        qint64 end = lines_.end(line) - text_.base();
        // Before its break, or before the blank it was wrapped after; a line
        // wrapped without a blank ends where the next one starts.
        if (end > lineStart() && (text_.at(end - 1) == QLatin1Char('\n') ||
                                  (line + 1 < lines_.count() && text_.at(end - 1).isSpace())))
            --end;
        return line + 1 < lines_.count() ? end : text_.size();
    };
    // Moves past one character as the reader sees it. With a letter at 0 and its combining mark at
    // 1, a step forward from 0 skips the mark and gives 2, and a step back from 2 passes the mark
    // and gives 0.
    const auto step = [&](qint64 from, int direction) {
        qint64 to = from + direction;
        // A pair of surrogates is one character, and so is a letter with its marks.
        if (direction > 0)
            while (to < text_.size() && (text_.at(to).isLowSurrogate() || text_.at(to).isMark()))
                ++to;
        if (direction < 0)
            while (to > 0 && (text_.at(to).isLowSurrogate() || text_.at(to).isMark()))
                --to;
        // At the ends of the text the first addition has already left it (-1, or size + 1). The
        // loops do not run then, and the clamp brings the result back.
        return std::clamp<qint64>(to, 0, text_.size());
    };
    // Goes to the start of the next word: over the rest of the current word, then over what
    // separates the two. In "ab  cd" both 0 and 2 give 4. previousWord does the reverse,
    // separators first, so 6 gives 4 and 4 gives 0.
    const auto nextWord = [&](qint64 from) {
        qint64 at = from;
        while (at < text_.size() && isWordChar(text_.at(at)))
            ++at;
        while (at < text_.size() && !isWordChar(text_.at(at)))
            ++at;
        return at;
    };
    const auto previousWord = [&](qint64 from) {
        qint64 at = from;
        while (at > 0 && !isWordChar(text_.at(at - 1)))
            --at;
        while (at > 0 && isWordChar(text_.at(at - 1)))
            --at;
        return at;
    };
    const auto vertical = [&](qint64 lines, bool keep) {
        // The column is measured on the first vertical move of a run and reused by the following
        // ones, so the caret can pass through a short line and come back to its old column on a
        // longer one.
        if (goalX_ < 0)
            goalX_ = characterRect(static_cast<int>(cursor_)).x() - kMargin;
        // The goal is kept aside and put back after the move, so that it survives whatever
        // moveCursor does to goalX_.
        const qreal goal = goalX_;
        moveCursor(moveByLines(lines), keep);
        goalX_ = goal;
    };
    const qint64 page = visibleLines();

    if (is(QKeySequence::Copy)) {
        copy();
    } else if (is(QKeySequence::Cut)) {
        cut();
    } else if (is(QKeySequence::Paste)) {
        paste();
    } else if (is(QKeySequence::SelectAll)) {
        selectAll();
    } else if (is(QKeySequence::Undo) || is(QKeySequence::Redo)) {
        // No history to go back in.
    } else if (is(QKeySequence::MoveToNextChar) || is(QKeySequence::SelectNextChar)) {
        const bool keep = is(QKeySequence::SelectNextChar);
        // Without Shift, a selection collapses to its end instead of the caret taking a step: with
        // 3 to 7 selected, Right gives 7 and Left, below, gives 3, whichever end the caret is at.
        moveCursor(!keep && hasSelection() ? selectionEnd() : step(cursor_, 1), keep);
    } else if (is(QKeySequence::MoveToPreviousChar) || is(QKeySequence::SelectPreviousChar)) {
        const bool keep = is(QKeySequence::SelectPreviousChar);
        moveCursor(!keep && hasSelection() ? selectionStart() : step(cursor_, -1), keep);
    } else if (is(QKeySequence::MoveToNextWord) || is(QKeySequence::SelectNextWord)) {
        moveCursor(nextWord(cursor_), is(QKeySequence::SelectNextWord));
    } else if (is(QKeySequence::MoveToPreviousWord) || is(QKeySequence::SelectPreviousWord)) {
        moveCursor(previousWord(cursor_), is(QKeySequence::SelectPreviousWord));
    } else if (is(QKeySequence::MoveToNextLine) || is(QKeySequence::SelectNextLine)) {
        vertical(1, is(QKeySequence::SelectNextLine));
        // Returning here skips the reset of goalX_ at the bottom, which would lose the column. The
        // event stays accepted, as key presses arrive that way.
        return;
    } else if (is(QKeySequence::MoveToPreviousLine) || is(QKeySequence::SelectPreviousLine)) {
        vertical(-1, is(QKeySequence::SelectPreviousLine));
        return;
    } else if (is(QKeySequence::MoveToNextPage) || is(QKeySequence::SelectNextPage)) {
        // View and caret go the same number of lines, so that away from the ends of the text the
        // caret keeps roughly its row on screen.
        scrollToLine(top_ + page);
        vertical(page, is(QKeySequence::SelectNextPage));
        return;
    } else if (is(QKeySequence::MoveToPreviousPage) || is(QKeySequence::SelectPreviousPage)) {
        scrollToLine(top_ - page);
        vertical(-page, is(QKeySequence::SelectPreviousPage));
        return;
    } else if (is(QKeySequence::MoveToStartOfLine) || is(QKeySequence::SelectStartOfLine) ||
               is(QKeySequence::MoveToStartOfBlock) || is(QKeySequence::SelectStartOfBlock)) {
        // The block keys share this branch, so they too go to the start of the wrapped line and
        // not of the whole paragraph. The end keys below work alike.
        moveCursor(lineStart(),
                   is(QKeySequence::SelectStartOfLine) || is(QKeySequence::SelectStartOfBlock));
    } else if (is(QKeySequence::MoveToEndOfLine) || is(QKeySequence::SelectEndOfLine) ||
               is(QKeySequence::MoveToEndOfBlock) || is(QKeySequence::SelectEndOfBlock)) {
        moveCursor(lineEnd(),
                   is(QKeySequence::SelectEndOfLine) || is(QKeySequence::SelectEndOfBlock));
    } else if (is(QKeySequence::MoveToStartOfDocument) || is(QKeySequence::SelectStartOfDocument)) {
        moveCursor(0, is(QKeySequence::SelectStartOfDocument));
    } else if (is(QKeySequence::MoveToEndOfDocument) || is(QKeySequence::SelectEndOfDocument)) {
        moveCursor(text_.size(), is(QKeySequence::SelectEndOfDocument));
    } else if (readOnly_) {
        // Ignored, the key goes on to the parent widget, which may have a use for it.
        event->ignore();
        return;
    } else if (is(QKeySequence::DeleteStartOfWord)) {
        // The deleting keys share one way: without a selection they first select what the key
        // covers, then delete the selection. An existing selection is deleted as it is, and
        // nothing beyond it.
        if (!hasSelection())
            setSelection(static_cast<int>(cursor_), static_cast<int>(previousWord(cursor_)));
        deleteSelection();
    } else if (is(QKeySequence::DeleteEndOfWord)) {
        if (!hasSelection())
            setSelection(static_cast<int>(cursor_), static_cast<int>(nextWord(cursor_)));
        deleteSelection();
    } else if (event->key() == Qt::Key_Backspace &&
               !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
        // As step() decides what goes, Backspace removes both halves of a surrogate pair, or a
        // letter together with its marks, and does not leave half a character behind.
        if (!hasSelection())
            setSelection(static_cast<int>(cursor_), static_cast<int>(step(cursor_, -1)));
        deleteSelection();
    } else if (is(QKeySequence::Delete)) {
        if (!hasSelection())
            setSelection(static_cast<int>(cursor_), static_cast<int>(step(cursor_, 1)));
        deleteSelection();
    } else if (is(QKeySequence::InsertParagraphSeparator) ||
               is(QKeySequence::InsertLineSeparator)) {
        // Enter and the line separator key insert the same character, as the text knows one kind
        // of line break.
        insertOperatorText(QStringLiteral("\n"));
    } else {
        const QString typed = event->text();
        // Ctrl with Alt is let through because Windows reports AltGr that way, and on many layouts
        // characters such as @ need it. Ctrl or Alt alone means a command, not typing.
        const Qt::KeyboardModifiers mods =
            event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        if (!typed.isEmpty() && (typed.at(0).isPrint() || typed.at(0) == QLatin1Char('\t')) &&
            (mods == Qt::NoModifier || mods == (Qt::ControlModifier | Qt::AltModifier))) {
            insertOperatorText(typed);
        } else {
            // A modifier pressed by itself has no text and ends up here. Returning keeps goalX_,
            // so pressing Shift between Down and Shift+Down does not lose the column.
            event->ignore();
            return;
        }
    }
    goalX_ = -1;
    event->accept();
}

void ReceivePane::inputMethodEvent(QInputMethodEvent *event)
{
    if (readOnly_) {
        event->ignore();
        return;
    }
    // Committed text goes in before the new composition is taken over, because one event may
    // finish a piece of text and start the next. A replacement length with an empty commit string
    // also counts: it removes text.
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        // The replacement range is relative to the caret: with the caret at 10, a start of -3 and
        // a length of 3 select 7 to 10, which the commit then replaces. A selection the operator
        // made takes precedence over that range.
        if (event->replacementLength() > 0 && !hasSelection()) {
            const qint64 from =
                std::clamp<qint64>(cursor_ + event->replacementStart(), 0, text_.size());
            setSelection(
                static_cast<int>(from),
                static_cast<int>(std::min(from + event->replacementLength(), text_.size())));
        }
        insertOperatorText(event->commitString());
    }
    // Each event carries the whole composition, so the old one is replaced and not added to; an
    // empty string ends it. Caret and formats get defaults first, since the event need not have
    // attributes for them.
    preedit_ = event->preeditString();
    preeditFormats_.clear();
    preeditCursor_ = static_cast<int>(preedit_.size());
    preeditCursorShown_ = true;
    bool formatted = false;
    for (const QInputMethodEvent::Attribute &a : event->attributes()) {
        if (a.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat format = a.value.value<QTextFormat>().toCharFormat();
            if (format.isValid()) {
                preeditFormats_.append({a.start, a.length, format});
                formatted = true;
            }
        } else if (a.type == QInputMethodEvent::Cursor) {
            preeditCursor_ = std::clamp(a.start, 0, static_cast<int>(preedit_.size()));
            // A cursor attribute of length 0 is the input method's way to ask for a hidden caret.
            preeditCursorShown_ = a.length != 0;
        }
    }
    if (!formatted && !preedit_.isEmpty()) { // not received text: underlined, as text boxes show it
        QTextCharFormat underlined;
        underlined.setFontUnderline(true);
        preeditFormats_.append({0, static_cast<int>(preedit_.size()), underlined});
    }
    // The composition is kept beside text_ and is not part of it, so a repaint is enough to show a
    // change to it.
    viewport()->update();
    event->accept();
}

// What is being composed goes in as typed, when the operator moves on by mouse.
void ReceivePane::commitPreedit()
{
    if (preedit_.isEmpty())
        return;
    // The commit may arrive at once through inputMethodEvent, which inserts the text and empties
    // preedit_. The second check keeps it from going in twice.
    QGuiApplication::inputMethod()->commit(); // the input method may commit it itself
    if (preedit_.isEmpty())
        return;
    // The composition is copied and cleared before it is inserted, so that it is not both in the
    // text and still being composed at the same time.
    const QString composed = preedit_;
    preedit_.clear();
    preeditFormats_.clear();
    insertOperatorText(composed);
    // Makes the input method drop its own copy, which it could otherwise commit later.
    QGuiApplication::inputMethod()->reset();
}

QVariant ReceivePane::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // The input method is shown the caret's wrapped line as the surrounding text, so caret and
    // anchor are counted from that line's start. For a line starting at 40, a caret at 45 is
    // reported as 5, and an anchor at 12, on an earlier line, is clamped to 0.
    const qint64 line = lineOfOffset(cursor_);
    const qint64 start = lines_.start(line) - text_.base();
    switch (query) {
    case Qt::ImEnabled:
        return !readOnly_;
    case Qt::ImCursorRectangle:
        // characterRect answers in the viewport's coordinates and the query wants the widget's.
        // They differ when there is a margin above the text.
        return characterRect(static_cast<int>(cursor_)).translated(viewport()->pos());
    case Qt::ImFont:
        return widths_.font();
    case Qt::ImCursorPosition:
        return static_cast<int>(cursor_ - start);
    case Qt::ImAnchorPosition:
        return static_cast<int>(std::clamp<qint64>(anchor_ - start, 0, lineText(line).size()));
    case Qt::ImSurroundingText:
        return lineText(line);
    case Qt::ImCurrentSelection:
        return selectedText();
    case Qt::ImHints:
        return static_cast<int>(Qt::ImhMultiLine);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void ReceivePane::mousePressEvent(QMouseEvent *event)
{
    // This comes before offsetAt: inserting the composition shifts the text, and an offset taken
    // earlier could point to the wrong character.
    commitPreedit();
    if (event->button() == Qt::MiddleButton && !readOnly_ &&
        QGuiApplication::clipboard()->supportsSelection())
        return; // pastes on release, as in a text box
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const qint64 at = offsetAt(event->position().toPoint());
    // The third click of a triple-click arrives as an ordinary press; it counts while the timer
    // from the double-click runs and the mouse has hardly moved.
    if (tripleClick_.isActive() &&
        (event->position().toPoint() - tripleClickAt_).manhattanLength() < QApplication::startDragDistance()) {
        tripleClick_.stop();
        // The search back starts before the click, so that a break right at it ends this
        // paragraph. In "ab\ncd\n" a click at 4 finds breaks at 2 and 5 and selects 3 to 6, its
        // own break included. The search forward is bounded, to keep the click quick in a very
        // long paragraph.
        const qint64 lf = at > 0 ? text_.lastIndexOf(QLatin1Char('\n'), at - 1, std::max<qint64>(at - kParagraphSearch, 0)) : -1;
        const qint64 next = text_.indexOf(QLatin1Char('\n'), at, at + kParagraphSearch);
        setSelection(static_cast<int>(lf + 1), static_cast<int>(next >= 0 ? next + 1 : std::min(at + kParagraphSearch, text_.size())));
        return;
    }
    // Both comparisons are strict, so a press at either edge of the selection starts a new one.
    // The selection is left alone for now: mouseMoveEvent may turn the press into a drag, and
    // mouseReleaseEvent otherwise puts the caret there.
    if (hasSelection() && !(event->modifiers() & Qt::ShiftModifier) && at > selectionStart() &&
        at < selectionEnd()) {
        // Pressed in the selection: a drag may take it elsewhere.
        mayDrag_ = true;
        pressedAt_ = event->position().toPoint();
        return;
    }
    selecting_ = true;
    moveCursor(at, event->modifiers() & Qt::ShiftModifier);
    goalX_ = -1;
}

void ReceivePane::mouseMoveEvent(QMouseEvent *event)
{
    if (mayDrag_ && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - pressedAt_).manhattanLength() >=
            QApplication::startDragDistance()) {
        // Cleared before the drag, which runs its own event loop and returns only when it is over;
        // later moves must not start another.
        mayDrag_ = false;
        dragSelection();
        return;
    }
    // After a double or triple click selecting_ is false, so a slight move with the button still
    // down leaves the selected word or paragraph as it is.
    if (!selecting_ || !(event->buttons() & Qt::LeftButton))
        return;
    mouseAt_ = event->position().toPoint();
    // Beyond the text area a timer scrolls along, faster the farther the
    // mouse is, as in a text box; the move itself only extends the selection.
    if (mouseAt_.y() >= 0 && mouseAt_.y() < viewport()->height())
        autoScroll_.stop();
    else if (!autoScroll_.isActive())
        autoScroll_.start(100, this);
    // Only the caret's end moves; the old pair goes to caretChanged so that it can tell what
    // changed.
    const qint64 oldCursor = cursor_;
    const qint64 oldAnchor = anchor_;
    cursor_ = std::clamp<qint64>(offsetAt(mouseAt_), 0, text_.size());
    caretChanged(oldCursor, oldAnchor);
}

// One line further while the mouse is beyond the text area, and the selection
// to where it is.
void ReceivePane::autoScroll()
{
    const int height = viewport()->height();
    // How many pixels the mouse is outside: in a viewport 100 high, y = -5 and y = 104 both give
    // 5, and y = 99, the last row, gives 0 and stops the timer.
    const int beyond = mouseAt_.y() < 0 ? -mouseAt_.y() : mouseAt_.y() - (height - 1);
    if (!selecting_ || beyond <= 0) {
        autoScroll_.stop();
        return;
    }
    // The wait shrinks with the square of the distance: up to 7 pixels give 100 ms, 35 give 4 ms,
    // and from 70 on it is 1 ms. The lower bound of 7 also rules out very long waits close to the
    // edge.
    const int delta = std::max(beyond, 7);
    autoScroll_.start(std::max(1, 4900 / (delta * delta)), this);
    scrollToLine(mouseAt_.y() < 0 ? top_ - 1 : top_ + 1);
    // After the scroll another line lies under the same point, so the caret is looked up again;
    // this extends the selection even while the mouse rests.
    const qint64 oldCursor = cursor_;
    const qint64 oldAnchor = anchor_;
    cursor_ = std::clamp<qint64>(offsetAt(mouseAt_), 0, text_.size());
    caretChanged(oldCursor, oldAnchor);
}

void ReceivePane::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton) {
        pasteSelectionClipboard(event->position().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    autoScroll_.stop();
    if (mayDrag_) { // a click in the selection, no drag
        mayDrag_ = false;
        moveCursor(offsetAt(event->position().toPoint()), false);
    }
    selecting_ = false;
    // The X11 selection is set when the mouse lets go, as text boxes set it.
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Without a selection the clipboard is left alone, so a plain click does not wipe what another
    // program put there.
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

// The middle button pastes the X11 selection where it is let go, as in a
// text box: the caret goes there, and selected text is not replaced.
void ReceivePane::pasteSelectionClipboard(const QPoint &at)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (readOnly_ || !clipboard->supportsSelection())
        return;
    const QMimeData *data = clipboard->mimeData(QClipboard::Selection);
    if (!data || !data->hasText())
        return;
    const QString text = data->text(); // read before the pane changes
    moveCursor(offsetAt(at), false);
    insertOperatorText(text);
}

void ReceivePane::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const qint64 at = offsetAt(event->position().toPoint());
    // At the end of the text there is no character to take, and the selection is empty.
    qint64 from = wordStart(at);
    qint64 to = wordEnd(at);
    if (from == to) // not in a word: the character there
        to = std::min<qint64>(at + 1, text_.size());
    setSelection(static_cast<int>(from), static_cast<int>(to));
    selecting_ = false;
    // A third click soon after, at the same place, selects the paragraph.
    tripleClick_.start(QApplication::doubleClickInterval(), this);
    tripleClickAt_ = event->position().toPoint();
}

void ReceivePane::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    caretShown_ = true;
    // The flash time covers one whole cycle, shown and hidden, so the timer runs at half of it:
    // 1000 gives 500 ms. With 0 the caret does not blink and stays shown.
    if (QApplication::cursorFlashTime() > 0)
        blink_.start(std::max(QApplication::cursorFlashTime() / 2, 100), this);
    viewport()->update();
}

void ReceivePane::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    blink_.stop();
    viewport()->update();
}

// ---- drag and drop -------------------------------------------------------------

void ReceivePane::dragEnterEvent(QDragEnterEvent *event)
{
    if (readOnly_ || !event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void ReceivePane::dragMoveEvent(QDragMoveEvent *event)
{
    if (readOnly_ || !event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void ReceivePane::dropEvent(QDropEvent *event)
{
    if (readOnly_ || !event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    const bool own = event->source() == this;
    const bool move = own && event->dropAction() == Qt::MoveAction;
    // Read by dragSelection once the drag returns, to know that the text has been dealt with here.
    droppedHere_ = own;
    dropText(offsetAt(event->position().toPoint()), event->mimeData()->text(), move);
    // The action is changed and then accepted with accept(); acceptProposedAction() would set the
    // proposed move again, and the drag would report a move.
    if (own) // the pane moved the text itself: the drag must not delete it again
        event->setDropAction(Qt::CopyAction);
    event->accept();
}

// The selection dragged out: moved where the pane is editable (the text goes
// from here when the target takes it as a move, as from a text box),
// otherwise only copied, the drag offering nothing else.
void ReceivePane::dragSelection()
{
    // Absolute offsets, because data may arrive and the front be trimmed while the drag runs;
    // plain offsets would then point to other text.
    const qint64 from = absolute(selectionStart());
    const qint64 to = absolute(selectionEnd());
    const QString dragged = selectedText();
    auto *drag = new QDrag(this);
    drag->setMimeData(mimeDataFromSelection());
    droppedHere_ = false;
    const Qt::DropAction done =
        readOnly_ ? runDrag(drag, Qt::CopyAction, Qt::CopyAction)
                  : runDrag(drag, Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    // readOnly_ is asked again, as it may have changed during the drag.
    if (done != Qt::MoveAction || droppedHere_ || readOnly_)
        return; // in the pane, the drop moved it itself
    // Data may have come and the front gone meanwhile: what is left of the
    // dragged text goes, if it is still where it was.
    const qint64 start = std::max(from, text_.base()) - text_.base();
    // Say the dragged text was 120 to 150 and the base has moved to 130: start is 0, end is 20,
    // and the last 20 dragged characters are compared. If the base has passed 150, nothing is left
    // to delete.
    const qint64 end = to - text_.base();
    if (end <= start || text_.mid(start, end) != dragged.right(end - start))
        return;
    setSelection(static_cast<int>(start), static_cast<int>(end));
    deleteSelection();
}

Qt::DropAction ReceivePane::runDrag(QDrag *drag, Qt::DropActions actions, Qt::DropAction preferred)
{
    return drag->exec(actions, preferred);
}

void ReceivePane::dropText(int offset, const QString &text, bool moveSelection)
{
    qint64 at = std::clamp<qint64>(offset, 0, text_.size());
    if (moveSelection && hasSelection()) {
        // Both edges count as well, since moving the text there would change nothing.
        if (at >= selectionStart() && at <= selectionEnd())
            return; // onto itself
        const qint64 from = selectionStart();
        const qint64 to = selectionEnd();
        deleteSelection();
        // Deleting the selection pulls what follows it forward. Moving "bc" in "abcdef" to 5
        // leaves "adef", the target becomes 3, and the result is "adebcf".
        if (at > to)
            at -= to - from;
    }
    // Collapsing the selection at the target makes this an insertion: a copy dropped on selected
    // text goes in between and replaces nothing.
    setSelection(static_cast<int>(at), static_cast<int>(at));
    insertOperatorText(text);
}
