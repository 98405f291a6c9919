#include "AutoLogControl.h"

#include "../autolog/AutoLog.h"
#include "AutoLogWindow.h"

#include <QAction>
#include <QWidget>

AutoLogControl::AutoLogControl(const SessionRecord &record, QWidget *window, QObject *parent)
    : QObject(parent), window_(window), log_(new AutoLog(record, this)),
      action_(new QAction(QStringLiteral("自动记录…"), this))
{
    action_->setObjectName(QStringLiteral("AutoLogAction"));
    connect(action_, &QAction::triggered, this, [this] { openWindow(); });
    connect(log_, &AutoLog::noticeChanged, this, [this](const QString &text) { setNotice(text); });
    log_->apply(AutoLogSettings::load());
}

AutoLogControl::~AutoLogControl()
{
    log_->stop();
}

AutoLogWindow *AutoLogControl::openWindow()
{
    if (!dialog_) {
        dialog_ = new AutoLogWindow(window_);
        connect(dialog_, &AutoLogWindow::applied, this, &AutoLogControl::apply);
    }
    dialog_->showSettings(log_->settings(), log_->currentFile());
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
    return dialog_;
}

void AutoLogControl::apply(const AutoLogSettings &settings)
{
    QString reason;
    if (!settings.save(&reason)) {
        settingsFailure_ = QStringLiteral("自动记录的设置未能保存：%1").arg(reason);
        if (dialog_)
            dialog_->tell(settingsFailure_);
    } else {
        settingsFailure_.clear();
    }
    log_->apply(settings);
    setNotice(log_->notice());
}

void AutoLogControl::setNotice(const QString &text)
{
    const QString shown = settingsFailure_.isEmpty() || text.isEmpty()
                              ? text + settingsFailure_
                              : text + QStringLiteral("；") + settingsFailure_;
    if (shown == notice_)
        return;
    notice_ = shown;
    emit noticeChanged(shown);
}
