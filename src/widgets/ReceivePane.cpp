#include "ReceivePane.h"

#include "ReceivePaneAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QtMath>

namespace {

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

bool isBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

// Line breaks of every kind as '\n'; a LF right after a CR (or first, after
// a CR that ended the text before) is the CR's second half.
QString breaksAsLf(const QString &text, bool afterCr)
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

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c.isMark();
}

} // namespace

ReceivePane::ReceivePane(QWidget *parent)
    : QAbstractScrollArea(parent), widths_(font()), lines_(text_, widths_)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(1);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    wrapWidthChanged();
    // Screen readers and automation read the text from the store.
    static const bool accessible = [] {
        QAccessible::installFactory(&ReceivePaneAccessible::create);
        return true;
    }();
    Q_UNUSED(accessible);
}

ReceivePane::~ReceivePane() = default;

bool ReceivePane::accessibilityListens() const
{
    return QAccessible::isActive();
}

void ReceivePane::tellAccessibility(QAccessibleEvent *event)
{
    QAccessible::updateAccessibility(event);
}

// ---- the text --------------------------------------------------------------

void ReceivePane::appendText(const QString &text)
{
    if (text.isEmpty())
        return;
    const QString shown = breaksAsLf(text, endsInCr_);
    endsInCr_ = text.back() == QLatin1Char('\r');
    if (shown.isEmpty())
        return;
    const qint64 at = text_.size();
    text_.append(shown);
    lines_.appended();
    updateScrollBar();
    if (following_)
        scrollToLine(lines_.count());
    else
        fitView();
    viewport()->update();
    if (accessibilityListens()) {
        QAccessibleTextInsertEvent inserted(this, static_cast<int>(at), shown);
        tellAccessibility(&inserted);
    }
    // A caret (and a selection's end) at the end stays at the end, as in a
    // text box where text goes in before it.
    if (cursor_ == at || anchor_ == at) {
        const qint64 oldCursor = cursor_;
        const qint64 oldAnchor = anchor_;
        if (cursor_ == at)
            cursor_ = text_.size();
        if (anchor_ == at)
            anchor_ = text_.size();
        caretChanged(oldCursor, oldAnchor);
    }
}

void ReceivePane::endStream()
{
    endsInCr_ = false;
}

int ReceivePane::trimFront(int chars)
{
    if (chars <= 0 || text_.isEmpty())
        return 0;
    // Whole paragraphs when one ends soon after chars; otherwise (a long
    // text without line breaks, such as hex) whole lines: the first line
    // starting at or after chars. Never the last line.
    const qint64 wanted = std::min<qint64>(chars, text_.size());
    const qint64 lf = text_.indexOf(QLatin1Char('\n'), wanted - 1, wanted - 1 + kParagraphSearch);
    qint64 line = lineOfOffset(lf >= 0 ? lf + 1 : wanted);
    if (lf < 0 && lines_.start(line) < absolute(wanted))
        ++line;
    line = std::min(line, lines_.count() - 1);
    const qint64 removed = lines_.start(line) - text_.base();
    if (removed <= 0)
        return 0;
    const qint64 topStart = lines_.start(std::min(top_, lines_.count() - 1));
    // Told to assistive technology as the deletion it is, before it goes.
    if (accessibilityListens()) {
        QAccessibleTextRemoveEvent event(this, 0, text_.mid(0, removed));
        tellAccessibility(&event);
    }
    text_.removeFront(removed);
    lines_.trimmed();
    const qint64 oldCursor = cursor_;
    const qint64 oldAnchor = anchor_;
    cursor_ = std::max<qint64>(cursor_ - removed, 0);
    anchor_ = std::max<qint64>(anchor_ - removed, 0);
    // The line at the top stays there, when it is still in the pane.
    top_ = lines_.lineOf(std::max(topStart, text_.base()));
    updateScrollBar();
    if (following_)
        scrollToLine(lines_.count());
    viewport()->update();
    caretChanged(oldCursor, oldAnchor);
    return static_cast<int>(removed);
}

void ReceivePane::clear()
{
    const qint64 removed = text_.size();
    const QString gone = accessibilityListens() ? text_.text() : QString();
    text_.clear();
    lines_.cleared();
    cursor_ = anchor_ = 0;
    preedit_.clear();
    preeditFormats_.clear();
    top_ = 0;
    following_ = true;
    updateScrollBar();
    viewport()->update();
    if (removed > 0) {
        emit edited(0, static_cast<int>(removed), 0);
        if (accessibilityListens()) {
            QAccessibleTextRemoveEvent event(this, 0, gone);
            tellAccessibility(&event);
        }
    }
}

