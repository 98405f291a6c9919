/*
 * Draws the model's rows and handles scrolling, selection and input by row number. The vertical
 * bar counts rows, not pixels: its value is the top row, and painting and hit tests derive from it
 * and the fixed row height. New rows, resets and resizes go through rowsChanged, which sets the
 * bar ranges and, while following, moves to the end. Arrow keys and the mouse go through
 * setCurrentRow, which updates anchor_ and current_, the two ends of the selection, scrolls the
 * row into sight and tells listeners and screen readers.
 */
#include "SessionTable.h"

#include "SessionModel.h"
#include "SessionTableAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

// The comma expression runs install() before the base class is built and then passes parent on.
SessionTable::SessionTable(SessionModel *model, QWidget *parent)
    // The factory first: the interface made for the table at its first event stays.
    : QAbstractScrollArea((SessionTableAccessible::install(), parent)), model_(model),
      header_(new QHeaderView(Qt::Horizontal, this))
{
    setObjectName(QStringLiteral("SessionTable"));
    setAccessibleName(QStringLiteral("会话记录"));
    setFocusPolicy(Qt::StrongFocus);
    // The sections come from the model, so their widths can be set only after this.
    header_->setModel(model_);
    header_->setSectionsMovable(false);
    header_->setStretchLastSection(true);
    header_->setFocusPolicy(Qt::NoFocus);
    const QFontMetrics fm(font());
    // rowsInSight() divides by this, so it has to be set before updateScrollBars() is called.
    rowHeight_ = fm.height() + 4;
    // Wide enough for a sample text. paintEvent takes 4 pixels off either side of a cell, so 12
    // leaves 4 to spare before the text is elided.
    header_->resizeSection(SessionModel::Time, fm.horizontalAdvance(QStringLiteral("2026-12-16 00:00:00.000")) + 12);
    header_->resizeSection(SessionModel::Direction, fm.horizontalAdvance(QStringLiteral("方向")) + 16);
    header_->resizeSection(SessionModel::Connection, fm.horizontalAdvance(QStringLiteral("连接")) + 16);
    header_->resizeSection(SessionModel::Size, fm.horizontalAdvance(QStringLiteral("32768")) + 16);
    header_->resizeSection(SessionModel::Origin, fm.horizontalAdvance(QStringLiteral("应答更新成功")) + 16);
    // Frees a strip above the viewport, into which layoutHeader() puts the header.
    setViewportMargins(0, header_->sizeHint().height(), 0, 0);
    verticalScrollBar()->setSingleStep(1);
    connect(header_, &QHeaderView::sectionResized, this, [this] {
        updateScrollBars();
        viewport()->update();
    });
    connect(model_, &QAbstractItemModel::rowsInserted, this, &SessionTable::rowsChanged);
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        // After a reset the old row numbers may mean other rows, so the selection is dropped.
        anchor_ = current_ = -1;
        rowsChanged();
    });
    connect(model_, &QAbstractItemModel::dataChanged, viewport(), qOverload<>(&QWidget::update));
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // Scrolling away from the end stops following; coming back does not resume it.
        if (!scrollingToEnd_ && following_ && value < verticalScrollBar()->maximum())
            setFollowing(false);
    });
    updateScrollBars();
}

void SessionTable::setFollowing(bool on)
{
    // Asking again while already following still jumps to the end, but emits nothing.
    if (on == following_) {
        if (on)
            rowsChanged();
        return;
    }
    // Set before rowsChanged(), which reads it to decide whether to scroll.
    following_ = on;
    if (on)
        rowsChanged();
    emit followingChanged(on);
}

int SessionTable::topRow() const
{
    return verticalScrollBar()->value();
}

int SessionTable::rowsInSight() const
{
    // Counts whole rows only: 205 pixels at 20 a row are 10. At least 1, so that a page is never
    // empty in a tiny window.
    return std::max(1, viewport()->height() / rowHeight_);
}

void SessionTable::updateScrollBars()
{
    const int rows = model_->rowCount();
    const int page = rowsInSight();
    QScrollBar *v = verticalScrollBar();
    v->setPageStep(page);
    // The last value puts the last row at the bottom: 100 rows with 10 in sight give 0 to 90, and
    // top row 90 shows 90 to 99.
    v->setRange(0, std::max(0, rows - page));
    QScrollBar *h = horizontalScrollBar();
    h->setPageStep(viewport()->width());
    h->setRange(0, std::max(0, header_->length() - viewport()->width()));
}

