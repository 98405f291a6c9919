/*
 * Switches the poll's display between paused and running and keeps the action's tick, the foot bar
 * and the count in step. The poll holds the actual state; this class keeps only the record's
 * snapshot from the moment of pausing. While paused, a timer calls tell() to show what has come
 * since.
 */
#include "ReceivePause.h"

#include "ReceivePoll.h"
#include "SessionNotice.h"
#include "UndeliveredSends.h"

#include <QAction>
#include <QWidget>

ReceivePause::ReceivePause(ReceivePoll &poll, const SessionRecord &record, SessionNotice &notice,
                           QWidget *window)
    : QObject(window), poll_(poll), record_(record), notice_(notice),
      action_(new QAction(QStringLiteral("暂停显示"), this))
{
    action_->setObjectName(QStringLiteral("PauseDisplayAction"));
    action_->setCheckable(true);
    action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    action_->setShortcutContext(Qt::WindowShortcut);
    window->addAction(action_);
    connect(action_, &QAction::toggled, this, &ReceivePause::setPaused);
    count_.setInterval(250);
    connect(&count_, &QTimer::timeout, this, &ReceivePause::tell);
}

bool ReceivePause::paused() const
{
    return poll_.paused();
}

void ReceivePause::setPaused(bool paused)
{
    if (paused == poll_.paused())
        return;
    // Without the blocker, setChecked() would emit toggled and enter this method again before the
    // poll has changed, running the whole switch twice.
    const QSignalBlocker block(action_);
    action_->setChecked(paused);
    poll_.setPaused(paused);
    if (paused) {
        // Must be taken before tell(), which subtracts it: 12 chunks at the pause and 15 now show
        // as 3.
        atPause_ = record_.snapshot();
        count_.start();
        tell();
    } else {
        count_.stop();
        notice_.set(SessionNotice::Part::Paused, QString());
    }
}

void ReceivePause::tell()
{
    const RecordSnapshot now = record_.snapshot();
    notice_.set(SessionNotice::Part::Paused,
                QStringLiteral("已暂停显示，其间收到 %1（%2 块），Ctrl+P 继续")
                    .arg(UndeliveredSends::sizeText(now.receivedBytes - atPause_.receivedBytes))
                    .arg(now.receivedChunks - atPause_.receivedChunks));
}
