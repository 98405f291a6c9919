/*
 * Splits an append-only byte stream into 64 KiB pages and moves the oldest full ones to a
 * temporary file when the budget is exceeded. A page's index fixes its offset in that file, so
 * firstInMemory_ alone tells read() whether to look in memory or on disk. Reads and writes share
 * one file object and its position.
 */
#include "PagedStore.h"

#include "../platform/SpillFile.h"

#include <QDir>
#include <QFile>

#include <cstring>

PagedStore::~PagedStore() = default;

void PagedStore::clear()
{
    size_ = 0;
    pages_.clear();
    firstInMemory_ = 0;
    spill_.reset();
    spillFailed_ = false;
    cachedPage_ = -1;
    cache_.clear();
    error_.clear();
}

void PagedStore::append(const char *data, qsizetype n)
{
    while (n > 0) {
        if (pages_.empty() || pages_.back().size() == kPageSize) {
            pages_.emplace_back();
            pages_.back().reserve(kPageSize);
            // The default 16 MiB budget holds 256 pages, so starting the 257th spills page 0. A
            // budget changed by setBudget() takes effect here, at the next new page.
            spillWhileOverBudget();
        }
        QByteArray &page = pages_.back();
        const qsizetype part = std::min<qsizetype>(n, kPageSize - page.size());
        page.append(data, part);
        data += part;
        n -= part;
        size_ += part;
    }
}

qint64 PagedStore::memoryUsed() const
{
    return qint64(pages_.size() - firstInMemory_) * kPageSize;
}

void PagedStore::spillWhileOverBudget()
{
    // Full pages only: the newest is still being written.
    while (!spillFailed_ && firstInMemory_ + 1 < pages_.size() && memoryUsed() > budget_) {
        if (!spill_) {
            QString why;
            spill_ = SpillFile::open(QDir::tempPath(), &why);
            if (!spill_) {
                spillFailed_ = true;
                error_ = why;
                return;
            }
        }
        QByteArray &page = pages_[firstInMemory_];
        // Seek every time, since read() may have moved the position. The page is released only
        // after a full write, so a failure leaves its bytes in memory.
        if (!spill_->seek(qint64(firstInMemory_) * kPageSize) || spill_->write(page) != page.size()) {
            spillFailed_ = true;
            error_ = spill_->errorString();
            return;
        }
        page = QByteArray();
        ++firstInMemory_;
    }
}

bool PagedStore::read(qint64 at, qsizetype n, char *out) const
{
    if (at < 0 || at + n > size_)
        return false;
    while (n > 0) {
        // A range may cross pages: at 65530 with n 10 takes 6 bytes from page 0, then 4 from page
        // 1.
        const qint64 index = at / kPageSize;
        const qsizetype offset = qsizetype(at % kPageSize);
        const qsizetype part = std::min<qsizetype>(n, kPageSize - offset);
        const QByteArray *page = &pages_[std::size_t(index)];
        if (std::size_t(index) < firstInMemory_) {
            // Spilled pages no longer change, so the cached copy stays valid until another page
            // replaces it or clear() runs.
            if (cachedPage_ != index) {
                if (!spill_->seek(index * kPageSize)) {
                    error_ = spill_->errorString();
                    return false;
                }
                cache_ = spill_->read(kPageSize);
                if (cache_.size() != kPageSize) {
                    error_ = spill_->errorString();
                    cachedPage_ = -1;
                    return false;
                }
                cachedPage_ = index;
            }
            page = &cache_;
        }
        std::memcpy(out, page->constData() + offset, std::size_t(part));
        out += part;
        at += part;
        n -= part;
    }
    return true;
}
