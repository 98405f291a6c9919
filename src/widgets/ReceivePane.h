#pragma once

#include "CharWidths.h"
#include "PaneLines.h"
#include "PaneText.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QTextLayout>

class QAccessibleEvent;
class QDrag;
class QMenu;
class QMimeData;

// The receive pane: one continuous, editable text that grows at the end,
// wrapped to the pane's width and following the end as data arrives. Its
// text is its own store (PaneText), wrapped into a table of line starts
// (PaneLines); only the lines on screen are laid out, when painted, so
// appending and trimming the front cost what they add or take away, however
// much the pane holds.
class ReceivePane : public QAbstractScrollArea
{
    Q_OBJECT
    Q_PROPERTY(bool tabChangesFocus READ tabChangesFocus WRITE setTabChangesFocus)
    Q_PROPERTY(bool readOnly READ isReadOnly WRITE setReadOnly)
public:
    explicit ReceivePane(QWidget *parent = nullptr);
    ~ReceivePane() override;

    // Appends plain text (never markup) at the end, back to back with what is
    // there. A CR at the end of one append and a LF at the start of the next
    // are one line break, whatever was done to the pane in between. '\r',
    // '\n', CR LF and the Unicode line and paragraph separators all become '\n'.
    void appendText(const QString &text);

    // The text that came so far is over (its link dropped): a LF that comes
    // next is a line break of its own.
    void endStream();

    // Removes whole paragraphs from the front (whole lines of a very long
    // paragraph), at least chars characters when the pane holds that many
    // and never the last line; answers how many went. The text in view
    // stays in view.
    int trimFront(int chars);

    // Room above the text, for a bar that is not part of it.
    void setTopMargin(int height) { setViewportMargins(0, height, 0, 0); }

    // The text, line breaks as '\n'. Offsets below count its characters.
    QString text() const { return text_.text(); }
    int characterCount() const { return static_cast<int>(text_.size()); }
    QString textBetween(int from, int to) const { return text_.mid(from, to); }
    QChar characterAt(int offset) const { return text_.at(offset); }

    // The caret and the selection's other end.
    int cursorPosition() const { return static_cast<int>(cursor_); }
    int anchorPosition() const { return static_cast<int>(anchor_); }
    bool hasSelection() const { return cursor_ != anchor_; }
    int selectionStart() const { return static_cast<int>(std::min(cursor_, anchor_)); }
    int selectionEnd() const { return static_cast<int>(std::max(cursor_, anchor_)); }
    QString selectedText() const { return text_.mid(selectionStart(), selectionEnd()); }
    // Moves the caret there, the selection's other end too unless kept.
    void setCursorPosition(int offset, bool keepAnchor = false);
    void setSelection(int anchor, int position);
    // Replaces [from, to) as if the operator typed or pasted text there.
    void replaceText(int from, int to, const QString &text);
    void ensureCursorVisible();
    // Scrolls so that [from, to) shows, leaving the caret and the selection.
    void scrollToShow(int from, int to);

    // Where a character is drawn, in the viewport's coordinates (the caret's
    // box for the end), and the character drawn at a point of the viewport
    // (the nearest caret place for onCharacter false; -1 off the text).
    QRect characterRect(int offset) const;
    int offsetAt(const QPoint &point, bool onCharacter = false) const;
    // The text of the line drawn at a point of the viewport.
    QString lineTextAt(const QPoint &point) const;

    // The lines drawn: how many, where each starts and its text (without its
    // line break), and whether some still wait to be wrapped for the width.
    int lineCount() const { return static_cast<int>(lines_.count()); }
    int lineStart(int line) const { return static_cast<int>(lines_.start(line) - text_.base()); }
    int lineOf(int offset) const { return static_cast<int>(lineOfOffset(offset)); }
    QString lineAt(int line) const { return lineText(line); }
    bool wrapPending() const { return lines_.pending(); }

