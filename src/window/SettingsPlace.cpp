#include "SettingsPlace.h"

#include <QCoreApplication>
#include <QSettings>

namespace SettingsPlace {

void use()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Velkor"));
    QCoreApplication::setApplicationName(QStringLiteral("velkor-terminal"));
    QSettings now;
    if (!now.allKeys().isEmpty())
        return;
    const QSettings old(QCoreApplication::organizationName(), QStringLiteral("Velkor  Test"));
    for (const QString &key : old.allKeys())
        now.setValue(key, old.value(key));
}

} // namespace SettingsPlace
