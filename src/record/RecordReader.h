#pragma once

#include "RecordEntry.h"
#include "SessionRecord.h"

#include <QString>
#include <algorithm>

// Reads a record's entries in order, from the first (or from a checkpoint) to
// those of a snapshot. May run on another thread than the one appending.
class RecordReader
{
public:
    RecordReader(const SessionRecord &record, const RecordSnapshot &upTo);
    // Starts at a row's checkpoint instead of the first entry.
    RecordReader(const SessionRecord &record, const RecordSnapshot &upTo,
                 const RowCheckpoint &from);

    // False at the end, or when the spill file could not be read (error()).
    bool next(RecordEntry *entry);
    // The same, keeping at most maxBytes of the entry's bytes and skipping the
    // rest unread; *size gets the entry's whole size.
    bool next(RecordEntry *entry, qsizetype maxBytes, qint64 *size);

    // The entry's bytes where they lie, a page's part at a time, without a
    // copy: valid until the next call. Call right after next(entry, 0, &size).
    template <typename Visit> bool visitBytes(qint64 size, Visit &&visit)
    {
        qint64 at = pos_ - size;
        while (at < pos_) {
            if (!loadPageAt(at))
                return false;
            const qint64 offset = at - pageStart_;
            const qint64 part = std::min<qint64>(pos_ - at, page_.size() - offset);
            if (part <= 0) {
                error_ = QStringLiteral("record ends early");
                return false;
            }
            visit(page_.constData() + offset, static_cast<qsizetype>(part));
            at += part;
        }
        return true;
    }

    // Reads on to a later snapshot of the same record, from where it stopped.
    void extendTo(const RecordSnapshot &upTo);

    qint64 position() const { return pos_; } // of the stream, for progress
    qint64 entryStart() const { return entryStart_; } // of the entry last read
    qint64 end() const { return end_; }
    QString error() const { return error_; }

private:
    bool readByte(quint8 *byte);
    bool readVarint(quint64 *value);
    bool readBytes(qsizetype size, QByteArray *out);
    bool loadPageAt(qint64 position);

    const SessionRecord *record_;
    qint64 end_;
    qint64 pos_ = 0;
    qint64 entryStart_ = 0;
    QByteArray page_;
    qint64 pageStart_ = -1;
    qint64 time_ = 0;
    int connection_ = 0;
    int lastOriginId_ = -1;
    QString lastOrigin_;
    QString error_;
};