    // Text dropped at an offset; moving the selection there when it is the
    // pane's own selection moved.
    void dropText(int offset, const QString &text, bool moveSelection);

    bool isReadOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly);
    bool tabChangesFocus() const { return tabChangesFocus_; }
    void setTabChangesFocus(bool changes) { tabChangesFocus_ = changes; }

    // The edit menu of a text box: undo and redo (never available: the pane
    // keeps no history), cut, copy, paste, delete, select all.
    QMenu *createStandardContextMenu();

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

public slots:
    void clear();
    void selectAll();
    void copy() const;
    void cut();
    void paste();

signals:
    // Any change but the pane's own appends and trims: the operator's edits,
    // a clear. Positions and counts are the text's characters.
    void edited(int position, int charsRemoved, int charsAdded);
    void cursorPositionChanged();
    void selectionChanged();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

    // Whether assistive technology listens, and telling it of a change: every
    // event the pane sends goes through these.
    virtual bool accessibilityListens() const;
    virtual void tellAccessibility(QAccessibleEvent *event);
    // Runs a drag of the selection out of the pane; answers what the target did.
    virtual Qt::DropAction runDrag(QDrag *drag, Qt::DropActions actions, Qt::DropAction preferred);

private:
    qint64 absolute(qint64 offset) const { return text_.base() + offset; }
    qint64 lineOfOffset(qint64 offset) const { return lines_.lineOf(absolute(offset)); }
    // A line's characters without its line break, and where they start.
    QString lineText(qint64 line, qint64 *start = nullptr) const;
    // A line laid out for drawing and hit tests (the input method's text in it).
    void layOutLine(QTextLayout &layout, qint64 line, bool withPreedit) const;
    int lineHeight() const;
    int visibleLines() const;
    QPoint lineOrigin(qint64 line) const; // in the viewport
    void updateScrollBar();
    void wrapWidthChanged();
    void wrapSlice();
    void fitView();
    void scrollToLine(qint64 line);
    qint64 maxTop() const; // the top line that shows the last
    void edit(qint64 from, qint64 to, const QString &text);
    void insertOperatorText(const QString &text);
    void deleteSelection();
    void commitPreedit();
    void pasteSelectionClipboard(const QPoint &at);
    void dragSelection();
    void autoScroll();
    void moveCursor(qint64 to, bool keepAnchor);
    qint64 moveByLines(qint64 lines) const;
    qint64 wordStart(qint64 offset) const;
    qint64 wordEnd(qint64 offset) const;
    void caretChanged(qint64 oldCursor, qint64 oldAnchor);
    QMimeData *mimeDataFromSelection() const;

    PaneText text_;
    CharWidths widths_;
    PaneLines lines_;
    qint64 top_ = 0; // the first line shown
    bool following_ = true; // the last lines are shown, and stay shown as text comes
    bool endsInCr_ = false;
    qint64 cursor_ = 0;
    qint64 anchor_ = 0;
    qreal goalX_ = -1; // where Up and Down keep the caret, -1: where it is
    QString preedit_; // what the input method is composing, drawn at the caret
    QList<QTextLayout::FormatRange> preeditFormats_;
    int preeditCursor_ = 0;
    bool preeditCursorShown_ = true;
    bool readOnly_ = false;
    bool tabChangesFocus_ = false;
    bool caretShown_ = true;
    bool selecting_ = false; // the mouse button went down in the text
    bool syncing_ = false;   // the scroll bar is being set to top_
    QPoint pressedAt_;       // where a press in the selection may start a drag
    bool mayDrag_ = false;
    bool droppedHere_ = false; // a drag of the pane's own text ended in the pane
    QPoint mouseAt_;           // where the mouse was last, while selecting
    QBasicTimer autoScroll_;   // scrolls while the mouse selects beyond the text area
    QBasicTimer blink_;
    QBasicTimer wrapping_;
    QBasicTimer tripleClick_; // runs after a double-click
    QPoint tripleClickAt_;
};
