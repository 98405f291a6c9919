#include "SettingsWrite.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStorageInfo>

#include <algorithm>

SettingsWrite &SettingsWrite::instance()
{
    static SettingsWrite one;
    return one;
}

bool SettingsWrite::write(const QString &key, const QVariant &value, const QString &what)
{
    QSettings settings;
    // QSettings says AccessError from the start where the application has
    // no organization's name (the program always has one: SettingsPlace);
    // then a failed write cannot be told from a good one.
    const bool told = settings.status() != QSettings::AccessError;
    settings.setValue(key, value);
    settings.sync();
    // A file that does not read back (FormatError) is still written over.
    const bool failed = told && settings.status() == QSettings::AccessError;
    SettingsWrite &one = instance();
    if (failed && !one.failing_)
        emit one.failed(what, settings.fileName(), whyNotWritable(settings.fileName()));
    one.failing_ = failed;
    return !failed;
}

QString SettingsWrite::whyNotWritable(const QString &file)
{
    const QFileInfo info(file);
    // Windows' settings are a registry key, named without a file's suffix.
    if (info.suffix().isEmpty())
        return QStringLiteral("无法写入注册表");
    // The nearest folder that is there: the settings folder may not be yet.
    QString folder = info.absolutePath();
    while (!QFileInfo(folder).isDir() && QFileInfo(folder).absolutePath() != folder) {
        if (QFileInfo(folder).exists())
            return QStringLiteral("“%1”不是文件夹").arg(QDir::toNativeSeparators(folder));
        folder = QFileInfo(folder).absolutePath();
    }
    const QStorageInfo storage(folder);
    if (storage.isValid() && storage.isReadOnly())
        return QStringLiteral("所在的磁盘是只读的");
    if (info.exists() && !info.isWritable())
        return QStringLiteral("文件是只读的");
    if (!QFileInfo(folder).isWritable())
        return QStringLiteral("文件夹“%1”是只读的").arg(QDir::toNativeSeparators(folder));
    // A file is written beside it first and then put in its place.
    if (storage.isValid() && storage.bytesAvailable() < std::max<qint64>(info.size(), 0) + 4096)
        return QStringLiteral("磁盘已满");
    return QStringLiteral("无法写入");
}