void SessionTable::rowsChanged()
{
    // While this is set the valueChanged handler leaves following alone, whatever value the new
    // range brings; only scrolling from elsewhere can end it.
    scrollingToEnd_ = true;
    updateScrollBars();
    if (following_)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    scrollingToEnd_ = false;
    viewport()->update();
}

void SessionTable::layoutHeader()
{
    const QRect vg = viewport()->geometry();
    // The header is a child of the table, not of the viewport, so it is placed in the table's
    // coordinates.
    header_->setGeometry(vg.left(), vg.top() - header_->sizeHint().height(), vg.width(),
                         header_->sizeHint().height());
}

void SessionTable::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    layoutHeader();
    // The height decides the page, so the range changes too, and a followed end stays in sight.
    rowsChanged();
}

// No pixels are shifted: the next paint reads both bars. Only the header has to be moved along, or
// its sections would no longer stand over their columns.
void SessionTable::scrollContentsBy(int dx, int dy)
{
    Q_UNUSED(dy);
    if (dx != 0)
        header_->setOffset(horizontalScrollBar()->value());
    viewport()->update();
}

int SessionTable::rowAt(int y) const
{
    // With top row 100 and rows of 20 pixels, y 45 is row 102.
    const int row = topRow() + y / rowHeight_;
    return row < model_->rowCount() ? row : -1;
}

int SessionTable::selectionFirst() const
{
    // Without a selection the range is 0 to -1, so loops and range tests over it find no row.
    return anchor_ < 0 ? 0 : std::min(anchor_, current_);
}

int SessionTable::selectionLast() const
{
    return anchor_ < 0 ? -1 : std::max(anchor_, current_);
}

// Neither scrolls nor emits currentRowChanged, though the last row becomes the current one.
void SessionTable::selectAll()
{
    const int rows = model_->rowCount();
    if (rows == 0)
        return;
    anchor_ = 0;
    current_ = rows - 1;
    viewport()->update();
}

void SessionTable::setCurrentRow(int row, bool extend)
{
    const int rows = model_->rowCount();
    if (rows == 0)
        return;
    // Callers may overshoot: page up from row 3 with a page of 10 asks for -7 and gets 0.
    row = std::clamp(row, 0, rows - 1);
    current_ = row;
    // The anchor stays while extending: a click on 5, then Shift with 9, selects 5 to 9, and Shift
    // with 2 after that selects 2 to 5.
    if (!extend || anchor_ < 0)
        anchor_ = row;
    // Scrolls no further than needed: with top row 0 and 10 in sight, row 12 sets the top to 3.
    // This may end following, through the valueChanged handler.
    const int top = topRow();
    if (row < top)
        verticalScrollBar()->setValue(row);
    else if (row >= top + rowsInSight())
        verticalScrollBar()->setValue(row - rowsInSight() + 1);
    viewport()->update();
    // Comes after scrolling, since the child number is counted from the top row.
    tellCurrent();
    emit currentRowChanged(row);
}

void SessionTable::tellCurrent()
{
    // The row that has the focus, for a screen reader: its child number among
    // the rows in sight.
    if (!hasFocus() || current_ < 0)
        return;
    const int child = current_ - topRow();
    // The same count as SessionTableAccessible::childCount(), so that the event never names a
    // child that interface would refuse.
    const int inSight = std::min(model_->rowCount() - topRow(), rowsInSight());
    if (child < 0 || child >= inSight)
        return;
    QAccessibleEvent focus(this, QAccessible::Focus);
    focus.setChild(child);
    QAccessible::updateAccessibility(&focus);
}

QString SessionTable::selectedText() const
{
    const int first = selectionFirst();
    // Caps the copy at the first kMostRowsCopied rows. With nothing selected last is -1 and the
    // text is empty.
    const int last = std::min(selectionLast(), first + kMostRowsCopied - 1);
    QStringList lines;
    for (int r = first; r <= last; ++r)
        lines << model_->rowText(r);
    return lines.join(QLatin1Char('\n'));
}

void SessionTable::copy()
{
    // Leaves the clipboard as it was when nothing is selected.
    if (selectionLast() < selectionFirst())
        return;
    QApplication::clipboard()->setText(selectedText());
}

