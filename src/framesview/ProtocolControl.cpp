/*
 * Loads a protocol file, holds the result as a shared read-only object and announces changes by
 * signals. Startup, reload and the file dialog all go through open(), which replaces the held
 * protocol only after a successful load.
 */
#include "ProtocolControl.h"

#include "../widgets/FileDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

namespace {
const QString kKey = QStringLiteral("protocol/file");
}

ProtocolControl::ProtocolControl(QObject *parent) : QObject(parent) {}

void ProtocolControl::restore()
{
    const QString path = QSettings().value(kKey).toString();
    if (!path.isEmpty())
        open(path);
}

bool ProtocolControl::open(const QString &path)
{
    // Kept even when loading fails, so reload() can retry the same file and choose() starts in its
    // folder.
    path_ = path;
    auto loaded = Protocol::load(path);
    if (auto *why = std::get_if<QString>(&loaded)) {
        error_ = *why;
        emit stateChanged();
        return false;
    }
    protocol_ = std::get<std::shared_ptr<const Protocol>>(std::move(loaded));
    // Cleared before the settings are written: a failed write leaves its own message in error_,
    // yet open() still returns true because the protocol is in force.
    error_.clear();
    QSettings settings;
    settings.setValue(kKey, path);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        error_ = QStringLiteral("协议已载入，但设置无法写入：下次启动时不会自动载入“%1”")
                     .arg(protocol_->fileName());
    emit protocolChanged();
    emit stateChanged();
    return true;
}

void ProtocolControl::reload()
{
    if (!path_.isEmpty())
        open(path_);
}

void ProtocolControl::choose(QWidget *parent)
{
    const QString folder = path_.isEmpty() ? QString() : QFileInfo(path_).absolutePath();
    QFileDialog *dialog = FileDialog::make(parent, QStringLiteral("打开协议文件"), folder,
                                           QStringLiteral("协议文件 (*.yaml *.yml);;所有文件 (*)"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &file) { open(file); });
    // Returns without waiting for a choice; the file arrives later through fileSelected.
    dialog->open();
}

QString ProtocolControl::status() const
{
    return protocol_ ? QStringLiteral("协议：%1").arg(protocol_->fileName())
                     : QStringLiteral("未载入协议");
}
