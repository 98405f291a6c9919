#pragma once

#include "RecordEntry.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class QIODevice;

// Where a record stood at one moment: a reader given it sees exactly the
// entries appended until then, however many come later.
struct RecordSnapshot
{
    qint64 streamBytes = 0;
    qint64 entries = 0;
    qint64 receivedBytes = 0;
};

// Every entry of a session, kept once and compactly: a few bytes of header
// (kind, time and connection as differences from the entry before) followed
// by the chunk's bytes, in one stream cut into pages. The newest pages stay
// in memory up to a budget; older ones go to a temporary file in the system's
// temporary folder, which goes when the record does. A spill that fails (a
// full disk) keeps its pages in memory, says so once, and is tried again with
// the next full page.
//
// Appends come from one thread; readers (RecordReader) may run on others.
class SessionRecord : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kDefaultMemoryBudget = 64 * 1024 * 1024;
    static constexpr int kDefaultPageSize = 64 * 1024;

    explicit SessionRecord(QObject *parent = nullptr);
    ~SessionRecord() override;

    // Pages kept in memory at most (their capacity), beyond which the oldest spill.
    void setMemoryBudget(qint64 bytes);
    qint64 memoryBudget() const { return budget_; }
    // Only while the record is empty.
    void setPageSize(int bytes);
    // Where pages spill to, instead of a temporary file; opened for reading and writing.
    void setSpillDevice(std::unique_ptr<QIODevice> device);

    void append(const RecordEntry &entry);

    RecordSnapshot snapshot() const;
    qint64 receivedBytes() const;
    qint64 memoryUsed() const;   // capacity of the pages held in memory
    qint64 spilledBytes() const; // in the spill file
    QString spillFileName() const;

signals:
    // A spill failed; not said again until one has succeeded.
    void spillFailed(const QString &reason);

private:
    friend class RecordReader;

    void write(const char *data, qsizetype size);
    void spillWhileOverBudget();
    bool spillPage(qsizetype index, QString *reason);
    // A copy of page index, from memory or read back from the spill file.
    bool page(qsizetype index, QByteArray *out, QString *reason) const;

    mutable QMutex mutex_; // pages_, the spill device and the counts
    qint64 budget_ = kDefaultMemoryBudget;
    int pageSize_ = kDefaultPageSize;
    std::vector<QByteArray> pages_; // null once spilled
    qsizetype firstInMemory_ = 0;
    std::unique_ptr<QIODevice> spill_;
    bool spillFailing_ = false;
    RecordSnapshot end_;
    qint64 lastTime_ = 0;
    int lastConnection_ = 0;
    QByteArray header_; // scratch for one entry's header
};
