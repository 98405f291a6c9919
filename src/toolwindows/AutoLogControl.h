#pragma once

#include "../autolog/AutoLogSettings.h"

#include <QObject>
#include <QPointer>
#include <QString>

class AutoLog;
class AutoLogWindow;
class QAction;
class QWidget;
class SessionRecord;

// "自动记录…": the action that opens the log's settings, the log itself
// (started at once when it was on last time), and what the operator is to be
// told about it in the foot bar.
class AutoLogControl : public QObject
{
    Q_OBJECT
public:
    AutoLogControl(const SessionRecord &record, QWidget *window, QObject *parent = nullptr);
    ~AutoLogControl() override;

    QAction *action() const { return action_; }
    AutoLog &log() { return *log_; }
    AutoLogWindow *openWindow(); // made the first time
    QString notice() const { return notice_; }

signals:
    void noticeChanged(const QString &text);

private:
    void apply(const AutoLogSettings &settings);
    void setNotice(const QString &text);

    QWidget *window_;
    AutoLog *log_;
    QAction *action_;
    QPointer<AutoLogWindow> dialog_;
    QString notice_;
    QString settingsFailure_;
};
