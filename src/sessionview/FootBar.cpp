/*
 * Shows the main window's status words and figures in one thin row beside its buttons. The setters
 * store the full words, keep each label's tooltip and accessible description whole, and then call
 * arrange(), where the labels' visible text and geometry are decided. The layout holds only the
 * buttons, so arrange() reads their positions first and divides what is left by hand. It also runs
 * on a resize and whenever the figures report a change.
 */
#include "FootBar.h"

#include "SessionFigures.h"

#include <QAction>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <functional>

FootBar::FootBar(QWidget *parent)
    : QWidget(parent), layout_(new QHBoxLayout(this)), notice_(new QLabel(this)),
      preview_(new QLabel(this)), session_(new QLabel(this)),
      figures_(new QLabel(this)),
      view_(new QAction(QStringLiteral("会话记录"), this)),
      reset_(new QAction(QStringLiteral("计数清零"), this))
{
    setObjectName(QStringLiteral("FootBar"));
    setAccessibleName(QStringLiteral("状态栏"));
    setFixedHeight(kHeight);
    // arrange() reads these margins and the spacing back, so a change here moves the words as well
    // as the buttons.
    layout_->setContentsMargins(4, 0, 2, 0);
    layout_->setSpacing(4);
    // The words take the room left of the buttons, placed by arrange().
    layout_->addStretch(1);
    notice_->setObjectName(QStringLiteral("FootBarNotice"));
    notice_->setAccessibleName(QStringLiteral("连接消息"));
    // Plain text keeps a message holding something like "<b>" from being taken for markup.
    notice_->setTextFormat(Qt::PlainText);
    QPalette maroon = notice_->palette();
    maroon.setColor(QPalette::WindowText, QColor(128, 0, 0));
    notice_->setPalette(maroon);
    notice_->hide();
    session_->setObjectName(QStringLiteral("FootBarSessionNotice"));
    session_->setAccessibleName(QStringLiteral("会话消息"));
    session_->setTextFormat(Qt::PlainText);
    session_->setPalette(maroon);
    session_->hide();
    preview_->setObjectName(QStringLiteral("FootBarSendPreview"));
    preview_->setAccessibleName(QStringLiteral("将发送的字节"));
    preview_->setTextFormat(Qt::PlainText);
    preview_->hide();
    figures_->setObjectName(QStringLiteral("FootBarFigures"));
    figures_->setAccessibleName(QStringLiteral("会话统计"));
    figures_->setTextFormat(Qt::PlainText);
    // The filter notes where a tooltip was asked for, which setTip() needs to redraw an open one
    // in place.
    for (QLabel *label : {notice_, session_, preview_, figures_})
        label->installEventFilter(this);
    reset_->setObjectName(QStringLiteral("ResetCountsAction"));
    figures_->setContextMenuPolicy(Qt::ActionsContextMenu);
    figures_->addAction(reset_);
    connect(reset_, &QAction::triggered, this, [this] {
        if (source_)
            source_->resetCounts();
    });
    view_->setObjectName(QStringLiteral("SessionViewAction"));
    view_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    view_->setShortcutContext(Qt::WindowShortcut);
    view_->setToolTip(QStringLiteral("打开会话记录（Ctrl+L）"));
    viewButton_ = buttonFor(view_);
    viewButton_->setObjectName(QStringLiteral("SessionViewButton"));
    layout_->addWidget(viewButton_);
}

// The window is looked up during this call, so the bar needs its parent by then: a bar without one
// is its own window, and the action is not added to it.
QToolButton *FootBar::buttonFor(QAction *action)
{
    auto *button = new QToolButton(this);
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedHeight(kHeight - 2);
    // The shortcut works while the bar's window is active.
    if (window() != this)
        window()->addAction(action);
    return button;
}

QToolButton *FootBar::addToolsMenu(const QString &title, const QList<QAction *> &actions)
{
    auto *menu = new QMenu(title, this);
    menu->addActions(actions);
    auto *button = new QToolButton(this);
    button->setText(title);
    button->setAccessibleName(title);
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedHeight(kHeight - 2);
    // A menu's shortcuts work only while it is open; the window's work always.
    if (window() != this)
        window()->addActions(actions);
    layout_->insertWidget(layout_->indexOf(viewButton_), button);
    // Places the new button now rather than at the next layout pass, because arrange() takes the
    // room's right edge from the buttons' x().
    layout_->activate();
    arrange();
    return button;
}

