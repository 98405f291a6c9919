#include "SendFileWindow.h"

#include "../platform/SettingsWrite.h"

#include "../widgets/FileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

const QString kWriteKey = QStringLiteral("sendFile/writeBytes");
const QString kIntervalKey = QStringLiteral("sendFile/intervalMs");
const QString kFolderKey = QStringLiteral("sendFile/folder");

QString count(qint64 bytes)
{
    return QLocale(QLocale::English).toString(bytes);
}

} // namespace

SendFileWindow::SendFileWindow(FileSender &sender, QWidget *parent)
    : QDialog(parent), sender_(sender), file_(new QLineEdit(this)),
      choose_(new QPushButton(QStringLiteral("选择…"), this)), writeBytes_(new QSpinBox(this)),
      interval_(new QSpinBox(this)), send_(new QPushButton(QStringLiteral("发送"), this)),
      cancel_(new QPushButton(QStringLiteral("取消发送"), this)), progress_(new QProgressBar(this)),
      status_(new QLabel(this))
{
    setObjectName(QStringLiteral("SendFileWindow"));
    setWindowTitle(QStringLiteral("发送文件"));
    file_->setAccessibleName(QStringLiteral("要发送的文件"));
    file_->setMinimumWidth(260);
    writeBytes_->setRange(1, 1024 * 1024);
    writeBytes_->setSuffix(QStringLiteral(" 字节"));
    writeBytes_->setAccessibleName(QStringLiteral("每次写入"));
    writeBytes_->setValue(QSettings().value(kWriteKey, 1024).toInt());
    interval_->setRange(0, 60000);
    interval_->setSuffix(QStringLiteral(" 毫秒"));
    interval_->setAccessibleName(QStringLiteral("两次写入的间隔"));
    interval_->setValue(QSettings().value(kIntervalKey, 10).toInt());
    progress_->setRange(0, 1000);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    progress_->setAccessibleName(QStringLiteral("发送进度"));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->setObjectName(QStringLiteral("SendFileStatus"));

    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(file_, 1);
    fileRow->addWidget(choose_);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("文件"), fileRow);
    form->addRow(QStringLiteral("每次写入"), writeBytes_);
    form->addRow(QStringLiteral("间隔"), interval_);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(send_);
    buttons->addWidget(cancel_);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(progress_);
    layout->addWidget(status_);
    layout->addLayout(buttons);

    connect(choose_, &QPushButton::clicked, this, &SendFileWindow::chooseFile);
    connect(send_, &QPushButton::clicked, this, &SendFileWindow::start);
    connect(cancel_, &QPushButton::clicked, &sender_, &FileSender::cancel);
    connect(&sender_, &FileSender::progress, this, &SendFileWindow::showProgress);
    connect(&sender_, &FileSender::stalled, this, &SendFileWindow::showStalled);
    connect(&sender_, &FileSender::finished, this, &SendFileWindow::showFinished);
    connect(writeBytes_, &QSpinBox::valueChanged, this,
            [](int value) { SettingsWrite::write(kWriteKey, value, QStringLiteral("发送文件的每次字节数")); });
    connect(interval_, &QSpinBox::valueChanged, this,
            [](int value) { SettingsWrite::write(kIntervalKey, value, QStringLiteral("发送文件的间隔")); });
    setRunning(sender_.running());
}

void SendFileWindow::chooseFile()
{
    QFileDialog *dialog = FileDialog::make(this, QStringLiteral("选择要发送的文件"),
                                           QSettings().value(kFolderKey).toString());
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &name) {
        file_->setText(QDir::toNativeSeparators(name));
        SettingsWrite::write(kFolderKey, QFileInfo(name).absolutePath(), QStringLiteral("发送文件的位置"));
    });
    dialog->open();
}

void SendFileWindow::start()
{
    QString error;
    if (!sender_.start(QDir::fromNativeSeparators(file_->text().trimmed()), writeBytes_->value(),
                       interval_->value(), &error)) {
        status_->setText(error);
        return;
    }
    setRunning(true);
}

void SendFileWindow::showProgress(qint64 taken, qint64 total)
{
    progress_->setValue(total > 0 ? static_cast<int>(taken * 1000 / total) : 1000);
    progressText_ = QStringLiteral("已送出 %1 / %2 字节").arg(count(taken), count(total));
    progress_->setAccessibleDescription(progressText_);
    status_->setText(progressText_);
}

void SendFileWindow::showStalled(qint64 ms)
{
    if (ms == 0) {
        status_->setText(progressText_);
        return;
    }
    status_->setText(QStringLiteral("%1；中心已 %2 秒未接收，等待中")
                         .arg(progressText_)
                         .arg(ms / 1000));
}

void SendFileWindow::showFinished(FileSender::Outcome outcome, const QString &why)
{
    setRunning(false);
    switch (outcome) {
    case FileSender::Outcome::Done:
        status_->setText(QStringLiteral("发送完毕：%1 字节").arg(count(sender_.total())));
        break;
    case FileSender::Outcome::Cancelled:
    case FileSender::Outcome::Failed:
        status_->setText(QStringLiteral("%1；%2").arg(progressText_, why));
        break;
    }
}

void SendFileWindow::setRunning(bool running)
{
    send_->setEnabled(!running);
    cancel_->setEnabled(running);
    choose_->setEnabled(!running);
    file_->setReadOnly(running);
}
