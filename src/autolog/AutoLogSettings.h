#pragma once

#include <QString>
#include <QtGlobal>

// How the session's automatic log is kept: off until the operator turns it
// on, then remembered in the program's settings.
struct AutoLogSettings
{
    static constexpr qint64 kDefaultMaxFileBytes = 100 * 1024 * 1024;
    enum class Keep { Count, Days }; // which old files stay

    bool enabled = false;
    QString folder;
    qint64 maxFileBytes = kDefaultMaxFileBytes; // a new file past this size
    Keep keep = Keep::Count;
    int keepCount = 100; // files, the one being written included
    int keepDays = 30;
    bool rawBytes = false; // the received bytes as they came, beside the log (.bin)

    static AutoLogSettings load();
    // False, with the reason, when the settings could not be written.
    bool save(QString *reason) const;

    bool operator==(const AutoLogSettings &) const = default;
};