// The pointer must not be null, since showFigures() reads it at once. It is kept without ownership
// and read again on each arrange(), so the figures must outlive that use.
void FootBar::setFigures(SessionFigures *figures)
{
    source_ = figures;
    connect(figures, &SessionFigures::changed, this, &FootBar::showFigures);
    showFigures();
}

void FootBar::showFigures()
{
    setTip(figures_, source_->text(false));
    figures_->setAccessibleDescription(source_->text(false));
    arrange();
}

void FootBar::setNotice(const QString &brief, const QString &text)
{
    noticeBrief_ = brief;
    // A lone brief serves as the whole text too; only when both are empty is the label hidden.
    noticeText_ = text.isEmpty() ? brief : text;
    notice_->setVisible(!noticeText_.isEmpty());
    setTip(notice_, noticeText_);
    notice_->setAccessibleDescription(noticeText_);
    arrange();
}

void FootBar::setSessionNotice(const QString &text)
{
    sessionText_ = text;
    session_->setVisible(!text.isEmpty());
    setTip(session_, text);
    session_->setAccessibleDescription(text);
    arrange();
}

void FootBar::setSendPreview(const QString &text)
{
    previewText_ = text;
    preview_->setVisible(!text.isEmpty());
    setTip(preview_, text);
    preview_->setAccessibleDescription(text);
    arrange();
}

// An open tooltip of the label follows its text (the countdown, the figures).
void FootBar::setTip(QLabel *label, const QString &tip)
{
    // The old tip is read before it is replaced: an open tooltip is taken to be this label's only
    // if it still shows that old text, so another widget's tooltip is left alone.
    const QString before = label->toolTip();
    label->setToolTip(tip);
    if (tip == before || !QToolTip::isVisible() || QToolTip::text() != before)
        return;
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(tipAt_, tip, label);
}

// Only the position is noted here; the event goes on, and the label shows its tooltip itself.
bool FootBar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ToolTip)
        tipAt_ = static_cast<QHelpEvent *>(event)->globalPos();
    return QWidget::eventFilter(watched, event);
}

namespace {

// The text, or as many of its words as fit followed by " …": a list of bytes
// cut at a byte, never inside one.
QString wordsThatFit(const QString &whole, int width, const QFontMetrics &metrics,
                     const std::function<int(const QString &)> &widthOf)
{
    if (whole.size() <= width && widthOf(whole) <= width)
        return whole;
    // Only what could fit is measured: no character is narrower than a pixel.
    const QString text = whole.left(std::max(width, 0) + 1);
    const QString more = QStringLiteral(" …");
    // Goes back one space at a time, so "7E 00 01" becomes "7E 00 …" and then "7E …". Stopping at
    // space 0 also keeps space - 1 from reaching -1, which lastIndexOf() takes as the end of the
    // text.
    for (qsizetype space = text.lastIndexOf(QLatin1Char(' ')); space > 0;
         space = text.lastIndexOf(QLatin1Char(' '), space - 1)) {
        const QString head = text.left(space).trimmed();
        if (!head.isEmpty() && widthOf(head + more) <= width)
            return head + more;
    }
    // Not even the first word fits, so the cut falls inside it.
    return metrics.elidedText(text, Qt::ElideRight, width);
}

} // namespace

