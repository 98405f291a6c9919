#include "SessionRecord.h"

#include "../platform/SpillFile.h"

#include <QDir>
#include <QMutexLocker>
#include <algorithm>

namespace {

quint64 zigzag(qint64 v)
{
    return (static_cast<quint64>(v) << 1) ^ static_cast<quint64>(v >> 63);
}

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
    end_.streamBytes = 0;
    write(all.constData(), all.size());
    spillWhileOverBudget();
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
    if (SplitCharacter split; textStreams_.next(entry, offset, &split))
        splits_[entry.isSent() ? 1 : 0].push_back(split);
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
        if (end_.rows[f] % kRowsPerCheckpoint == 0)
            checkpoints_[f].push_back(
                {offset, lastTime_, lastRowTime_[f], lastSentTime_, lastConnection_});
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
    if (block < 0 || block >= static_cast<qint64>(list.size()))
        return false;
    *out = list[static_cast<std::size_t>(block)];
    return true;
}

bool SessionRecord::splitFrom(qint64 offset, qint64 upTo, SplitCharacter *out) const
{
    QMutexLocker lock(&mutex_);
    for (const std::vector<SplitCharacter> &splits : splits_) {
        const auto at = std::lower_bound(
            splits.begin(), splits.end(), offset,
            [](const SplitCharacter &s, qint64 value) { return s.from < value; });
        if (at != splits.end() && at->from == offset) {
            if (at->to >= upTo)
                return false;
            *out = *at;
            return true;
        }
    }
    return false;
}

bool SessionRecord::splitTo(qint64 offset, SplitCharacter *out) const
{
    QMutexLocker lock(&mutex_);
    for (const std::vector<SplitCharacter> &splits : splits_) {
        const auto at = std::lower_bound(
            splits.begin(), splits.end(), offset,
            [](const SplitCharacter &s, qint64 value) { return s.to < value; });
        if (at != splits.end() && at->to == offset) {
            *out = *at;
            return true;
        }
    }
    return false;
}

std::vector<qint64> SessionRecord::splitsEndingIn(qint64 from, qint64 upTo) const
{
    QMutexLocker lock(&mutex_);
    std::vector<qint64> out;
    for (const std::vector<SplitCharacter> &splits : splits_) {
        auto at = std::lower_bound(
            splits.begin(), splits.end(), from,
            [](const SplitCharacter &s, qint64 value) { return s.to < value; });
        for (; at != splits.end() && at->to < upTo; ++at)
            out.push_back(at->from);
    }
    return out;
}

qint64 SessionRecord::blockAtOrBefore(RowFilter filter, qint64 offset) const
{
    QMutexLocker lock(&mutex_);
    const auto &list = checkpoints_[static_cast<int>(filter)];
    const auto after = std::upper_bound(
        list.begin(), list.end(), offset,
        [](qint64 value, const RowCheckpoint &c) { return value < c.offset; });
    return static_cast<qint64>(after - list.begin()) - 1;
}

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
    const auto last = static_cast<qsizetype>(pages_.size()) - 1;
    while (firstInMemory_ < last && (last + 1 - firstInMemory_) * qint64(pageSize_) > budget_) {
        QString reason;
        if (!spillPage(firstInMemory_, &reason)) {
            if (!spillFailing_) {
                spillFailing_ = true;
                // Told outside the lock: a slot may read the record.
                QMetaObject::invokeMethod(
                    this, [this, reason] { emit spillFailed(reason); }, Qt::QueuedConnection);
            }
            return;
        }
        spillFailing_ = false;
        pages_[firstInMemory_] = QByteArray();
        ++firstInMemory_;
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
    const QByteArray &page = pages_[index];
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
        *out = pages_[index];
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
    for (auto i = static_cast<std::size_t>(firstInMemory_); i < pages_.size(); ++i)
        used += pages_[i].capacity();
    return used;
}

qint64 SessionRecord::spilledBytes() const
{
    QMutexLocker lock(&mutex_);
    return firstInMemory_ * qint64(pageSize_);
}

QString SessionRecord::spillFileName() const
{
    QMutexLocker lock(&mutex_);
    auto *file = qobject_cast<QFileDevice *>(spill_.get());
    return file ? file->fileName() : QString();
}
