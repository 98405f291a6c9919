#include "SendToolsMenu.h"

#include "../sendtools/SendTools.h"
#include "AutoReplyWindow.h"
#include "CommandLibraryWindow.h"
#include "PeriodicWindow.h"
#include "ScenarioWindow.h"
#include "SequenceWindow.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>

SendToolsMenu::SendToolsMenu(QPlainTextEdit *sendPane, QWidget *window, SendTools &tools,
                             std::function<TemplateContext()> context)
    : QObject(window), pane_(sendPane), window_(window), tools_(tools), context_(std::move(context))
{
    auto opener = [this](const QString &text, const char *object, auto show) {
        auto *a = new QAction(text, window_);
        a->setObjectName(QString::fromLatin1(object));
        connect(a, &QAction::triggered, this, show);
        open_.append(a);
    };
    opener(QStringLiteral("常用命令(&C)…"), "openLibrary", [this] { raise(libraryWindow()); });
    opener(QStringLiteral("序列发送(&Q)…"), "openSequence", [this] { raise(sequenceWindow()); });
    opener(QStringLiteral("定时发送(&T)…"), "openPeriodic", [this] { raise(periodicWindow()); });
    opener(QStringLiteral("自动应答(&A)…"), "openAutoReply", [this] { raise(autoReplyWindow()); });

    // One index serves key and command alike: i = 0 gives sendCommandF1, Key_F1 and command 0; i =
    // 11 gives F12 and command 11.
    for (int i = 0; i < 12; ++i) {
        auto *a = new QAction(window_);
        a->setObjectName(QStringLiteral("sendCommandF%1").arg(i + 1));
        a->setShortcut(QKeySequence(Qt::Key_F1 + i));
        // Anywhere in the window and in the tools' windows.
        a->setShortcutContext(Qt::ApplicationShortcut);
        connect(a, &QAction::triggered, this, [this, i] { tools_.sendCommand(i); });
        // A shortcut works only while its action belongs to a widget, and the context menu exists
        // too briefly to serve as one.
        window_->addAction(a);
        keys_.append(a);
    }
    auto retitle = [this] {
        for (int i = 0; i < keys_.size(); ++i) {
            const bool there = i < tools_.library().size();
            // The key itself is shown beside the text, by the menu.
            keys_[i]->setText(there ? tools_.library().commands()[i].name
                                    : QStringLiteral("（未设置）"));
            // A disabled action ignores its shortcut, so with three commands F4 to F12 do nothing,
            // and createMenu() leaves them out.
            keys_[i]->setEnabled(there);
        }
    };
    connect(&tools_.library(), &CommandLibrary::changed, this, retitle);
    retitle();

    pane_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pane_, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QMenu *menu = createMenu();
        // popup() returns at once, so the menu has to delete itself when it closes. The shared
        // actions are owned by window_ and outlive it.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(pane_->viewport()->mapToGlobal(pos));
    });
}

QMenu *SendToolsMenu::createMenu()
{
    QMenu *menu = pane_->createStandardContextMenu();
    menu->addSeparator();
    menu->addActions(open_);
    menu->addActions(commands_);
    if (tools_.library().size() > 0) {
        QMenu *send = menu->addMenu(QStringLiteral("发送常用命令"));
        for (QAction *a : keys_)
            if (a->isEnabled())
                send->addAction(a);
    }
    return menu;
}

// Esc closes a tool's window: a key none of its fields takes reaches it.
bool SendToolsMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier) {
        // The cast holds because made() installs this filter on widgets only.
        static_cast<QWidget *>(watched)->close();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

template <typename W> W *SendToolsMenu::made(W *w)
{
    w->installEventFilter(this);
    return w;
}

void SendToolsMenu::raise(QWidget *w)
{
    w->show();
    w->raise();
    w->activateWindow();
}

CommandLibraryWindow *SendToolsMenu::libraryWindow()
{
    // The pointer is never reset, so a tool window must survive being closed; its parent window_
    // deletes it in the end.
    if (!library_)
        library_ = made(new CommandLibraryWindow(tools_, context_, window_));
    return library_;
}

SequenceWindow *SendToolsMenu::sequenceWindow()
{
    if (!sequence_)
        sequence_ = made(new SequenceWindow(tools_.sequence(), context_, window_));
    return sequence_;
}

PeriodicWindow *SendToolsMenu::periodicWindow()
{
    if (!periodic_)
        periodic_ = made(new PeriodicWindow(tools_.periodic(), context_, window_));
    return periodic_;
}

AutoReplyWindow *SendToolsMenu::autoReplyWindow()
{
    if (!autoReply_)
        autoReply_ = made(new AutoReplyWindow(tools_.autoReply(), context_, window_));
    return autoReply_;
}

QAction *SendToolsMenu::addScenario(ScenarioRunner &runner)
{
    runner_ = &runner;
    scenarioAction_ = new QAction(QStringLiteral("运行场景(&S)…"), window_);
    scenarioAction_->setObjectName(QStringLiteral("openScenario"));
    connect(scenarioAction_, &QAction::triggered, this, [this] { raise(scenarioWindow()); });
    open_.append(scenarioAction_);
    return scenarioAction_;
}

ScenarioWindow *SendToolsMenu::scenarioWindow()
{
    if (!scenario_ && runner_)
        scenario_ = made(new ScenarioWindow(*runner_, window_));
    return scenario_;
}