// An operator's change: [from, to) became text.
void ReceivePane::edit(qint64 from, qint64 to, const QString &text)
{
    from = std::clamp<qint64>(from, 0, text_.size());
    to = std::clamp<qint64>(to, from, text_.size());
    if (from == to && text.isEmpty())
        return;
    const QString removed = accessibilityListens() ? text_.mid(from, to) : QString();
    const qint64 topStart = lines_.start(std::min(top_, lines_.count() - 1));
    text_.replace(from, to, text);
    lines_.replaced(absolute(from), absolute(to), text.size());
    lines_.wrapSome(kEditBudget);
    if (lines_.pending() && !wrapping_.isActive())
        wrapping_.start(0, this);
    const qint64 delta = text.size() - (to - from);
    const qint64 shifted = topStart >= absolute(to)    ? topStart + delta
                           : topStart > absolute(from) ? absolute(from)
                                                       : topStart;
    top_ = lines_.lineOf(shifted);
    updateScrollBar();
    if (following_)
        scrollToLine(lines_.count());
    fitView();
    viewport()->update();
    emit edited(static_cast<int>(from), static_cast<int>(to - from), static_cast<int>(text.size()));
    if (accessibilityListens()) {
        QAccessibleTextUpdateEvent event(this, static_cast<int>(from), removed, text);
        tellAccessibility(&event);
    }
}

void ReceivePane::replaceText(int from, int to, const QString &text)
{
    setSelection(from, to);
    insertOperatorText(text);
}

void ReceivePane::insertOperatorText(const QString &text)
{
    if (readOnly_)
        return;
    const QString shown = breaksAsLf(text, false);
    const qint64 from = selectionStart();
    const qint64 oldCursor = cursor_;
    const qint64 oldAnchor = anchor_;
    edit(from, selectionEnd(), shown);
    cursor_ = anchor_ = from + shown.size();
    goalX_ = -1;
    caretChanged(oldCursor, oldAnchor);
    ensureCursorVisible();
}

void ReceivePane::deleteSelection()
{
    if (hasSelection())
        insertOperatorText({});
}

// ---- lines on screen ---------------------------------------------------------

QString ReceivePane::lineText(qint64 line, qint64 *start) const
{
    const qint64 from = lines_.start(line) - text_.base();
    qint64 to = lines_.end(line) - text_.base();
    if (to > from && text_.at(to - 1) == QLatin1Char('\n'))
        --to;
    if (start)
        *start = from;
    return text_.mid(from, to);
}

void ReceivePane::layOutLine(QTextLayout &layout, qint64 line, bool withPreedit) const
{
    qint64 start = 0;
    layout.setText(lineText(line, &start));
    layout.setFont(widths_.font());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(widths_.tabStop());
    if (withPreedit && !preedit_.isEmpty() && lineOfOffset(cursor_) == line) {
        // The text being composed, in the input method's formats; it wraps
        // onto lines of its own rather than run past the edge.
        const int at = static_cast<int>(cursor_ - start);
        layout.setPreeditArea(at, preedit_);
        QList<QTextLayout::FormatRange> formats = preeditFormats_;
        for (QTextLayout::FormatRange &f : formats)
            f.start += at;
        layout.setFormats(formats);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    }
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    for (int y = 0;; y += lineHeight()) {
        QTextLine l = layout.createLine();
        if (!l.isValid())
            break;
        l.setLineWidth(std::max<qreal>(lines_.width(), 1));
        l.setPosition(QPointF(0, y));
    }
    layout.endLayout();
}

int ReceivePane::lineHeight() const
{
    return std::max(1, qCeil(QFontMetricsF(widths_.font()).height()));
}

int ReceivePane::visibleLines() const
{
    return std::max(1, (viewport()->height() - kMargin) / lineHeight());
}

QPoint ReceivePane::lineOrigin(qint64 line) const
{
    return QPoint(kMargin, kMargin + static_cast<int>((line - top_) * lineHeight()));
}

