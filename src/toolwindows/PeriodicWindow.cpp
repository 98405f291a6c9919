/*
 * Sets up and controls the periodic sender: its template, interval, whether it resumes after a
 * reconnect, and start and stop. The sender holds the settings; they are loaded into the controls
 * once, and from then on each change is written to it at once, with no separate apply step. The
 * sender's progressed signal brings its state text back through showState.
 */
#include "PeriodicWindow.h"

#include "../sendtools/PeriodicSender.h"
#include "ToolWidgets.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

using ToolWidgets::button;
using ToolWidgets::say;

PeriodicWindow::PeriodicWindow(PeriodicSender &sender, std::function<TemplateContext()> context,
                               QWidget *parent)
    : QWidget(parent, Qt::Window), sender_(sender), context_(std::move(context)),
      template_(new QLineEdit(this)), preview_(new QLabel(this)), interval_(new QSpinBox(this)),
      resume_(new QCheckBox(QStringLiteral("断线重连后继续发送"), this)), state_(new QLabel(this)),
      message_(new QLabel(this))
{
    setObjectName(QStringLiteral("PeriodicWindow"));
    setWindowTitle(QStringLiteral("定时发送"));
    setAccessibleName(windowTitle());
    resize(480, 200);

    template_->setObjectName(QStringLiteral("template"));
    template_->setAccessibleName(QStringLiteral("模板"));
    preview_->setObjectName(QStringLiteral("preview"));
    preview_->setAccessibleName(QStringLiteral("发送的字节"));
    preview_->setWordWrap(true);
    interval_->setObjectName(QStringLiteral("interval"));
    interval_->setAccessibleName(QStringLiteral("间隔（毫秒）"));
    // From 1 ms to 86400000 ms, which is 24 hours. The range must be set before the value is
    // loaded, as a new spin box stops at 99.
    interval_->setRange(1, 86400000);
    interval_->setSuffix(QStringLiteral(" 毫秒"));
    resume_->setObjectName(QStringLiteral("resume"));
    resume_->setAccessibleName(resume_->text());
    state_->setObjectName(QStringLiteral("state"));
    state_->setAccessibleName(QStringLiteral("状态"));
    message_->setObjectName(QStringLiteral("message"));
    message_->setAccessibleName(QStringLiteral("消息"));
    message_->setWordWrap(true);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("模板"), template_);
    form->addRow(QStringLiteral("字节"), preview_);
    form->addRow(QStringLiteral("间隔"), interval_);
    form->addRow(QString(), resume_);
    QPushButton *startButton = button(QStringLiteral("开始"), QStringLiteral("start"), this);
    QPushButton *stopButton = button(QStringLiteral("停止"), QStringLiteral("stop"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(startButton);
    buttons->addWidget(stopButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(state_);
    layout->addWidget(message_);

    // The settings are loaded before the signals are connected, so showing them does not write
    // them back to the sender.
    template_->setText(sender_.templateText());
    interval_->setValue(sender_.intervalMs());
    resume_->setChecked(sender_.resumeAfterReconnect());
    // Called directly because the textChanged connection that normally updates the preview does
    // not exist yet.
    ToolWidgets::showPreview(preview_, template_->text(), context_());

    // Each keystroke reaches the sender, so it can hold a half-typed template; the preview beside
    // it shows what the current text gives.
    connect(template_, &QLineEdit::textChanged, this, [this](const QString &text) {
        sender_.setTemplateText(text);
        ToolWidgets::showPreview(preview_, text, context_());
    });
    connect(interval_, &QSpinBox::valueChanged, this,
            [this](int ms) { sender_.setIntervalMs(ms); });
    connect(resume_, &QCheckBox::toggled, this,
            [this](bool on) { sender_.setResumeAfterReconnect(on); });
    connect(startButton, &QPushButton::clicked, this, &PeriodicWindow::start);
    connect(stopButton, &QPushButton::clicked, this, [this] { sender_.stop(); });
    connect(&sender_, &PeriodicSender::progressed, this, &PeriodicWindow::showState);
    // Shows the state at once, since the sender may already be running when the window is made and
    // its next signal may be some time away.
    showState();
}

void PeriodicWindow::start()
{
    // There are three outcomes. A returned reason means the sender refused to start; no reason but
    // a sender not running means it stopped again within the call; otherwise it is running and any
    // old message is cleared.
    if (auto why = sender_.start())
        say(message_, QStringLiteral("未开始：%1").arg(*why), true);
    else if (!sender_.running())
        say(message_, QStringLiteral("未连接中心，已停止"), true);
    else
        say(message_, QString(), false);
}

void PeriodicWindow::showState()
{
    state_->setText(sender_.stateText());
    // The description repeats the state for screen readers, as the accessible name is the fixed
    // caption.
    state_->setAccessibleDescription(state_->text());
}
