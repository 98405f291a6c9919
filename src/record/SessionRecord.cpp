#include "SessionRecord.h"

#include "../platform/SpillFile.h"

#include <QDir>
#include <QMutexLocker>
#include <algorithm>

namespace {

// Folds the sign into the lowest bit so that small negative differences stay short as well: 0, -1,
// 1, -2 become 0, 1, 2, 3.
quint64 zigzag(qint64 v)
{
    return (static_cast<quint64>(v) << 1) ^ static_cast<quint64>(v >> 63);
}

// Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes AC 02.
// Zero still takes one byte.
void putVarint(QByteArray &out, quint64 v)
{
    while (v >= 0x80) {
        out.append(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.append(static_cast<char>(v));
}

} // namespace

SessionRecord::SessionRecord(QObject *parent) : QObject(parent) {}

SessionRecord::~SessionRecord() = default;

void SessionRecord::setMemoryBudget(qint64 bytes)
{
    QMutexLocker lock(&mutex_);
    budget_ = bytes;
}

// Ignored once a page has spilled, because a page's place in the spill device is its index times
// the page size.
void SessionRecord::setPageSize(int bytes)
{
    QMutexLocker lock(&mutex_);
    if (bytes <= 0 || firstInMemory_ > 0)
        return;
    // Nothing spilled yet: what is there is cut again into pages of the new size.
    QByteArray all;
    for (const QByteArray &page : pages_)
        all += page;
    pages_.clear();
    pageSize_ = bytes;
    // write() adds the same bytes again. The stream itself does not change, so checkpoint offsets
    // and the other counts stay valid.
    end_.streamBytes = 0;
    write(all.constData(), all.size());
    spillWhileOverBudget();
}

void SessionRecord::setIndexPageSize(qint64 entries)
{
    QMutexLocker lock(&mutex_);
    splits_.setPerPage(entries);
    for (auto &list : checkpoints_)
        list.setPerPage(entries);
}

void SessionRecord::setSpillDevice(std::unique_ptr<QIODevice> device)
{
    QMutexLocker lock(&mutex_);
    spill_ = std::move(device);
}

void SessionRecord::append(const RecordEntry &entry)
{
    // Kind in the low four bits, the change of connection above them: one
    // byte for the usual entry, plus one or two for the time since the last.
    header_.clear();
    putVarint(header_,
              zigzag(entry.connection - lastConnection_) << 4 | static_cast<quint64>(entry.kind));
    putVarint(header_, zigzag(entry.msecsSinceEpoch - lastTime_));

    QMutexLocker lock(&mutex_);
    if (entry.isSent())
        putVarint(header_, static_cast<quint64>(originId(entry.origin)));
    if (entry.hasBytes())
        putVarint(header_, static_cast<quint64>(entry.bytes.size()));
    const qint64 offset = end_.streamBytes;
    count(entry, offset);
    if (SplitCharacter split; textStreams_.next(entry, offset, &split)) {
        QString reason;
        spilled(splits_.push_back(split, &reason), reason);
    }
    lastConnection_ = entry.connection;
    lastTime_ = entry.msecsSinceEpoch;
    write(header_.constData(), header_.size());
    if (entry.hasBytes())
        write(entry.bytes.constData(), entry.bytes.size());
    ++end_.entries;
    spillWhileOverBudget();
}

bool SessionRecord::isRow(RecordEntry::Kind kind, RowFilter filter)
{
    if (RecordEntry::isLinkEvent(kind))
        return true;
    const bool received = kind == RecordEntry::Kind::Text || kind == RecordEntry::Kind::Hex;
    const bool sent = kind == RecordEntry::Kind::Sent;
    switch (filter) {
    case RowFilter::Both:
        return received || sent;
    case RowFilter::Received:
        return received;
    case RowFilter::Sent:
        return sent;
    }
    return false;
}

void SessionRecord::count(const RecordEntry &entry, qint64 offset)
{
    for (int f = 0; f < kRowFilters; ++f) {
        if (!isRow(entry.kind, static_cast<RowFilter>(f)))
            continue;
        if (end_.rows[f] % kRowsPerCheckpoint == 0) {
            QString reason;
            spilled(
                checkpoints_[f].push_back(
                    {offset, lastTime_, lastRowTime_[f], lastSentTime_, lastConnection_}, &reason),
                reason);
        }
        ++end_.rows[f];
        lastRowTime_[f] = entry.msecsSinceEpoch;
    }
    switch (entry.kind) {
    case RecordEntry::Kind::Text:
    case RecordEntry::Kind::Hex:
        end_.receivedBytes += entry.bytes.size();
        ++end_.receivedChunks;
        end_.lastReceivedAt = entry.msecsSinceEpoch;
        break;
    case RecordEntry::Kind::Sent:
        end_.sentBytes += entry.bytes.size();
        ++end_.sentChunks;
        lastSentTime_ = entry.msecsSinceEpoch;
        break;
    case RecordEntry::Kind::Connected:
        ++end_.links;
        closeRequested_ = false;
        break;
    case RecordEntry::Kind::Disconnect:
        closeRequested_ = true;
        break;
    case RecordEntry::Kind::LinkDropped:
        if (!closeRequested_)
            ++end_.drops;
        closeRequested_ = false;
        break;
    default:
        break;
    }
}

// The number is the index in origins_. Names are never removed, so numbers already in the stream
// keep their meaning.
int SessionRecord::originId(const QString &origin)
{
    const auto found = originIds_.constFind(origin);
    if (found != originIds_.constEnd())
        return *found;
    origins_ << origin;
    originIds_.insert(origin, static_cast<int>(origins_.size() - 1));
    return static_cast<int>(origins_.size() - 1);
}

QString SessionRecord::originName(int id) const
{
    QMutexLocker lock(&mutex_);
    return id >= 0 && id < origins_.size() ? origins_[id] : QString();
}

bool SessionRecord::checkpoint(RowFilter filter, qint64 block, RowCheckpoint *out) const
{
    QMutexLocker lock(&mutex_);
    const auto &list = checkpoints_[static_cast<int>(filter)];
    if (block < 0 || block >= list.size())
        return false;
    QString reason;
    return list.at(block, out, &reason);
}

bool SessionRecord::splitFrom(qint64 offset, qint64 upTo, SplitCharacter *out) const
{
    QMutexLocker lock(&mutex_);
    QString reason;
    const qint64 at = splits_.lowerBound(
        offset, [](const SplitCharacter &s, qint64 value) { return s.from < value; }, &reason);
    SplitCharacter split;
    if (at >= splits_.size() || !splits_.at(at, &split, &reason) || split.from != offset ||
        split.to >= upTo)
        return false;
    *out = split;
    return true;
}

bool SessionRecord::splitTo(qint64 offset, SplitCharacter *out) const
{
    QMutexLocker lock(&mutex_);
    QString reason;
    const qint64 at = splits_.lowerBound(
        offset, [](const SplitCharacter &s, qint64 value) { return s.to < value; }, &reason);
    SplitCharacter split;
    if (at >= splits_.size() || !splits_.at(at, &split, &reason) || split.to != offset)
        return false;
    *out = split;
    return true;
}

std::vector<qint64> SessionRecord::splitsEndingIn(qint64 from, qint64 upTo) const
{
    QMutexLocker lock(&mutex_);
    std::vector<qint64> out;
    QString reason;
    qint64 at = splits_.lowerBound(
        from, [](const SplitCharacter &s, qint64 value) { return s.to < value; }, &reason);
    for (SplitCharacter split;
         at < splits_.size() && splits_.at(at, &split, &reason) && split.to < upTo; ++at)
        out.push_back(split.from);
    return out;
}

qint64 SessionRecord::blockAtOrBefore(RowFilter filter, qint64 offset) const
{
    QMutexLocker lock(&mutex_);
    const auto &list = checkpoints_[static_cast<int>(filter)];
    QString reason;
    // The first checkpoint past offset, less one.
    return list.lowerBound(
               offset, [](const RowCheckpoint &c, qint64 value) { return c.offset <= value; },
               &reason) -
           1;
}

// Fills the last page before starting another, so an entry, even its header, may run across pages.
// With 65536-byte pages and 65530 bytes used, ten bytes are split into 6 and 4. All pages but the
// last are therefore full, which lets an offset be turned into a page index by division.
void SessionRecord::write(const char *data, qsizetype size)
{
    while (size > 0) {
        if (pages_.empty() || pages_.back().size() == pageSize_) {
            pages_.emplace_back();
            pages_.back().reserve(pageSize_);
        }
        QByteArray &page = pages_.back();
        // A reader holding this page makes the append copy it: keep it whole.
        if (page.capacity() < pageSize_)
            page.reserve(pageSize_);
        const qsizetype part = std::min<qsizetype>(size, pageSize_ - page.size());
        page.append(data, part);
        data += part;
        size -= part;
        end_.streamBytes += part;
    }
}

void SessionRecord::spillWhileOverBudget()
{
    // Only full pages spill; the one being written stays.
    while (pages_.size() > 1 && qint64(pages_.size()) * pageSize_ > budget_) {
        QString reason;
        const bool ok = spillPage(firstInMemory_, &reason);
        spilled(ok, reason);
        if (!ok)
            return;
        pages_.pop_front();
        ++firstInMemory_;
    }
}

void SessionRecord::spilled(Spill spill, const QString &reason)
{
    if (spill != Spill::None)
        spilled(spill == Spill::Done, reason);
}

void SessionRecord::spilled(bool ok, const QString &reason)
{
    if (ok) {
        spillFailing_ = false;
        return;
    }
    if (!spillFailing_) {
        spillFailing_ = true;
        // Told outside the lock: a slot may read the record.
        QMetaObject::invokeMethod(
            this, [this, reason] { emit spillFailed(reason); }, Qt::QueuedConnection);
    }
}

bool SessionRecord::spillPage(qsizetype index, QString *reason)
{
    if (!spill_) {
        std::unique_ptr<QFile> file = SpillFile::open(QDir::tempPath(), reason);
        if (!file)
            return false;
        spill_ = std::move(file);
    }
    const QByteArray &page = pages_[std::size_t(index - firstInMemory_)];
    if (!spill_->seek(index * qint64(pageSize_)) || spill_->write(page) != page.size()) {
        *reason = spill_->errorString();
        return false;
    }
    // A full disk often shows only when the buffer goes out.
    if (auto *file = qobject_cast<QFileDevice *>(spill_.get()); file && !file->flush()) {
        *reason = file->errorString();
        return false;
    }
    return true;
}

bool SessionRecord::page(qsizetype index, QByteArray *out, QString *reason) const
{
    QMutexLocker lock(&mutex_);
    if (index >= firstInMemory_) {
        *out = pages_[std::size_t(index - firstInMemory_)];
        return true;
    }
    if (!spill_->seek(index * qint64(pageSize_))) {
        *reason = spill_->errorString();
        return false;
    }
    *out = spill_->read(pageSize_);
    if (out->size() != pageSize_) {
        *reason = spill_->errorString();
        return false;
    }
    return true;
}

// append() holds the lock from counting to the last byte, so a snapshot never ends inside an
// entry.
RecordSnapshot SessionRecord::snapshot() const
{
    QMutexLocker lock(&mutex_);
    return end_;
}

qint64 SessionRecord::receivedBytes() const
{
    QMutexLocker lock(&mutex_);
    return end_.receivedBytes;
}

qint64 SessionRecord::memoryUsed() const
{
    QMutexLocker lock(&mutex_);
    qint64 used = 0;
    for (const QByteArray &page : pages_)
        used += page.capacity();
    return used;
}

qint64 SessionRecord::indexMemoryUsed() const
{
    QMutexLocker lock(&mutex_);
    qint64 used = splits_.bytesInMemory();
    for (const auto &list : checkpoints_)
        used += list.bytesInMemory();
    return used;
}

qint64 SessionRecord::spilledBytes() const
{
    QMutexLocker lock(&mutex_);
    return firstInMemory_ * qint64(pageSize_);
}

// Empty before the first spill, and also when the spill device is not a file.
QString SessionRecord::spillFileName() const
{
    QMutexLocker lock(&mutex_);
    auto *file = qobject_cast<QFileDevice *>(spill_.get());
    return file ? file->fileName() : QString();
}
