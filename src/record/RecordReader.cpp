/*
 * Decodes a stream of packed entries through a copy of one page at a time, up to the end of a
 * snapshot. An entry starts with its kind and the change of connection in one number, then the
 * change of time; a sender's id, a length and bytes follow where the kind has them. Connection and
 * time are running sums, so entries must be read in order, from the start or from a checkpoint
 * that brings the sums along. When next() answers false, error() tells a failure from the plain
 * end.
 */
#include "RecordReader.h"

namespace {

// Small changes of either sign stay small numbers: 0, 1, 2, 3 stand for 0, -1, 1, -2.
qint64 unzigzag(quint64 v)
{
    return static_cast<qint64>(v >> 1) ^ -static_cast<qint64>(v & 1);
}

} // namespace

RecordReader::RecordReader(const SessionRecord &record, const RecordSnapshot &upTo)
    : record_(&record), end_(upTo.streamBytes)
{
}

RecordReader::RecordReader(const SessionRecord &record, const RecordSnapshot &upTo,
                           const RowCheckpoint &from)
    : record_(&record), end_(upTo.streamBytes), pos_(from.offset), time_(from.timeBefore),
      connection_(from.connectionBefore)
{
}

void RecordReader::extendTo(const RecordSnapshot &upTo)
{
    end_ = upTo.streamBytes;
    pageStart_ = -1; // the page held may have grown since it was copied
}

bool RecordReader::loadPageAt(qint64 position)
{
    const int size = record_->pageSize_; // fixed once anything was written
    // Rounded down to the page's first byte: with pages of 4096, position 5000 lies in page 1,
    // which starts at 4096.
    const qint64 start = position / size * size;
    if (start == pageStart_)
        return true;
    if (!record_->page(position / size, &page_, &error_))
        return false;
    pageStart_ = start;
    return true;
}

bool RecordReader::readByte(quint8 *byte)
{
    if (pos_ >= end_ || !loadPageAt(pos_))
        return false;
    *byte = static_cast<quint8>(page_[pos_ - pageStart_]);
    ++pos_;
    return true;
}

// Seven bits a byte, the lowest first; a set high bit says that more follow. The bytes AC 02 give
// 44 + 2 * 128 = 300. A tenth byte that still asks for more is an error.
bool RecordReader::readVarint(quint64 *value)
{
    *value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        quint8 b = 0;
        if (!readByte(&b))
            return false;
        *value |= quint64(b & 0x7F) << shift;
        if (!(b & 0x80))
            return true;
    }
    error_ = QStringLiteral("bad entry header");
    return false;
}

bool RecordReader::readBytes(qsizetype size, QByteArray *out)
{
    out->clear();
    out->reserve(size);
    while (size > 0) {
        if (pos_ >= end_ || !loadPageAt(pos_))
            return false;
        const qsizetype offset = pos_ - pageStart_;
        // An entry may run over several pages, so take what this page holds and load the next one
        // on the following turn.
        const qsizetype part = std::min<qsizetype>(size, page_.size() - offset);
        if (part <= 0) {
            error_ = QStringLiteral("record ends early");
            return false;
        }
        out->append(page_.constData() + offset, part);
        pos_ += part;
        size -= part;
    }
    return true;
}

bool RecordReader::next(RecordEntry *entry)
{
    return next(entry, -1, nullptr);
}

bool RecordReader::next(RecordEntry *entry, qsizetype maxBytes, qint64 *size)
{
    quint64 head = 0;
    quint64 time = 0;
    entryStart_ = pos_;
    if (pos_ >= end_ || !readVarint(&head) || !readVarint(&time))
        return false;
    if ((head & 15) >= RecordEntry::kKinds) {
        error_ = QStringLiteral("bad entry kind");
        return false;
    }
    entry->kind = static_cast<RecordEntry::Kind>(head & 15);
    // A head of 37 is kind 5 with 2 above the low four bits, which means one connection further.
    connection_ += static_cast<int>(unzigzag(head >> 4));
    time_ += unzigzag(time);
    entry->connection = connection_;
    entry->msecsSinceEpoch = time_;
    entry->bytes.clear();
    entry->origin.clear();
    if (entry->isSent()) {
        quint64 id = 0;
        if (!readVarint(&id))
            return false;
        // Senders are few and come in runs: ask the record only when it changes.
        if (static_cast<int>(id) != lastOriginId_) {
            lastOriginId_ = static_cast<int>(id);
            lastOrigin_ = record_->originName(lastOriginId_);
        }
        entry->origin = lastOrigin_;
    }
    if (size)
        *size = 0;
    if (entry->hasBytes()) {
        quint64 length = 0;
        if (!readVarint(&length))
            return false;
        if (size)
            *size = static_cast<qint64>(length);
        const auto whole = static_cast<qsizetype>(length);
        const qsizetype kept = maxBytes < 0 ? whole : std::min(whole, maxBytes);
        if (!readBytes(kept, &entry->bytes))
            return false;
        if (kept < whole) {
            // The skipped bytes are not loaded, so their presence is checked against the end here.
            // Afterwards pos_ stands just behind the entry's bytes, the place visitBytes() counts
            // back from.
            if (end_ - pos_ < whole - kept) {
                error_ = QStringLiteral("record ends early");
                return false;
            }
            pos_ += whole - kept;
        }
    }
    return true;
}
