#pragma once

#include <QtGlobal>
#include <deque>
#include <vector>

// An ascending list of line starts, in chunks that each carry an offset of
// their own: moving every start after an edit by the characters it added or
// removed costs one addition per chunk, and an edit's new starts go into one
// chunk, so that an edit at the front of a long text costs what one at its
// end does.
class LineStarts
{
public:
    qint64 size() const { return size_; }
    bool empty() const { return size_ == 0; }
    qint64 operator[](qint64 index) const;
    qint64 front() const { return (*this)[0]; }
    qint64 back() const { return (*this)[size_ - 1]; }

    // One start only.
    void reset(qint64 start);
    void pushBack(qint64 start);
    void pushFront(qint64 start);
    // Removes [from, to) and puts starts in their place.
    void replace(qint64 from, qint64 to, const std::vector<qint64> &starts);
    void erase(qint64 from, qint64 to) { replace(from, to, {}); }
    // Adds delta to every start from index on.
    void shiftFrom(qint64 index, qint64 delta);
    // The index of the first start greater than value (size() when none is).
    qint64 upperBound(qint64 value) const;

    // Starts per chunk, about.
    static constexpr size_t kChunk = 1024;

private:
    struct Chunk
    {
        qint64 shift = 0;
        std::vector<qint64> values; // each start less the shift
    };

    // The chunk holding an index, and the index in it.
    std::pair<size_t, size_t> locate(qint64 index) const;
    void recount(size_t fromChunk);
    void split(size_t chunk);

    std::deque<Chunk> chunks_;
    std::vector<qint64> firsts_; // the index of each chunk's first start
    qint64 size_ = 0;
};
