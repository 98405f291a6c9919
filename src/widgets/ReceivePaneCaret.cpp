// The receive pane: the caret, the selection, the clipboard and the edit menu.

#include "ReceivePane.h"
#include "ReceivePaneParts.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>
#include <QMenu>
#include <QMimeData>
#include <QTextLayout>

using namespace receivepane;

// ---- the caret and the selection --------------------------------------------

void ReceivePane::setCursorPosition(int offset, bool keepAnchor)
{
    moveCursor(offset, keepAnchor);
}

// The caret goes to position, which may lie before the anchor; equal ends leave nothing selected.
// Unlike moveCursor(), this does not scroll to the caret.
void ReceivePane::setSelection(int anchor, int position)
{
    const qint64 oldCursor = cursor_;
    const qint64 oldAnchor = anchor_;
    anchor_ = std::clamp<qint64>(anchor, 0, text_.size());
    cursor_ = std::clamp<qint64>(position, 0, text_.size());
    // The column remembered for moves up and down belongs to the old caret.
    goalX_ = -1;
    caretChanged(oldCursor, oldAnchor);
}

// Leaves goalX_ alone: moves up and down need it kept, and other callers reset it themselves.
void ReceivePane::moveCursor(qint64 to, bool keepAnchor)
{
    const qint64 oldCursor = cursor_;
    const qint64 oldAnchor = anchor_;
    cursor_ = std::clamp<qint64>(to, 0, text_.size());
    if (!keepAnchor)
        anchor_ = cursor_;
    caretChanged(oldCursor, oldAnchor);
    ensureCursorVisible();
}

// Callers change cursor_ and anchor_ first and pass the values from before, which decide what is
// announced.
void ReceivePane::caretChanged(qint64 oldCursor, qint64 oldAnchor)
{
    // The blink starts over with the caret shown, so it stays visible while it moves.
    caretShown_ = true;
    if (blink_.isActive())
        blink_.start(std::max(QApplication::cursorFlashTime() / 2, 100), this);
    viewport()->update();
    if (cursor_ != oldCursor) {
        emit cursorPositionChanged();
        if (accessibilityListens()) {
            QAccessibleTextCursorEvent event(this, static_cast<int>(cursor_));
            tellAccessibility(&event);
        }
    }
    if (cursor_ != oldCursor || anchor_ != oldAnchor) {
        // A bare caret move changes both ends but selects nothing before or after, so it is not
        // announced as a selection change. Going from 3..7 to a caret at 7 is, because something
        // was selected.
        if (cursor_ != anchor_ || oldCursor != oldAnchor) {
            emit selectionChanged();
            if (accessibilityListens()) {
                QAccessibleTextSelectionEvent event(this, selectionStart(), selectionEnd());
                tellAccessibility(&event);
            }
        }
    }
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImCursorPosition |
                                               Qt::ImAnchorPosition | Qt::ImSurroundingText |
                                               Qt::ImCurrentSelection);
}

void ReceivePane::ensureCursorVisible()
{
    const qint64 line = lineOfOffset(cursor_);
    if (line < top_)
        scrollToLine(line);
    else if (line >= top_ + visibleLines())
        scrollToLine(line - visibleLines() + 1);
}

void ReceivePane::scrollToShow(int from, int to)
{
    const qint64 first = lineOfOffset(std::clamp<qint64>(from, 0, text_.size()));
    const qint64 last = lineOfOffset(std::clamp<qint64>(to, from, text_.size()));
    if (last >= top_ + visibleLines())
        scrollToLine(std::min(first, last - visibleLines() + 1));
    if (first < top_)
        scrollToLine(first);
}

void ReceivePane::selectAll()
{
    setSelection(0, static_cast<int>(text_.size()));
}