// The words share the room left of the buttons, most wanted first: the
// notice, whole where everything fits, else its short form; the figures
// received and sent; what will be sent, as many of its words as fit; then
// more of the figures where there is room. Each figure shows whole or not at
// all; the tooltips hold everything.
void FootBar::arrange()
{
    const QMargins margins = layout_->contentsMargins();
    const int gap = layout_->spacing();
    int right = width() - margins.right();
    // isHidden() rather than isVisible(), so that buttons count even before the window itself is
    // shown.
    for (QToolButton *button : findChildren<QToolButton *>(Qt::FindDirectChildrenOnly))
        if (!button->isHidden())
            right = std::min(right, button->x() - gap);
    const int left = margins.left();
    const int room = std::max(0, right - left);
    const QFontMetrics metrics = fontMetrics();
    // Whole pixels up: what elidedText() takes to be wide enough.
    const QFontMetricsF exact(font());
    const std::function<int(const QString &)> widthOf = [&](const QString &text) {
        return int(std::ceil(exact.horizontalAdvance(text)));
    };
    const QString between = QStringLiteral("  ");

    const QStringList parts = source_ ? source_->briefParts() : QStringList();
    const bool noticeShown = !noticeText_.isEmpty();
    const bool previewShown = !previewText_.isEmpty();
    // (What is longer than the bar need not be measured whole.)
    const int previewWants = previewShown ? widthOf(previewText_.left(room + 1)) + gap : 0;
    // The preview's least: its words up to the colon ("16进制发送 3 字节：").
    const qsizetype colon = previewText_.indexOf(QStringLiteral("："));
    const int previewLeast =
        previewShown ? widthOf(colon < 0 ? previewText_
                                         : previewText_.left(colon + 1) + QStringLiteral("…")) +
                           gap
                     : 0;
    const int noticeLeast =
        noticeShown ? widthOf(noticeBrief_.isEmpty() ? noticeText_ : noticeBrief_) + gap : 0;
    int leastFigures = 0;
    if (!parts.isEmpty()) {
        // Two figures are reserved if the least forms fit together, else one. With room 300, a
        // notice of 120, a preview of 100 and figures of 90 make 310, so only the first figure is
        // reserved.
        leastFigures = widthOf(parts.mid(0, 2).join(between));
        if (noticeLeast + previewLeast + leastFigures > room)
            leastFigures = widthOf(parts.front());
    }

    // x and free move together: each label shown takes its width and a gap, so the order of the
    // blocks below is also the order of precedence.
    int x = left;
    int free = room;
    if (noticeShown) {
        // With room 400, a notice of 150, gap 4, preview 104 and figures 90 make 348, and the
        // whole notice shows; a preview wanting 204 makes 448, and the brief is used. The session
        // words are not counted in this.
        const bool whole = widthOf(noticeText_) + gap + previewWants + leastFigures <= room;
        const QString shown = whole || noticeBrief_.isEmpty() ? noticeText_ : noticeBrief_;
        const int w = std::min(free, widthOf(shown));
        notice_->setText(metrics.elidedText(shown, Qt::ElideRight, w));
        notice_->setGeometry(x, 0, w, height());
        x += w + gap;
        free = std::max(0, free - w - gap);
    }
    if (!sessionText_.isEmpty()) {
        // Leaves the reserved figures and a gap untouched: with 200 free and 90 reserved, the
        // session words get at most 106.
        const int w = std::min(std::max(0, free - leastFigures - gap), widthOf(sessionText_));
        session_->setText(metrics.elidedText(sessionText_, Qt::ElideRight, w));
        session_->setGeometry(x, 0, w, height());
        x += w + gap;
        free = std::max(0, free - w - gap);
    }
    if (previewShown) {
        // previewWants already includes a gap, so the one subtracted here turns either limit back
        // into a width for the text alone.
        const QString shown = wordsThatFit(
            previewText_, std::max(0, std::min(previewWants, free - leastFigures) - gap), metrics,
            widthOf);
        const int w = std::min(free, widthOf(shown));
        preview_->setText(shown);
        preview_->setGeometry(x, 0, w, height());
        x += w + gap;
        free = std::max(0, free - w - gap);
    }
    QString figures;
    // Stops at the first figure that does not fit, so a shorter later one never appears out of its
    // order.
    for (const QString &part : parts) {
        const QString longer = figures.isEmpty() ? part : figures + between + part;
        if (widthOf(longer) > free)
            break;
        figures = longer;
    }
    if (figures.isEmpty() && !parts.isEmpty())
        figures = metrics.elidedText(parts.front(), Qt::ElideRight, free);
    figures_->setText(figures);
    figures_->setGeometry(x, 0, free, height());
}

void FootBar::resizeEvent(QResizeEvent *event)
{
    // Qt's layout handles the resize before this handler runs, so arrange() finds the buttons
    // already in their new places.
    QWidget::resizeEvent(event);
    arrange();
}
