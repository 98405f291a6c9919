/*
 * Builds the receive pane's context menu and connects its commands to saving and to the display
 * limit. The constructor makes the save action and the limit choices once, restores the remembered
 * limit and applies it to the history. Each request for the menu then builds a fresh one around
 * those same actions. A new choice goes to the history first and then to the settings.
 */
#include "ReceivePaneMenu.h"

#include "../platform/SettingsWrite.h"
#include "../widgets/ReceivePane.h"
#include "ReceiveHistory.h"
#include "SaveReceivedCommand.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>

namespace {

const QString kLimitKey = QStringLiteral("receive/displayLimit");
constexpr qint64 MiB = 1024 * 1024;

} // namespace

ReceivePaneMenu::ReceivePaneMenu(ReceivePane *pane, ReceiveHistory &history,
                                 SaveReceivedCommand &save, QObject *parent)
    : QObject(parent), pane_(pane), history_(history),
      save_(new QAction(QStringLiteral("保存接收数据…"), pane)), limits_(new QActionGroup(this))
{
    save_->setObjectName(QStringLiteral("SaveReceived"));
    save_->setShortcut(QKeySequence::Save);
    save_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The shortcut works through the widget that holds the action; being in the context menu alone
    // would not give the pane Ctrl+S.
    pane->addAction(save_);
    connect(save_, &QAction::triggered, &save, &SaveReceivedCommand::chooseAndSave);
    // Disabling the action stops the menu entry and the shortcut together, so neither starts a
    // second save during one.
    connect(&save, &SaveReceivedCommand::savingChanged, save_,
            [this](bool saving) { save_->setEnabled(!saving); });

    const qint64 remembered = QSettings().value(kLimitKey, DisplayLimit::kDefault).toLongLong();
    // 0 stands for no limit and stays 0 when multiplied.
    for (const qint64 mib : {1, 16, 64, 256, 0}) {
        const qint64 bytes = mib * MiB;
        QAction *choice =
            limits_->addAction(mib ? QStringLiteral("%1 MiB").arg(mib) : QStringLiteral("不限"));
        choice->setCheckable(true);
        choice->setData(bytes);
        choice->setChecked(bytes == remembered);
    }
    // A stored 5 MiB matches no choice, so index 1, 16 MiB, is taken. Changing the order of the
    // list above changes this fallback.
    if (!limits_->checkedAction()) // a value from elsewhere: the default
        limits_->actions()[1]->setChecked(true);
    history_.setDisplayLimit(limits_->checkedAction()->data().toLongLong());
    // triggered comes from the operator's choice and not from setChecked(), so restoring the limit
    // does not write the setting back.
    connect(limits_, &QActionGroup::triggered, this, &ReceivePaneMenu::chooseLimit);

    pane->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pane, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QMenu *menu = createMenu();
        // popup() returns at once, so the menu has to delete itself when it closes. The shared
        // actions belong to other objects and outlive it.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(pane_->viewport()->mapToGlobal(pos));
    });
    connect(&history_, &ReceiveHistory::spillFailed, this, &ReceivePaneMenu::tellSpillFailed);
}

QList<QAction *> ReceivePaneMenu::limitActions() const
{
    return limits_->actions();
}

QMenu *ReceivePaneMenu::createMenu()
{
    QMenu *menu = pane_->createStandardContextMenu();
    menu->addSeparator();
    menu->addAction(save_);
    QMenu *limits = menu->addMenu(QStringLiteral("窗口中显示最近接收的"));
    limits->addActions(limits_->actions());
    if (!commands_.isEmpty()) {
        menu->addSeparator();
        menu->addActions(commands_);
    }
    return menu;
}

void ReceivePaneMenu::chooseLimit(QAction *choice)
{
    const qint64 bytes = choice->data().toLongLong();
    history_.setDisplayLimit(bytes);
    SettingsWrite::write(kLimitKey, bytes, QStringLiteral("窗口中显示最近接收的"));
}

void ReceivePaneMenu::tellSpillFailed(const QString &reason)
{
    auto *box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("接收数据"),
                        QStringLiteral("临时文件写不下了（%1），接收的数据暂时全部留在内存中。"
                                       "请腾出磁盘空间，或保存接收数据后重新启动程序。")
                            .arg(reason),
                        QMessageBox::Ok, pane_->window());
    box->setObjectName(QStringLiteral("SpillFailed"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() does not wait for an answer, so receiving goes on behind the box.
    box->open();
}
