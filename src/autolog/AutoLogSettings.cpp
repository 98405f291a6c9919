/*
 * Keeps the automatic log's settings in QSettings under one key group; load corrects what it
 * reads, while save writes the fields as they stand and then checks that they reached the store.
 */
#include "AutoLogSettings.h"

#include <QSettings>

namespace {

const QString kGroup = QStringLiteral("autoLog/");

} // namespace

AutoLogSettings AutoLogSettings::load()
{
    QSettings settings;
    AutoLogSettings s;
    s.enabled = settings.value(kGroup + QStringLiteral("enabled"), false).toBool();
    s.folder = settings.value(kGroup + QStringLiteral("folder")).toString();
    // At least 1024, also when the stored value is 0 or no number, which toLongLong turns into 0.
    s.maxFileBytes =
        qMax<qint64>(1024, settings.value(kGroup + QStringLiteral("maxFileBytes"),
                                          kDefaultMaxFileBytes).toLongLong());
    // Anything but "days", a missing key included, means Count.
    s.keep = settings.value(kGroup + QStringLiteral("keep")).toString() == QStringLiteral("days")
                 ? Keep::Days
                 : Keep::Count;
    s.keepCount = qMax(1, settings.value(kGroup + QStringLiteral("keepCount"), 100).toInt());
    s.keepDays = qMax(1, settings.value(kGroup + QStringLiteral("keepDays"), 30).toInt());
    s.rawBytes = settings.value(kGroup + QStringLiteral("rawBytes"), false).toBool();
    // Only the returned copy is switched off; the stored flag stays until a save.
    if (s.folder.isEmpty())
        s.enabled = false; // nowhere to write
    return s;
}

bool AutoLogSettings::save(QString *reason) const
{
    QSettings settings;
    settings.setValue(kGroup + QStringLiteral("enabled"), enabled);
    settings.setValue(kGroup + QStringLiteral("folder"), folder);
    settings.setValue(kGroup + QStringLiteral("maxFileBytes"), maxFileBytes);
    settings.setValue(kGroup + QStringLiteral("keep"),
                      keep == Keep::Days ? QStringLiteral("days") : QStringLiteral("count"));
    settings.setValue(kGroup + QStringLiteral("keepCount"), keepCount);
    settings.setValue(kGroup + QStringLiteral("keepDays"), keepDays);
    settings.setValue(kGroup + QStringLiteral("rawBytes"), rawBytes);
    // setValue may only cache; sync forces the write, so that status can tell whether it worked.
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    *reason = settings.status() == QSettings::AccessError
                  ? QStringLiteral("设置文件 %1 无法写入").arg(settings.fileName())
                  : QStringLiteral("设置文件 %1 格式有误").arg(settings.fileName());
    return false;
}