void SessionTable::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const int page = rowsInSight();
    const int rows = model_->rowCount();
    // Without a current row the keys start from the top row in sight.
    const int cur = current_ < 0 ? topRow() : current_;
    switch (event->key()) {
    case Qt::Key_Up:
        setCurrentRow(cur - 1, extend);
        break;
    case Qt::Key_Down:
        setCurrentRow(cur + 1, extend);
        break;
    case Qt::Key_PageUp:
        setCurrentRow(cur - page, extend);
        break;
    case Qt::Key_PageDown:
        setCurrentRow(cur + page, extend);
        break;
    case Qt::Key_Home:
        setCurrentRow(0, extend);
        break;
    case Qt::Key_End:
        setCurrentRow(rows - 1, extend);
        // Reaching the last row does not resume following by itself, so End asks for it.
        setFollowing(true);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        // Returns before accept(), so that the base class decides whether the key goes on to the
        // parent.
        return;
    }
    event->accept();
}

void SessionTable::mousePressEvent(QMouseEvent *event)
{
    // Focus first: tellCurrent() stays silent without it.
    setFocus(Qt::MouseFocusReason);
    const int row = rowAt(event->position().toPoint().y());
    if (row >= 0)
        setCurrentRow(row, event->modifiers() & Qt::ShiftModifier);
}

void SessionTable::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // A drag beyond the edge counts as on the edge. If a partly shown row lies at the bottom,
    // setCurrentRow() scrolls it fully into sight, so further moves go on scrolling.
    const int row = rowAt(std::clamp(event->position().toPoint().y(), 0, viewport()->height() - 1));
    if (row >= 0)
        setCurrentRow(row, true);
}

void SessionTable::wheelEvent(QWheelEvent *event)
{
    const int steps = event->angleDelta().y() / 40; // three rows a notch
    verticalScrollBar()->setValue(verticalScrollBar()->value() - steps);
    event->accept();
}

void SessionTable::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    tellCurrent();
}

void SessionTable::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    const int rows = model_->rowCount();
    const int top = topRow();
    const int xOffset = horizontalScrollBar()->value();
    const QPalette pal = palette();
    const int first = selectionFirst();
    const int last = selectionLast();
    const QColor highlight(255, 225, 80);
    // One row more than fits whole, for the one cut off at the bottom.
    for (int i = 0; i <= rowsInSight() && top + i < rows; ++i) {
        const int r = top + i;
        const QRect line(0, i * rowHeight_, viewport()->width(), rowHeight_);
        const bool selected = r >= first && r <= last;
        // The shading goes by row number, not by place on the screen, so a row keeps its shade
        // when scrolled.
        if (selected)
            p.fillRect(line, pal.color(hasFocus() ? QPalette::Active : QPalette::Inactive,
                                       QPalette::Highlight));
        else if (r % 2)
            p.fillRect(line, pal.color(QPalette::AlternateBase));
        const QColor fg =
            selected ? pal.color(QPalette::HighlightedText)
                     : model_->data(model_->index(r, 0), Qt::ForegroundRole).value<QColor>();
        for (int c = 0; c < SessionModel::ColumnCount; ++c) {
            const int x = header_->sectionPosition(c) - xOffset;
            const int w = header_->sectionSize(c);
            // Columns out of sight are skipped before the model is asked for their text.
            if (x > viewport()->width() || x + w < 0)
                continue;
            const QRect cell(x + 4, line.top(), w - 8, rowHeight_);
            const QModelIndex index = model_->index(r, c);
            const QString text = model_->data(index).toString();
            const QString shown = fontMetrics().elidedText(text, Qt::ElideRight, cell.width());
            // Matches: a yellow ground under their characters.
            const QVariant marks = model_->data(index, SessionModel::HighlightRole);
            if (marks.isValid()) {
                for (const QPoint &m : marks.value<QList<QPoint>>()) {
                    // Marks count characters of the full text, but the text may have been elided:
                    // with 20 characters shown, [15, 30) becomes [15, 20) and [25, 30) is dropped.
                    const int from = std::min<int>(m.x(), static_cast<int>(shown.size()));
                    const int to = std::min<int>(m.y(), static_cast<int>(shown.size()));
                    if (to <= from)
                        continue;
                    const int left = fontMetrics().horizontalAdvance(shown.left(from));
                    const int width = fontMetrics().horizontalAdvance(shown.mid(from, to - from));
                    p.fillRect(QRect(cell.left() + left, line.top() + 1, width, rowHeight_ - 2),
                               highlight);
                }
            }
            // The yellow is fixed, whatever the palette, so a selected cell with marks is written
            // in black to stay readable on it.
            p.setPen(marks.isValid() && selected ? QColor(Qt::black) : fg);
            p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        }
    }
}
