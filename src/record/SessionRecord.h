#pragma once

#include "RecordEntry.h"
#include "SpilledArray.h"
#include "TextStreams.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QHash>
#include <QStringList>
#include <deque>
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
    // The session's figures at that moment.
    qint64 receivedChunks = 0;
    qint64 sentBytes = 0;
    qint64 sentChunks = 0;
    qint64 links = 0;          // links made
    qint64 drops = 0;          // links lost without being asked to close
    qint64 lastReceivedAt = 0; // ms since the epoch; 0 before the first chunk
    qint64 rows[3] = {0, 0, 0}; // rows of each RowFilter
};

// Which entries are rows of the session's view. The link's events are rows
// under every filter; marks for the receive pane alone are none.
enum class RowFilter : quint8 { Both, Received, Sent };
constexpr int kRowFilters = 3;

// Where to start reading to reach a row without reading what comes before:
// one per kRowsPerCheckpoint rows of a filter, a few bytes per entry at most.
struct RowCheckpoint
{
    qint64 offset = 0;       // of the row's entry in the stream
    qint64 timeBefore = 0;   // the decoder's state before that entry
    qint64 prevRowTime = 0;  // the time of the row before it under this filter; 0 if none
    qint64 lastSentTime = 0; // the time of the last sent entry before it; 0 if none
    int connectionBefore = 0;
};

// Every entry of a session, kept once and compactly: a few bytes of header
// (kind, time and connection as differences from the entry before; for sent
// bytes the number of their sender) followed by the entry's bytes, in one
// stream cut into pages. The newest pages stay
// in memory up to a budget; older ones go to a temporary file in the system's
// temporary folder, which goes when the record does. The view's index (its
// checkpoints and the characters split between reads) spills the same way,
// so what the record holds in memory barely grows with the session (a few
// bytes for every 4096 entries of the index). A spill that fails (a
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
    // Only while nothing has spilled.
    void setPageSize(int bytes);
    // Entries of the view's index a page of it holds (checkpoints, split
    // characters); only before the first append. Small pages spill early.
    void setIndexPageSize(qint64 entries);
    // Where pages spill to, instead of a temporary file; opened for reading and writing.
    void setSpillDevice(std::unique_ptr<QIODevice> device);

    void append(const RecordEntry &entry);

    static constexpr int kRowsPerCheckpoint = 64;
    static bool isRow(RecordEntry::Kind kind, RowFilter filter);
    // The checkpoint of the block holding row (row / kRowsPerCheckpoint).
    bool checkpoint(RowFilter filter, qint64 block, RowCheckpoint *out) const;
    // The last block whose first row's entry starts at or before offset; -1 if none.
    qint64 blockAtOrBefore(RowFilter filter, qint64 offset) const;
    // The character split between the received entry at offset and the next
    // of its link, the next one appended before upTo (a stream offset); false if none.
    bool splitFrom(qint64 offset, qint64 upTo, SplitCharacter *out) const;
    // The character split between the entry before in its stream and the one at offset.
    bool splitTo(qint64 offset, SplitCharacter *out) const;
    // The entries whose last byte the next entry of their stream took, where
    // that next one lies in [from, upTo) of the stream.
    std::vector<qint64> splitsEndingIn(qint64 from, qint64 upTo) const;
    // The name of a sender, by the number the stream keeps for it.
    QString originName(int id) const;

    RecordSnapshot snapshot() const;
    qint64 receivedBytes() const;
    qint64 memoryUsed() const;   // capacity of the pages held in memory
    qint64 spilledBytes() const; // in the spill file
    // The view's index and the split characters held in memory.
    qint64 indexMemoryUsed() const;
    QString spillFileName() const;

signals:
    // A spill failed; not said again until one has succeeded.
    void spillFailed(const QString &reason);

private:
    friend class RecordReader;

    void write(const char *data, qsizetype size);
    void count(const RecordEntry &entry, qint64 offset);
    int originId(const QString &origin);
    void spillWhileOverBudget();
    bool spillPage(qsizetype index, QString *reason);
    // A spill of the pages or the index that failed, told once until one succeeds.
    void spilled(bool ok, const QString &reason);
    void spilled(Spill spill, const QString &reason);
    // A copy of page index, from memory or read back from the spill file.
    bool page(qsizetype index, QByteArray *out, QString *reason) const;

    mutable QMutex mutex_; // pages_, the spill device and the counts
    qint64 budget_ = kDefaultMemoryBudget;
    int pageSize_ = kDefaultPageSize;
    std::deque<QByteArray> pages_; // pages firstInMemory_ onwards
    qsizetype firstInMemory_ = 0;
    std::unique_ptr<QIODevice> spill_;
    bool spillFailing_ = false;
    RecordSnapshot end_;
    qint64 lastTime_ = 0;
    int lastConnection_ = 0;
    QByteArray header_; // scratch for one entry's header

    // The view's index and the session's figures, kept as entries come.
    SpilledArray<RowCheckpoint> checkpoints_[kRowFilters];
    qint64 lastRowTime_[kRowFilters] = {0, 0, 0};
    qint64 lastSentTime_ = 0;
    bool closeRequested_ = false; // a Disconnect came since the last link was made
    TextStreams textStreams_;
    // In the received stream, in the order of both the entries that begin
    // and those that end them.
    SpilledArray<SplitCharacter> splits_;
    QStringList origins_;
    QHash<QString, int> originIds_;
};
