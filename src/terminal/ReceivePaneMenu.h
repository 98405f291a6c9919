#pragma once

#include <QList>
#include <QObject>

class QAction;
class QActionGroup;
class QMenu;
class QPoint;
class ReceiveHistory;
class ReceivePane;
class SaveReceivedCommand;

// What the receive pane offers beyond editing: "保存接收数据…" in its context
// menu and on Ctrl+S while it has the focus, and the choice of how much of
// the record it shows (remembered for the next start). Also tells, once, when
// the record can no longer spill to the disk.
class ReceivePaneMenu : public QObject
{
    Q_OBJECT
public:
    ReceivePaneMenu(ReceivePane *pane, ReceiveHistory &history, SaveReceivedCommand &save,
                    QObject *parent = nullptr);

    QAction *saveAction() const { return save_; }
    // The choices of display limit, in menu order, "不限" last.
    QList<QAction *> limitActions() const;
    // Another command in the pane's menu, after the limits (not owned).
    void addCommand(QAction *action) { commands_.append(action); }
    // The pane's context menu (the caller owns it).
    QMenu *createMenu();

private:
    void chooseLimit(QAction *choice);
    void tellSpillFailed(const QString &reason);

    ReceivePane *pane_;
    ReceiveHistory &history_;
    QAction *save_;
    QList<QAction *> commands_;
    QActionGroup *limits_;
};
