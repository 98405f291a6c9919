#pragma once

#include <QString>
#include <QVariant>

// One setting written through at once, and in the operator's words why not
// when the settings file could not be written (a read-only or full folder).
struct SettingsWrite
{
    QString file;   // the settings file
    QString reason; // empty when written

    bool failed() const { return !reason.isEmpty(); }

    static SettingsWrite write(const QString &key, const QVariant &value);
    // Why a file there cannot be written, as far as can be told from outside.
    static QString whyNotWritable(const QString &file);
};
