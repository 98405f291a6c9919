#include "FootBar.h"

#include "SessionFigures.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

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
    layout_->setContentsMargins(4, 0, 2, 0);
    layout_->setSpacing(4);
    notice_->setObjectName(QStringLiteral("FootBarNotice"));
    notice_->setAccessibleName(QStringLiteral("连接消息"));
    notice_->setMinimumWidth(1);
    notice_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    notice_->setTextFormat(Qt::PlainText);
    QPalette maroon = notice_->palette();
    maroon.setColor(QPalette::WindowText, QColor(128, 0, 0));
    notice_->setPalette(maroon);
    notice_->hide();
    layout_->addWidget(notice_, 3);
    session_->setObjectName(QStringLiteral("FootBarSessionNotice"));
    session_->setAccessibleName(QStringLiteral("会话消息"));
    session_->setMinimumWidth(1);
    session_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    session_->setTextFormat(Qt::PlainText);
    session_->setPalette(maroon);
    session_->hide();
    layout_->addWidget(session_, 3);
    preview_->setObjectName(QStringLiteral("FootBarSendPreview"));
    preview_->setAccessibleName(QStringLiteral("将发送的字节"));
    preview_->setMinimumWidth(1);
    preview_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    preview_->setTextFormat(Qt::PlainText);
    preview_->hide();
    layout_->addWidget(preview_, 3);
    figures_->setObjectName(QStringLiteral("FootBarFigures"));
    figures_->setAccessibleName(QStringLiteral("会话统计"));
    figures_->setMinimumWidth(1);
    figures_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout_->addWidget(figures_, 2);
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
    return button;
}

void FootBar::setFigures(SessionFigures *figures)
{
    source_ = figures;
    connect(figures, &SessionFigures::changed, this, &FootBar::showFigures);
    showFigures();
}

void FootBar::showFigures()
{
    const QString text = source_->text(true);
    figures_->setToolTip(source_->text(false));
    figures_->setAccessibleDescription(source_->text(false));
    figures_->setText(fontMetrics().elidedText(text, Qt::ElideRight, figures_->width()));
}

void FootBar::setNotice(const QString &text)
{
    noticeText_ = text;
    setText(notice_, text);
}

void FootBar::setSessionNotice(const QString &text)
{
    sessionText_ = text;
    setText(session_, text);
}

void FootBar::setSendPreview(const QString &text)
{
    previewText_ = text;
    setText(preview_, text);
}

void FootBar::setText(QLabel *label, const QString &text)
{
    label->setVisible(!text.isEmpty());
    label->setToolTip(text);
    label->setAccessibleDescription(text);
    layout_->activate(); // the words and the figures share the bar anew
    showNotice();
    if (source_)
        showFigures();
}

void FootBar::showText(QLabel *label, const QString &text)
{
    label->setText(fontMetrics().elidedText(text, Qt::ElideRight, label->width()));
}

void FootBar::showNotice()
{
    showText(notice_, noticeText_);
    showText(preview_, previewText_);
    showText(session_, sessionText_);
}

void FootBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    showNotice();
    if (source_)
        showFigures();
}