// The offset lines lines down (up when negative), at the caret's x.
qint64 ReceivePane::moveByLines(qint64 lines) const
{
    const qint64 from = lineOfOffset(cursor_);
    const qint64 line = std::clamp<qint64>(from + lines, 0, lines_.count() - 1);
    if (line == from && lines != 0)
        return lines < 0 ? 0 : text_.size();
    QTextLayout layout;
    layOutLine(layout, line, false);
    // characterRect() counts from the viewport's edge, the layout from the text's, hence the
    // margin taken off.
    const qreal x = goalX_ >= 0 ? goalX_ : characterRect(static_cast<int>(cursor_)).x() - kMargin;
    // Positions in lines_ lie text_.base() above the offsets into text_.
    const qint64 start = lines_.start(line) - text_.base();
    return start + layout.lineAt(0).xToCursor(x);
}

// A word goes on across the pane's own cuts (a long word wrapped without a
// blank), as far as a line may hold.
qint64 ReceivePane::wordStart(qint64 offset) const
{
    // The limit keeps a click in one huge run of letters from walking through the whole text.
    const qint64 limit = std::max<qint64>(offset - PaneLines::kLineChars, 0);
    qint64 at = offset;
    while (at > limit && isWordChar(text_.at(at - 1)))
        --at;
    return at;
}

qint64 ReceivePane::wordEnd(qint64 offset) const
{
    const qint64 limit = std::min<qint64>(offset + PaneLines::kLineChars, text_.size());
    qint64 at = offset;
    while (at < limit && isWordChar(text_.at(at)))
        ++at;
    return at;
}

// ---- the clipboard -------------------------------------------------------------

QMimeData *ReceivePane::mimeDataFromSelection() const
{
    // The caller owns the result; the clipboard and QDrag take it over when it is set on them.
    auto *data = new QMimeData;
    data->setText(selectedText());
    return data;
}

void ReceivePane::copy() const
{
    // With nothing selected the clipboard keeps what it had.
    if (hasSelection())
        QGuiApplication::clipboard()->setMimeData(mimeDataFromSelection());
}

void ReceivePane::cut()
{
    if (readOnly_ || !hasSelection())
        return;
    // Copying comes first, since it reads the selection that is then deleted.
    copy();
    deleteSelection();
}

void ReceivePane::paste()
{
    if (readOnly_)
        return;
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (data && data->hasText())
        insertOperatorText(data->text());
}

void ReceivePane::setReadOnly(bool readOnly)
{
    readOnly_ = readOnly;
    setAttribute(Qt::WA_InputMethodEnabled, !readOnly);
    viewport()->update();
}

QMenu *ReceivePane::createStandardContextMenu()
{
    // The pane is the parent, so a menu the caller does not delete lives as long as the pane.
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("qt_edit_menu"));
    const auto add = [&](const char *name, const char *text, QKeySequence::StandardKey key,
                         bool enabled, auto slot) {
        // Looked up in the context of Qt's own text boxes, so Qt's translations of these labels
        // serve here too.
        QString label = QCoreApplication::translate("QWidgetTextControl", text);
        const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
        // QMenu shows what follows a tab as the shortcut column. It is only a label here; the keys
        // themselves are handled in keyPressEvent().
        if (!shortcut.isEmpty() && key != QKeySequence::UnknownKey)
            label += QLatin1Char('\t') + shortcut;
        QAction *action = menu->addAction(label);
        action->setObjectName(QLatin1String(name));
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    // What is enabled is settled while the menu is built; cut() and paste() check again when they
    // are chosen.
    const bool editable = !readOnly_;
    const QMimeData *clip = QGuiApplication::clipboard()->mimeData();
    // The pane keeps no undo history.
    add("edit-undo", "&Undo", QKeySequence::Undo, false, [] {});
    add("edit-redo", "&Redo", QKeySequence::Redo, false, [] {});
    menu->addSeparator();
    add("edit-cut", "Cu&t", QKeySequence::Cut, editable && hasSelection(), [this] { cut(); });
    add("edit-copy", "&Copy", QKeySequence::Copy, hasSelection(), [this] { copy(); });
    add("edit-paste", "&Paste", QKeySequence::Paste, editable && clip && clip->hasText(),
        [this] { paste(); });
    add("edit-delete", "Delete", QKeySequence::UnknownKey, editable && hasSelection(),
        [this] { deleteSelection(); });
    menu->addSeparator();
    add("select-all", "Select All", QKeySequence::SelectAll, !text_.isEmpty(),
        [this] { selectAll(); });
    return menu;
}