void ReceivePane::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const int height = viewport()->height();
    const qint64 selFrom = selectionStart();
    const qint64 selTo = selectionEnd();
    const qint64 caretLine = lineOfOffset(cursor_);
    QTextCharFormat selected;
    selected.setBackground(
        palette().brush(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight));
    selected.setForeground(palette().brush(hasFocus() ? QPalette::Active : QPalette::Inactive,
                                           QPalette::HighlightedText));
    painter.setPen(palette().color(QPalette::Text));
    int below = 0; // the extra lines a composition took
    for (qint64 line = top_; line < lines_.count(); ++line) {
        const QPoint origin = lineOrigin(line) + QPoint(0, below);
        if (origin.y() >= height)
            break;
        QTextLayout layout;
        layOutLine(layout, line, true);
        const qint64 start = lines_.start(line) - text_.base();
        const qint64 end = start + layout.text().size();
        // Offsets of the text as offsets of the layout, where the composition comes first.
        const int composing = layout.preeditAreaPosition();
        const int composed = composing >= 0 ? static_cast<int>(layout.preeditAreaText().size()) : 0;
        // An end where the composition is stays before it; a start goes after it.
        const auto inLayout = [&](qint64 offset, bool isEnd = false) {
            const int at = static_cast<int>(offset - start);
            return composing >= 0 && (isEnd ? at > composing : at >= composing) ? at + composed : at;
        };
        QList<QTextLayout::FormatRange> selections;
        if (selFrom < selTo && selFrom <= end && selTo > start) {
            QTextLayout::FormatRange range;
            range.start = inLayout(std::max(selFrom, start));
            range.length = inLayout(std::min(selTo, end), true) - range.start;
            if (selTo > end && selFrom <= end && line + 1 < lines_.count() &&
                text_.at(end) == QLatin1Char('\n'))
                ++range.length; // a selected line break shows, as on an empty line
            range.format = selected;
            selections << range;
        }
        layout.draw(&painter, origin, selections);
        if (line == caretLine && hasFocus() && caretShown_ && !readOnly_ &&
            (composing < 0 || preeditCursorShown_))
            layout.drawCursor(&painter, origin,
                              composing >= 0 ? composing + preeditCursor_ : inLayout(cursor_), 1);
        below += (layout.lineCount() - 1) * lineHeight();
    }
}

QRect ReceivePane::characterRect(int offset) const
{
    const qint64 at = std::clamp<qint64>(offset, 0, text_.size());
    const qint64 line = lineOfOffset(at);
    QTextLayout layout;
    layOutLine(layout, line, false);
    const qint64 start = lines_.start(line) - text_.base();
    const int pos = static_cast<int>(at - start);
    const QTextLine l = layout.lineAt(0);
    const qreal x = l.cursorToX(pos);
    qreal width = 1;
    if (pos < layout.text().size())
        width = l.cursorToX(pos + 1) - x;
    const QPoint origin = lineOrigin(line);
    return QRect(origin.x() + qFloor(x), origin.y(), std::max(1, qRound(width)), lineHeight());
}

int ReceivePane::offsetAt(const QPoint &point, bool onCharacter) const
{
    // The margin above the first line belongs to it; above the text area
    // (a drag going up) are the lines before.
    qint64 line = top_ + std::max(point.y() - kMargin, 0) / lineHeight();
    if (point.y() < 0)
        line = top_ - 1 + point.y() / lineHeight();
    if (onCharacter && (line < 0 || line >= lines_.count()))
        return -1;
    line = std::clamp<qint64>(line, 0, lines_.count() - 1);
    QTextLayout layout;
    layOutLine(layout, line, false);
    const qint64 start = lines_.start(line) - text_.base();
    const QTextLine l = layout.lineAt(0);
    const qreal x = point.x() - kMargin;
    if (onCharacter && (x < 0 || x >= l.naturalTextWidth()))
        return -1;
    const int pos = l.xToCursor(x, onCharacter ? QTextLine::CursorOnCharacter
                                               : QTextLine::CursorBetweenCharacters);
    return static_cast<int>(start + pos);
}

QString ReceivePane::lineTextAt(const QPoint &point) const
{
    const qint64 line = std::clamp<qint64>(top_ + std::max(point.y() - kMargin, 0) / lineHeight(),
                                           0, lines_.count() - 1);
    return lineText(line);
}

// ---- scrolling and wrapping --------------------------------------------------

qint64 ReceivePane::maxTop() const
{
    return std::max<qint64>(0, lines_.count() - visibleLines());
}

