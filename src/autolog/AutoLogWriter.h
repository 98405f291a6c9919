#pragma once

#include "AutoLogSettings.h"

#include "../record/RecordReader.h"
#include "../record/TimedLogLines.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>

class QTimer;

// Writes a session's record to its automatic log as the entries come: the
// timed log's lines with the link's events, and optionally the received bytes
// beside it. Lives on a thread of its own and reads the record as the save
// does, so the receive tick never waits for the disk. What it wrote goes to
// the system at once and to the disk at least every second. A file that
// cannot be made or written is told once; the entries stay in the record and
// are written, into a new file, once the folder takes them again.
class AutoLogWriter : public QObject
{
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 200;
    static constexpr int kSyncMs = 1000;

    // clock: now, in ms since the epoch (files are named and cut by it).
    // The first skipEntries entries are not written: an earlier writer did,
    // or the log was off while they came.
    AutoLogWriter(const SessionRecord &record, const AutoLogSettings &settings,
                  std::function<qint64()> clock, qint64 skipEntries = 0);
    ~AutoLogWriter() override;

    // Any thread: the record's entries written, the skipped ones included.
    qint64 entriesWritten() const { return entriesWritten_.load(); }
    QString currentFile() const;

    // The file names this log uses: "velkor-2027-01-04_21-38-49.log", with
    // "-2", "-3" … when a name is taken.
    static bool isLogName(const QString &fileName);

public slots:
    void start();  // on the writer's thread
    void finish(); // writes what the record holds, then closes
    void cycle();  // one round of reading and writing

signals:
    void failed(const QString &file, const QString &reason);
    void resumed(const QString &file);
    void fileOpened(const QString &file);

private:
    bool writePending();
    bool openNext(QString *file, QString *reason);
    void closeFiles();
    void removeOld(qint64 now);
    void fail(const QString &file, const QString &reason);
    void syncIfDue(bool now);

    const SessionRecord &record_;
    const AutoLogSettings settings_;
    std::function<qint64()> clock_;
    RecordReader reader_;
    TimedLogLines lines_{true};
    QTimer *timer_ = nullptr;
    QFile log_;
    QFile raw_;
    qint64 fileBytes_ = 0; // in the log file being written
    qint64 fileDay_ = 0;   // its local date (Julian day)
    QByteArray pending_;    // lines read from the record, not yet written
    QByteArray pendingRaw_;
    qint64 pendingEntries_ = 0;
    qint64 skip_ = 0;
    bool failing_ = false;
    QElapsedTimer sinceSync_;
    bool unsynced_ = false;
    std::atomic<qint64> entriesWritten_{0};
    mutable QMutex nameMutex_;
    QString currentFile_;
};
