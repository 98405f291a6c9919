// The receive pane: its lines on screen, scrolling, and wrapping for a new width or font.

#include "ReceivePane.h"
#include "ReceivePaneParts.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QtMath>

using namespace receivepane;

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
    if (top_ >= last) // showing the end, however it came there: followed from now on, as in a text box
        following_ = true;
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
    } else if (event->timerId() == autoScroll_.timerId()) {
        autoScroll();
    } else if (event->timerId() == tripleClick_.timerId()) {
        tripleClick_.stop();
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
