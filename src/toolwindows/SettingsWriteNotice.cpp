#include "SettingsWriteNotice.h"

#include "../platform/SettingsWrite.h"

#include <QAbstractButton>
#include <QDir>
#include <QMessageBox>

SettingsWriteNotice::SettingsWriteNotice(QWidget *window) : QObject(window), window_(window)
{
    connect(&SettingsWrite::instance(), &SettingsWrite::failed, this, &SettingsWriteNotice::tell);
}

void SettingsWriteNotice::tell(const QString &what, const QString &file, const QString &reason)
{
    if (!box_) {
        box_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("设置未保存"), QString(),
                               QMessageBox::Ok, window_);
        box_->setObjectName(QStringLiteral("settingsWriteFailed"));
        box_->setWindowModality(Qt::NonModal); // the operator goes on working
        box_->button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    }
    box_->setText(QStringLiteral("“%1”的改动未能写入设置文件：\n%2\n原因：%3。")
                      .arg(what, QDir::toNativeSeparators(file), reason));
    box_->setInformativeText(QStringLiteral("改动在程序关闭前仍然有效。设置文件可以写入后，"
                                            "下一次改动会把未写入的改动一起写入；"
                                            "否则下次启动时这些改动就没有了。"));
    box_->show();
    box_->raise();
}
