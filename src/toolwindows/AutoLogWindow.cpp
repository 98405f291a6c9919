#include "AutoLogWindow.h"

#include "../widgets/FileDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
constexpr qint64 MiB = 1024 * 1024;
} // namespace

AutoLogWindow::AutoLogWindow(QWidget *parent)
    : QDialog(parent), enabled_(new QCheckBox(QStringLiteral("启用自动记录"), this)),
      folder_(new QLineEdit(this)), choose_(new QPushButton(QStringLiteral("选择…"), this)),
      sizeMiB_(new QSpinBox(this)), keep_(new QComboBox(this)), keepValue_(new QSpinBox(this)),
      raw_(new QCheckBox(QStringLiteral("同时保存接收的原始字节（.bin）"), this)),
      current_(new QLabel(this)), message_(new QLabel(this))
{
    setObjectName(QStringLiteral("AutoLogWindow"));
    setWindowTitle(QStringLiteral("自动记录"));
    folder_->setObjectName(QStringLiteral("AutoLogFolder"));
    folder_->setAccessibleName(QStringLiteral("记录文件夹"));
    folder_->setMinimumWidth(260);
    choose_->setObjectName(QStringLiteral("AutoLogChoose"));
    sizeMiB_->setRange(1, 1024 * 1024);
    sizeMiB_->setSuffix(QStringLiteral(" MiB"));
    sizeMiB_->setAccessibleName(QStringLiteral("单个文件最大"));
    keep_->addItem(QStringLiteral("最近的文件数"));
    keep_->addItem(QStringLiteral("最近的天数"));
    keep_->setAccessibleName(QStringLiteral("保留旧文件"));
    keepValue_->setRange(1, 100000);
    keepValue_->setAccessibleName(QStringLiteral("保留的数量"));
    current_->setTextFormat(Qt::PlainText);
    current_->setWordWrap(true);
    message_->setObjectName(QStringLiteral("AutoLogMessage"));
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    QPalette maroon = message_->palette();
    maroon.setColor(QPalette::WindowText, QColor(128, 0, 0));
    message_->setPalette(maroon);
    message_->hide();

    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(folder_, 1);
    folderRow->addWidget(choose_);
    auto *keepRow = new QHBoxLayout;
    keepRow->addWidget(keep_);
    keepRow->addWidget(keepValue_);
    auto *form = new QFormLayout;
    form->addRow(enabled_);
    form->addRow(QStringLiteral("文件夹"), folderRow);
    form->addRow(QStringLiteral("文件超过此大小另起新文件"), sizeMiB_);
    form->addRow(QStringLiteral("保留"), keepRow);
    form->addRow(raw_);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole)
        ->setObjectName(QStringLiteral("AutoLogOk"));
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("每天零点和文件超过大小时另起新文件，"
                                                "文件名为开始的日期和时间。"),
                                 this));
    layout->addWidget(current_);
    layout->addWidget(message_);
    layout->addWidget(buttons);

    connect(choose_, &QPushButton::clicked, this, &AutoLogWindow::chooseFolder);
    connect(buttons, &QDialogButtonBox::accepted, this, &AutoLogWindow::confirm);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(keep_, &QComboBox::currentIndexChanged, this, &AutoLogWindow::keepChanged);
    connect(keepValue_, &QSpinBox::valueChanged, this, [this](int value) {
        (keep_->currentIndex() == 0 ? keepCount_ : keepDays_) = value;
    });
}

void AutoLogWindow::showSettings(const AutoLogSettings &settings, const QString &currentFile)
{
    enabled_->setChecked(settings.enabled);
    folder_->setText(QDir::toNativeSeparators(settings.folder));
    sizeMiB_->setValue(static_cast<int>(qMax<qint64>(1, settings.maxFileBytes / MiB)));
    keepCount_ = settings.keepCount;
    keepDays_ = settings.keepDays;
    const QSignalBlocker block(keep_);
    keep_->setCurrentIndex(settings.keep == AutoLogSettings::Keep::Days ? 1 : 0);
    keepChanged();
    raw_->setChecked(settings.rawBytes);
    current_->setText(currentFile.isEmpty()
                          ? QString()
                          : QStringLiteral("正在写入：%1").arg(QDir::toNativeSeparators(currentFile)));
    current_->setVisible(!currentFile.isEmpty());
    message_->hide();
}

AutoLogSettings AutoLogWindow::chosen() const
{
    AutoLogSettings s;
    s.enabled = enabled_->isChecked();
    s.folder = QDir::fromNativeSeparators(folder_->text().trimmed());
    s.maxFileBytes = sizeMiB_->value() * MiB;
    s.keep = keep_->currentIndex() == 1 ? AutoLogSettings::Keep::Days : AutoLogSettings::Keep::Count;
    s.keepCount = keepCount_;
    s.keepDays = keepDays_;
    s.rawBytes = raw_->isChecked();
    return s;
}

void AutoLogWindow::tell(const QString &text)
{
    message_->setText(text);
    message_->setVisible(!text.isEmpty());
}

void AutoLogWindow::keepChanged()
{
    const QSignalBlocker block(keepValue_);
    keepValue_->setSuffix(keep_->currentIndex() == 0 ? QStringLiteral(" 个") : QStringLiteral(" 天"));
    keepValue_->setValue(keep_->currentIndex() == 0 ? keepCount_ : keepDays_);
}

void AutoLogWindow::chooseFolder()
{
    QFileDialog *dialog = FileDialog::make(this, QStringLiteral("选择自动记录的文件夹"),
                                           QDir::fromNativeSeparators(folder_->text()));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setObjectName(QStringLiteral("AutoLogFolderDialog"));
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString &folder) { folder_->setText(QDir::toNativeSeparators(folder)); });
    dialog->open();
}

void AutoLogWindow::confirm()
{
    const AutoLogSettings s = chosen();
    if (s.enabled && s.folder.isEmpty()) {
        tell(QStringLiteral("请先选择记录的文件夹"));
        return;
    }
    emit applied(s);
    if (message_->isHidden())
        accept();
}
