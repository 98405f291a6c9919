#pragma once

#include "../frames/FrameTemplate.h"

#include <QList>
#include <QObject>
#include <functional>

class AutoReplyWindow;
class CommandLibraryWindow;
class PeriodicWindow;
class QAction;
class QMenu;
class QPlainTextEdit;
class QWidget;
class ScenarioRunner;
class ScenarioWindow;
class SendTools;
class SequenceWindow;

// Where the operator reaches the sending tools: the send pane's context
// menu, F1–F12 for the library's first twelve commands, and the actions a
// bar of the window can show. The tools' windows are made on first use.
class SendToolsMenu : public QObject
{
    Q_OBJECT
public:
    SendToolsMenu(QPlainTextEdit *sendPane, QWidget *window, SendTools &tools,
                  std::function<TemplateContext()> context);

    // "常用命令…", "序列发送…", "定时发送…", "自动应答…", and "运行场景…" once added
    QList<QAction *> openActions() const { return open_; }
    // F1 … F12: the library's first twelve commands.
    QList<QAction *> keyActions() const { return keys_; }

    // Another command in the send pane's menu, after the tools (not owned).
    void addCommand(QAction *action) { commands_.append(action); }

    CommandLibraryWindow *libraryWindow();
    SequenceWindow *sequenceWindow();
    PeriodicWindow *periodicWindow();
    AutoReplyWindow *autoReplyWindow();
    // "运行场景(&S)…" joins the tools' windows, for the runner given.
    QAction *addScenario(ScenarioRunner &runner);
    QAction *scenarioAction() const { return scenarioAction_; }
    ScenarioWindow *scenarioWindow();

private:
    QMenu *createMenu();
    static void raise(QWidget *w);
    template <typename W> W *made(W *w);
    bool eventFilter(QObject *watched, QEvent *event) override;

    QPlainTextEdit *pane_;
    QWidget *window_;
    SendTools &tools_;
    std::function<TemplateContext()> context_;
    QList<QAction *> open_;
    QList<QAction *> keys_;
    QList<QAction *> commands_;
    CommandLibraryWindow *library_ = nullptr;
    SequenceWindow *sequence_ = nullptr;
    PeriodicWindow *periodic_ = nullptr;
    AutoReplyWindow *autoReply_ = nullptr;
    ScenarioRunner *runner_ = nullptr;
    QAction *scenarioAction_ = nullptr;
    ScenarioWindow *scenario_ = nullptr;
};
