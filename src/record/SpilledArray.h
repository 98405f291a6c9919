#pragma once

#include "../platform/SpillFile.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <algorithm>
#include <deque>
#include <memory>
#include <type_traits>
#include <vector>

// What an append did about pages past what stays in memory.
enum class Spill { None, Done, Failed };

// An array that only grows, of plain values, kept like the record's pages:
// the newest few pages of it in memory, the older ones in a temporary file
// of their own, read back a page at a time (the last few read are kept). What
// it holds in memory grows by one value per page. A spill that fails keeps
// the page in memory and is tried again with the next full page. Not
// thread-safe: its owner locks.
template <typename T> class SpilledArray
{
    static_assert(std::is_trivially_copyable_v<T>);

public:
    static constexpr qint64 kDefaultPerPage = 4096;
    static constexpr std::size_t kPagesInMemory = 2; // the page being filled and one before
    static constexpr std::size_t kPagesKeptRead = 8;

    // Values a page holds; only while the array is empty.
    void setPerPage(qint64 values)
    {
        if (size_ == 0 && values > 0)
            perPage_ = values;
    }

    qint64 size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Failed, with the reason, when a full page could not be spilled (it stays in memory).
    Spill push_back(const T &value, QString *reason)
    {
        if (memory_.empty() || qint64(memory_.back().size()) == perPage_) {
            memory_.emplace_back();
            memory_.back().reserve(std::size_t(perPage_));
            firsts_.push_back(value);
        }
        memory_.back().push_back(value);
        ++size_;
        return spillWhileOver(reason);
    }

    // The value at index, read back from the file where it spilled; false
    // with the reason when that read failed.
    bool at(qint64 index, T *out, QString *reason) const
    {
        const qint64 page = index / perPage_;
        const auto within = std::size_t(index % perPage_);
        if (page >= firstInMemory_) {
            *out = memory_[std::size_t(page - firstInMemory_)][within];
            return true;
        }
        const std::vector<T> *read = spilledPage(page, reason);
        if (!read)
            return false;
        *out = (*read)[within];
        return true;
    }

    // The first index whose value is not before key (as std::lower_bound does
    // with less(value, key)); size() when none, or when a page could not be
    // read back (with the reason). The values must be sorted by less. Reads
    // back one page at most: the first value of every page stays in memory.
    template <typename Key, typename Less>
    qint64 lowerBound(const Key &key, Less less, QString *reason) const
    {
        const auto past = std::lower_bound(firsts_.begin(), firsts_.end(), key, less);
        if (past == firsts_.begin())
            return 0;
        const qint64 page = (past - firsts_.begin()) - 1; // its first value is before key
        const std::vector<T> *values = nullptr;
        if (page >= firstInMemory_)
            values = &memory_[std::size_t(page - firstInMemory_)];
        else if (!(values = spilledPage(page, reason)))
            return size_;
        const qint64 inPage = std::min<qint64>(perPage_, size_ - page * perPage_);
        const auto end = values->begin() + inPage;
        return page * perPage_ +
               (std::lower_bound(values->begin(), end, key, less) - values->begin());
    }

    qint64 bytesInMemory() const
    {
        qint64 bytes = 0;
        for (const std::vector<T> &page : memory_)
            bytes += qint64(page.capacity() * sizeof(T));
        for (const Read &r : read_)
            bytes += qint64(r.values.capacity() * sizeof(T));
        return bytes + qint64(firsts_.capacity() * sizeof(T));
    }
    qint64 spilledBytes() const { return firstInMemory_ * perPage_ * qint64(sizeof(T)); }

private:
    struct Read
    {
        qint64 page = -1;
        std::vector<T> values;
    };

    Spill spillWhileOver(QString *reason)
    {
        // Only full pages spill; the one being filled stays.
        Spill done = Spill::None;
        while (memory_.size() > kPagesInMemory) {
            if (!file_) {
                file_ = SpillFile::open(QDir::tempPath(), reason);
                if (!file_)
                    return Spill::Failed;
            }
            const std::vector<T> &page = memory_.front();
            const auto bytes = qint64(page.size() * sizeof(T));
            if (!file_->seek(firstInMemory_ * perPage_ * qint64(sizeof(T))) ||
                file_->write(reinterpret_cast<const char *>(page.data()), bytes) != bytes ||
                !file_->flush()) {
                *reason = file_->errorString();
                return Spill::Failed;
            }
            memory_.pop_front();
            ++firstInMemory_;
            done = Spill::Done;
        }
        return done;
    }

    const std::vector<T> *spilledPage(qint64 page, QString *reason) const
    {
        for (auto r = read_.begin(); r != read_.end(); ++r) {
            if (r->page == page) {
                std::rotate(read_.begin(), r, r + 1); // most recent first
                return &read_.front().values;
            }
        }
        Read fresh;
        fresh.page = page;
        fresh.values.resize(std::size_t(perPage_));
        const auto bytes = qint64(perPage_ * sizeof(T));
        if (!file_ || !file_->seek(page * bytes) ||
            file_->read(reinterpret_cast<char *>(fresh.values.data()), bytes) != bytes) {
            *reason = file_ ? file_->errorString() : QStringLiteral("no spill file");
            return nullptr;
        }
        if (read_.size() == kPagesKeptRead)
            read_.pop_back();
        read_.push_front(std::move(fresh));
        return &read_.front().values;
    }

    qint64 perPage_ = kDefaultPerPage;
    std::deque<std::vector<T>> memory_; // pages firstInMemory_ onwards
    std::vector<T> firsts_;             // the first value of every page: a few bytes per page
    qint64 firstInMemory_ = 0;
    qint64 size_ = 0;
    std::unique_ptr<QFile> file_;
    mutable std::deque<Read> read_; // spilled pages read back, most recent first
};
