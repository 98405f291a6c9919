#pragma once

#include "AutoLogSettings.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <functional>

class AutoLogWriter;
class SessionRecord;

// The session's automatic log, on or off as its settings say: its writer on
// a thread of its own, and what the operator is to be told about it.
class AutoLog : public QObject
{
    Q_OBJECT
public:
    explicit AutoLog(const SessionRecord &record, QObject *parent = nullptr);
    ~AutoLog() override;

    // Before the first start: files are named and cut by this clock.
    void setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }

    AutoLogSettings settings() const { return settings_; }
    // Starts, stops or starts anew (a new file) as the settings say.
    void apply(const AutoLogSettings &settings);
    bool running() const { return writer_ != nullptr; }
    // Writes what the record holds and closes the files: the program ends.
    void stop();

    // Any thread.
    qint64 entriesWritten() const;
    QString currentFile() const;
    // Empty while all is well; else the file and why it could not be written.
    QString notice() const { return notice_; }

signals:
    void noticeChanged(const QString &text);
    void fileOpened(const QString &file);

private:
    void setNotice(const QString &text);

    const SessionRecord &record_;
    std::function<qint64()> clock_;
    AutoLogSettings settings_;
    QThread thread_;
    AutoLogWriter *writer_ = nullptr;
    QString notice_;
    qint64 loggedUpTo_ = -1; // entries written when the last writer stopped; -1 before any
};
