#pragma once

#include "../record/SessionRecord.h"

#include <QObject>
#include <QTimer>

class QAction;
class QWidget;
class ReceivePoll;
class SessionNotice;

// "暂停显示" (Ctrl+P in the window): the receive pane stops changing so that
// the operator can read during a flood; the record, the auto-reply rules, the
// tools and the log go on. The foot bar says it is paused and counts what
// came meanwhile; resuming shows it, within the display limit.
class ReceivePause : public QObject
{
    Q_OBJECT
public:
    ReceivePause(ReceivePoll &poll, const SessionRecord &record, SessionNotice &notice,
                 QWidget *window);

    QAction *action() const { return action_; }
    bool paused() const;
    void setPaused(bool paused);

private:
    void tell();

    ReceivePoll &poll_;
    const SessionRecord &record_;
    SessionNotice &notice_;
    QAction *action_;
    QTimer count_; // the count in the foot bar, a few times a second
    RecordSnapshot atPause_;
};
