#pragma once

#include "../record/SessionRecord.h"
#include "PagedStore.h"
#include "Protocol.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

// The session's frames, found across reads by the protocol in force, both
// ways: a row per frame (the time of its last byte, its link, its message and
// checksum verdict), a row for bytes in no frame with their count, and one
// for a frame past the limit. Built as the record grows, reading only what
// came since; apart from the record's rows of reads. Its rows and the bytes
// kept of each frame stay in memory up to a budget, the older ones spilled
// to a temporary file as the record's pages are.
class FrameIndex : public QObject
{
    Q_OBJECT
public:
    enum class Kind : quint8 { Frame, Stray, Oversized };
    enum class Verdict : quint8 { None, Good, Bad }; // None: no template checks it
    struct Row
    {
        qint64 time = 0;    // ms since the epoch, of the read that brought its last byte
        qint64 at = 0;      // its first bytes in the index's store
        qint32 size = 0;    // its whole size (Stray: the bytes in no frame)
        qint32 connection = 0;
        qint16 message = -1; // of the protocol's center frames (received) or messages (sent)
        Kind kind = Kind::Frame;
        bool sent = false;
        Verdict verdict = Verdict::None;
    };
    struct Counts
    {
        qint64 frames = 0;
        qint64 bad = 0;        // frames whose checksum or length is wrong
        qint64 strayBytes = 0; // bytes in no frame
        qint64 oversized = 0;
        bool operator==(const Counts &) const = default;
    };
    // The bytes kept of each frame, enough to read the usual frame again.
    static constexpr int kKeptBytes = 256;

    explicit FrameIndex(const SessionRecord &record, QObject *parent = nullptr);

    // Frames found by another protocol (or none: no rows) from the start.
    void setProtocol(std::shared_ptr<const Protocol> protocol);
    const Protocol *protocol() const { return protocol_.get(); }

    // Takes in what the record got since the last call, for at most about
    // `budgetMs` of work (the rest at the next call, so that a long session
    // opened late does not hold the window); `nowMsecs` ends a frame framed by
    // an idle gap when the line has been quiet that long.
    void refresh(qint64 nowMsecs, int budgetMs = 20);
    // How far reading the record has come, 0 to 1; 1 when all is in.
    double progress() const { return progress_; }

    // Memory for the rows and for the bytes kept, each; past it they spill.
    void setMemoryBudget(qint64 bytes);
    qint64 memoryUsed() const { return rows_.memoryUsed() + bytes_.memoryUsed(); }
    qint64 spilledBytes() const { return rows_.spilledBytes() + bytes_.spilledBytes(); }

    qsizetype size() const { return qsizetype(rows_.size() / qint64(sizeof(Row))); }
    Row row(qsizetype i) const; // a row of none (size 0) when it could not be read
    // The bytes kept of a row's frame (all of it up to kKeptBytes).
    QByteArray bytes(const Row &row) const;
    // The frame read again by its template: fields and verdict in words.
    Protocol::Identified identified(const Row &row) const;
    Counts counts() const { return counts_; }
    QString readError() const { return error_; }

signals:
    void reset();                             // every row went
    void appended(qsizetype from, qsizetype to); // rows [from, to) came

private:
    struct Direction
    {
        FrameSplitter::State state;
        qint64 lastTime = 0;
    };
    void take(const RecordEntry &entry);
    void split(Direction &d, bool sent, std::string_view bytes, qint64 time, int connection);
    void add(Direction &d, bool sent, std::string_view frame, qint64 time, int connection);
    void tally(const FrameSplitter::Tally &before, const FrameSplitter::Tally &after, bool sent,
               qint64 time, int connection);
    void flushGap(Direction &d, bool sent, qint64 time);

    const SessionRecord &record_;
    std::shared_ptr<const Protocol> protocol_;
    void push(const Row &row);

    PagedStore rows_;
    PagedStore bytes_;
    Counts counts_;
    FrameSplitter::Tally tally_;
    Direction in_, out_;
    int connection_ = 0;
    RowCheckpoint at_; // where reading goes on
    double progress_ = 1;
    mutable QString error_; // the record or a spilled page that could not be read
};
