#include "SettingsLocation.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace SettingsLocation {

bool isPortable(const QString &programFolder)
{
    return !programFolder.isEmpty() &&
           QFileInfo(QDir(programFolder).filePath(QLatin1String(kPortableMarker))).isFile();
}

void keepIn(const QString &folder)
{
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    // The machine-wide fallbacks are read only, but they are the machine's,
    // not the copy's: kept beside it too.
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, folder);
}

bool exist(const QString &organisation, const QString &application)
{
#ifdef Q_OS_WIN
    // The organisation's key, which the program's own settings live under
    // anyway, lists the applications' keys without opening them.
    const QSettings parent(QStringLiteral("HKEY_CURRENT_USER\\Software\\") + organisation,
                           QSettings::NativeFormat);
    return parent.childGroups().contains(application, Qt::CaseInsensitive);
#else
    const QSettings settings(organisation, application);
    return !settings.allKeys().isEmpty();
#endif
}

} // namespace SettingsLocation
