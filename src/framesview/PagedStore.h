#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

#include <QFile>

// Bytes appended in pages, the newest kept in memory up to a budget and the
// older ones written to a temporary file of their own (the user's, removed when
// it closes), read back when asked for. A spill that fails keeps its pages in
// memory and says why once.
class PagedStore
{
public:
    static constexpr qint64 kDefaultBudget = 16 * 1024 * 1024;
    static constexpr int kPageSize = 64 * 1024;

    explicit PagedStore(qint64 budget = kDefaultBudget) : budget_(budget) {}
    ~PagedStore();
    PagedStore(const PagedStore &) = delete;
    PagedStore &operator=(const PagedStore &) = delete;

    void setBudget(qint64 bytes) { budget_ = bytes; }
    void clear();
    qint64 size() const { return size_; }
    void append(const char *data, qsizetype n);
    // Copies [at, at + n) into out; false when the spilled part could not be read.
    bool read(qint64 at, qsizetype n, char *out) const;

    qint64 memoryUsed() const; // the pages held in memory
    qint64 spilledBytes() const { return qint64(firstInMemory_) * kPageSize; }
    QString error() const { return error_; }

private:
    void spillWhileOverBudget();

    qint64 budget_;
    qint64 size_ = 0;
    std::vector<QByteArray> pages_; // null once spilled
    std::size_t firstInMemory_ = 0;
    std::unique_ptr<QFile> spill_;
    bool spillFailed_ = false;
    mutable qint64 cachedPage_ = -1; // a spilled page read back
    mutable QByteArray cache_;
    mutable QString error_;
};