void ReceivePane::updateScrollBar()
{
    QScrollBar *bar = verticalScrollBar();
    const qint64 last = maxTop();
    top_ = std::clamp<qint64>(top_, 0, last);
    syncing_ = true;
    bar->setRange(0, static_cast<int>(std::min<qint64>(last, INT_MAX)));
    bar->setPageStep(visibleLines());
    bar->setValue(static_cast<int>(top_));
    syncing_ = false;
}

// The operator's (or the keys') choice of what to show: the newest lines
// are followed from then on when it shows them.
void ReceivePane::scrollToLine(qint64 line)
{
    top_ = line;
    updateScrollBar();
    following_ = top_ >= maxTop();
    fitView();
    viewport()->update();
}

// While the text waits to be wrapped again, the lines in view and a screen
// around them are made to fit first, so that what is drawn always fits.
void ReceivePane::fitView()
{
    const qint64 page = visibleLines();
    const qint64 topStart = lines_.start(std::min(top_, lines_.count() - 1));
    // A few rounds at most: fitting changes how many lines the view's text takes.
    for (int round = 0; round < 4 && lines_.pending(); ++round) {
        const qint64 first = std::max<qint64>(top_ - page, 0);
        const qint64 last = std::min(top_ + 2 * page, lines_.count());
        qint64 unfit = first;
        while (unfit < last && lines_.fits(unfit))
            ++unfit;
        if (unfit == last)
            return;
        lines_.fitLines(unfit, last);
        top_ = following_ ? lines_.count() : lines_.lineOf(topStart);
        updateScrollBar();
    }
}

void ReceivePane::scrollContentsBy(int, int)
{
    if (syncing_)
        return;
    top_ = verticalScrollBar()->value();
    following_ = top_ >= maxTop();
    fitView();
    viewport()->update();
}

void ReceivePane::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    wrapWidthChanged();
}

void ReceivePane::wrapWidthChanged()
{
    const qreal width = std::max<qreal>(viewport()->width() - 2 * kMargin - kSafety, kNarrowest);
    if (width != lines_.width()) {
        lines_.setWidth(width);
        // What is in view first; the rest in slices, the first of them next.
        if (lines_.pending() && !wrapping_.isActive())
            wrapping_.start(0, this);
    }
    updateScrollBar();
    if (following_)
        top_ = lines_.count();
    updateScrollBar();
    fitView();
    viewport()->update();
}

// Some of the text waiting to be wrapped again; the line at the top stays there.
void ReceivePane::wrapSlice()
{
    const qint64 topStart = lines_.start(std::min(top_, lines_.count() - 1));
    QElapsedTimer clock;
    clock.start();
    bool more = true;
    while (more && clock.elapsed() < kSliceMs)
        more = lines_.wrapSome(kSliceChars);
    top_ = following_ ? lines_.count() : lines_.lineOf(topStart);
    updateScrollBar();
    fitView();
    if (more && !wrapping_.isActive())
        wrapping_.start(0, this);
    else if (!more)
        wrapping_.stop();
    viewport()->update();
}

void ReceivePane::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == wrapping_.timerId()) {
        wrapSlice();
    } else if (event->timerId() == blink_.timerId()) {
        caretShown_ = !caretShown_;
        viewport()->update();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

void ReceivePane::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        widths_.setFont(font());
        lines_.widthsChanged();
        if (!wrapping_.isActive())
            wrapping_.start(0, this);
        updateScrollBar();
        fitView();
        viewport()->update();
    }
}

// ---- the caret and the selection --------------------------------------------

void ReceivePane::setCursorPosition(int offset, bool keepAnchor)
{
    moveCursor(offset, keepAnchor);
}

void ReceivePane::setSelection(int anchor, int position)
{
    const qint64 oldCursor = cursor_;
    const qint64 oldAnchor = anchor_;
    anchor_ = std::clamp<qint64>(anchor, 0, text_.size());
    cursor_ = std::clamp<qint64>(position, 0, text_.size());
    goalX_ = -1;
    caretChanged(oldCursor, oldAnchor);
}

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

void ReceivePane::caretChanged(qint64 oldCursor, qint64 oldAnchor)
{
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
    const qreal x = goalX_ >= 0 ? goalX_ : characterRect(static_cast<int>(cursor_)).x() - kMargin;
    const qint64 start = lines_.start(line) - text_.base();
    return start + layout.lineAt(0).xToCursor(x);
}

qint64 ReceivePane::wordStart(qint64 offset) const
{
    const qint64 line = lineOfOffset(offset);
    const qint64 lineStart = lines_.start(line) - text_.base();
    qint64 at = offset;
    while (at > lineStart && isWordChar(text_.at(at - 1)))
        --at;
    return at;
}

