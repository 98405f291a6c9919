#pragma once

#include "RecordWriter.h"

#include <QObject>
#include <QString>
#include <atomic>

// Saves a record to a file on a thread of its own, so that the window goes on
// receiving meanwhile. The file is replaced only when everything was written:
// a failure or a cancel leaves what was there before.
class SaveJob : public QObject
{
    Q_OBJECT
public:
    SaveJob(const SessionRecord &record, const QString &fileName, RecordWriter::Form form,
            bool windowsText = false);

    QString fileName() const { return fileName_; }

    // Any thread.
    void cancel() { cancel_.store(true); }

public slots:
    void run();

signals:
    void progress(qint64 done, qint64 total);
    void finished(RecordWriter::Result result, const QString &error);

private:
    const SessionRecord &record_;
    RecordSnapshot upTo_;
    QString fileName_;
    RecordWriter::Form form_;
    bool windowsText_;
    std::atomic_bool cancel_{false};
};
