#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

// Settings written through at once, and a write that fails (a read-only or
// full folder) told in the operator's words: what was not remembered, the
// file and the reason. Told once until a write goes through again; what was
// not written stays pending in QSettings and goes with the next write that
// can be made.
class SettingsWrite : public QObject
{
    Q_OBJECT
public:
    static SettingsWrite &instance();

    // False when the settings file could not be written; what names the
    // setting for the operator.
    static bool write(const QString &key, const QVariant &value, const QString &what);
    // Why a file there cannot be written, as far as can be told from outside.
    static QString whyNotWritable(const QString &file);

signals:
    void failed(const QString &what, const QString &file, const QString &reason);

private:
    bool failing_ = false; // the last write failed, and was told
};