qint64 ReceivePane::wordEnd(qint64 offset) const
{
    const qint64 line = lineOfOffset(offset);
    const qint64 lineEnd = lines_.end(line) - text_.base();
    qint64 at = offset;
    while (at < lineEnd && isWordChar(text_.at(at)))
        ++at;
    return at;
}

// ---- the clipboard -------------------------------------------------------------

QMimeData *ReceivePane::mimeDataFromSelection() const
{
    auto *data = new QMimeData;
    data->setText(selectedText());
    return data;
}

void ReceivePane::copy() const
{
    if (hasSelection())
        QGuiApplication::clipboard()->setMimeData(mimeDataFromSelection());
}

void ReceivePane::cut()
{
    if (readOnly_ || !hasSelection())
        return;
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
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("qt_edit_menu"));
    const auto add = [&](const char *name, const char *text, QKeySequence::StandardKey key,
                         bool enabled, auto slot) {
        QString label = QCoreApplication::translate("QWidgetTextControl", text);
        const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
        if (!shortcut.isEmpty() && key != QKeySequence::UnknownKey)
            label += QLatin1Char('\t') + shortcut;
        QAction *action = menu->addAction(label);
        action->setObjectName(QLatin1String(name));
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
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

// ---- keys, the input method, the mouse ---------------------------------------

bool ReceivePane::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // The keys of a text box are the pane's while it has the focus.
        auto *key = static_cast<QKeyEvent *>(event);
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
    if (event->type() == QEvent::KeyPress && !tabChangesFocus_ && !readOnly_) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & ~Qt::KeypadModifier)) {
            insertOperatorText(QStringLiteral("\t"));
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void ReceivePane::keyPressEvent(QKeyEvent *event)
{
    const auto is = [event](QKeySequence::StandardKey key) { return event->matches(key); };
    const qint64 line = lineOfOffset(cursor_);
    const auto lineStart = [&] { return lines_.start(line) - text_.base(); };
    const auto lineEnd = [&] {
        qint64 end = lines_.end(line) - text_.base();
        // Before its break, or before the blank it was wrapped after; a line
        // wrapped without a blank ends where the next one starts.
        if (end > lineStart() && (text_.at(end - 1) == QLatin1Char('\n') ||
                                  (line + 1 < lines_.count() && text_.at(end - 1).isSpace())))
            --end;
        return line + 1 < lines_.count() ? end : text_.size();
    };
    const auto step = [&](qint64 from, int direction) {
        qint64 to = from + direction;
        // A pair of surrogates is one character.
        if (direction > 0 && to < text_.size() && text_.at(to).isLowSurrogate())
            ++to;
        if (direction < 0 && to > 0 && text_.at(to).isLowSurrogate())
            --to;
        return std::clamp<qint64>(to, 0, text_.size());
    };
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
        if (goalX_ < 0)
            goalX_ = characterRect(static_cast<int>(cursor_)).x() - kMargin;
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
        return;
    } else if (is(QKeySequence::MoveToPreviousLine) || is(QKeySequence::SelectPreviousLine)) {
        vertical(-1, is(QKeySequence::SelectPreviousLine));
        return;
    } else if (is(QKeySequence::MoveToNextPage) || is(QKeySequence::SelectNextPage)) {
        scrollToLine(top_ + page);
        vertical(page, is(QKeySequence::SelectNextPage));
        return;
    } else if (is(QKeySequence::MoveToPreviousPage) || is(QKeySequence::SelectPreviousPage)) {
        scrollToLine(top_ - page);
        vertical(-page, is(QKeySequence::SelectPreviousPage));
        return;
    } else if (is(QKeySequence::MoveToStartOfLine) || is(QKeySequence::SelectStartOfLine) ||
               is(QKeySequence::MoveToStartOfBlock) || is(QKeySequence::SelectStartOfBlock)) {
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
        event->ignore();
        return;
    } else if (is(QKeySequence::DeleteStartOfWord)) {
        if (!hasSelection())
            setSelection(static_cast<int>(cursor_), static_cast<int>(previousWord(cursor_)));
        deleteSelection();
    } else if (is(QKeySequence::DeleteEndOfWord)) {
        if (!hasSelection())
            setSelection(static_cast<int>(cursor_), static_cast<int>(nextWord(cursor_)));
        deleteSelection();
    } else if (event->key() == Qt::Key_Backspace &&
               !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
        if (!hasSelection())
            setSelection(static_cast<int>(cursor_), static_cast<int>(step(cursor_, -1)));
        deleteSelection();
    } else if (is(QKeySequence::Delete)) {
        if (!hasSelection())
            setSelection(static_cast<int>(cursor_), static_cast<int>(step(cursor_, 1)));
        deleteSelection();
    } else if (is(QKeySequence::InsertParagraphSeparator) ||
               is(QKeySequence::InsertLineSeparator)) {
        insertOperatorText(QStringLiteral("\n"));
    } else {
        const QString typed = event->text();
        const Qt::KeyboardModifiers mods =
            event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        if (!typed.isEmpty() && (typed.at(0).isPrint() || typed.at(0) == QLatin1Char('\t')) &&
            (mods == Qt::NoModifier || mods == (Qt::ControlModifier | Qt::AltModifier))) {
            insertOperatorText(typed);
        } else {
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
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        if (event->replacementLength() > 0 && !hasSelection()) {
            const qint64 from =
                std::clamp<qint64>(cursor_ + event->replacementStart(), 0, text_.size());
            setSelection(
                static_cast<int>(from),
                static_cast<int>(std::min(from + event->replacementLength(), text_.size())));
        }
        insertOperatorText(event->commitString());
    }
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
            preeditCursorShown_ = a.length != 0;
        }
    }
    if (!formatted && !preedit_.isEmpty()) { // not received text: underlined, as text boxes show it
        QTextCharFormat underlined;
        underlined.setFontUnderline(true);
        preeditFormats_.append({0, static_cast<int>(preedit_.size()), underlined});
    }
    viewport()->update();
    event->accept();
}

