/*
 * Names the application for QSettings, then fills an empty store once from the one under the old
 * name.
 */
#include "SettingsPlace.h"

#include "../platform/SettingsLocation.h"

#include <QCoreApplication>
#include <QSettings>

namespace SettingsPlace {

void use()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Velkor"));
    QCoreApplication::setApplicationName(QStringLiteral("velkor-terminal"));
    const bool portable = SettingsLocation::isPortable(QCoreApplication::applicationDirPath());
    if (portable)
        SettingsLocation::keepIn(QCoreApplication::applicationDirPath());
    // Built after the names and the portable folder are set, since a default QSettings picks its
    // store when constructed.
    QSettings now;
    // A portable copy brings nothing along from where an installed one kept its settings.
    if (portable || !now.allKeys().isEmpty())
        return;
    const QString oldName = QStringLiteral("Velkor  Test");
    if (!SettingsLocation::exist(QCoreApplication::organizationName(), oldName))
        return;
    const QSettings old(QCoreApplication::organizationName(), oldName);
    // Reached only while the new store is empty, so no setting is overwritten.
    for (const QString &key : old.allKeys())
        now.setValue(key, old.value(key));
}

} // namespace SettingsPlace