// What is being composed goes in as typed, when the operator moves on by mouse.
void ReceivePane::commitPreedit()
{
    if (preedit_.isEmpty())
        return;
    QGuiApplication::inputMethod()->commit(); // the input method may commit it itself
    if (preedit_.isEmpty())
        return;
    const QString composed = preedit_;
    preedit_.clear();
    preeditFormats_.clear();
    insertOperatorText(composed);
    QGuiApplication::inputMethod()->reset();
}

QVariant ReceivePane::inputMethodQuery(Qt::InputMethodQuery query) const
{
    const qint64 line = lineOfOffset(cursor_);
    const qint64 start = lines_.start(line) - text_.base();
    switch (query) {
    case Qt::ImEnabled:
        return !readOnly_;
    case Qt::ImCursorRectangle:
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
    commitPreedit();
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const qint64 at = offsetAt(event->position().toPoint());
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
        mayDrag_ = false;
        auto *drag = new QDrag(this);
        drag->setMimeData(mimeDataFromSelection());
        drag->exec(readOnly_ ? Qt::CopyAction : Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
        return;
    }
    if (!selecting_ || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint at = event->position().toPoint();
    // Beyond the text area the pane scrolls along.
    if (at.y() < 0)
        scrollToLine(top_ - 1);
    else if (at.y() >= viewport()->height())
        scrollToLine(top_ + 1);
    moveCursor(offsetAt(at), true);
}

void ReceivePane::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (mayDrag_) { // a click in the selection, no drag
        mayDrag_ = false;
        moveCursor(offsetAt(event->position().toPoint()), false);
    }
    selecting_ = false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void ReceivePane::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const qint64 at = offsetAt(event->position().toPoint());
    qint64 from = wordStart(at);
    qint64 to = wordEnd(at);
    if (from == to) // not in a word: the character there
        to = std::min<qint64>(at + 1, text_.size());
    setSelection(static_cast<int>(from), static_cast<int>(to));
    selecting_ = false;
}

void ReceivePane::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    caretShown_ = true;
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
    dropText(offsetAt(event->position().toPoint()), event->mimeData()->text(), move);
    if (own) // the pane moved the text itself: the drag must not delete it again
        event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ReceivePane::dropText(int offset, const QString &text, bool moveSelection)
{
    qint64 at = std::clamp<qint64>(offset, 0, text_.size());
    if (moveSelection && hasSelection()) {
        if (at >= selectionStart() && at <= selectionEnd())
            return; // onto itself
        const qint64 from = selectionStart();
        const qint64 to = selectionEnd();
        deleteSelection();
        if (at > to)
            at -= to - from;
    }
    setSelection(static_cast<int>(at), static_cast<int>(at));
    insertOperatorText(text);
}
