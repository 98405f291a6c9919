/*
 * Turns a flat index into a chunk and a place in it, and does all edits on that pair. A stored
 * value means nothing without its chunk's shift: reads add it, writes subtract it, and a search
 * subtracts it from the value sought. The table of first indexes must match the chunks before a
 * lookup, so whatever changes chunk sizes other than at the very end recounts it afterwards.
 * Moving starts by a delta leaves the sizes, and so that table, alone.
 */
#include "LineStarts.h"

#include <algorithm>

// Takes the last chunk whose first index is not above the index: with firsts 0, 1024, 2048, index
// 1500 gives chunk 1, place 476. Needs at least one entry in firsts_.
std::pair<size_t, size_t> LineStarts::locate(qint64 index) const
{
    const auto after = std::upper_bound(firsts_.begin(), firsts_.end(), index);
    const size_t chunk = static_cast<size_t>(std::max<std::ptrdiff_t>(after - firsts_.begin() - 1, 0));
    return {chunk, static_cast<size_t>(index - firsts_[chunk])};
}

qint64 LineStarts::operator[](qint64 index) const
{
    const auto [chunk, in] = locate(index);
    const Chunk &c = chunks_[chunk];
    return c.values[in] + c.shift;
}

// Entries before fromChunk must still be right, as each sum builds on the one before.
void LineStarts::recount(size_t fromChunk)
{
    firsts_.resize(chunks_.size());
    for (size_t i = fromChunk; i < chunks_.size(); ++i)
        firsts_[i] = i == 0 ? 0 : firsts_[i - 1] + static_cast<qint64>(chunks_[i - 1].values.size());
}

// Cuts only above twice kChunk, then goes on with the rest: 5000 values become 1024, 1024, 1024
// and 1928. The caller has to recount.
void LineStarts::split(size_t chunk)
{
    Chunk &c = chunks_[chunk];
    if (c.values.size() <= 2 * kChunk)
        return;
    Chunk second;
    second.shift = c.shift;
    second.values.assign(c.values.begin() + static_cast<std::ptrdiff_t>(kChunk), c.values.end());
    c.values.resize(kChunk);
    // The insertion invalidates c, so it must not be used after this.
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk) + 1, std::move(second));
    split(chunk + 1);
}

void LineStarts::reset(qint64 start)
{
    chunks_.assign(1, Chunk{0, {start}});
    firsts_.assign(1, 0);
    size_ = 1;
}

void LineStarts::pushBack(qint64 start)
{
    if (chunks_.empty() || chunks_.back().values.size() >= kChunk) {
        chunks_.push_back(Chunk{});
        // The old size is the new start's index, so no recount is needed here.
        firsts_.push_back(size_);
    }
    Chunk &c = chunks_.back();
    c.values.push_back(start - c.shift);
    ++size_;
}

void LineStarts::pushFront(qint64 start)
{
    if (chunks_.empty())
        chunks_.push_back(Chunk{});
    Chunk &c = chunks_.front();
    c.values.insert(c.values.begin(), start - c.shift);
    ++size_;
    split(0);
    recount(0);
}

void LineStarts::replace(qint64 from, qint64 to, const std::vector<qint64> &starts)
{
    from = std::clamp<qint64>(from, 0, size_);
    to = std::clamp<qint64>(to, from, size_);
    if (chunks_.empty())
        chunks_.push_back(Chunk{});
    size_t chunk;
    size_t in;
    // A chunk just added above has no entry in firsts_ yet, so locate() can't be asked at the end.
    if (from == size_) {
        chunk = chunks_.size() - 1;
        in = chunks_[chunk].values.size();
    } else {
        std::tie(chunk, in) = locate(from);
    }
    // What goes: the rest of this chunk, then the fronts of those after.
    qint64 gone = to - from;
    {
        std::vector<qint64> &v = chunks_[chunk].values;
        const size_t take = static_cast<size_t>(std::min<qint64>(gone, static_cast<qint64>(v.size() - in)));
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(in), v.begin() + static_cast<std::ptrdiff_t>(in + take));
        gone -= static_cast<qint64>(take);
    }
    size_t next = chunk + 1;
    while (gone > 0 && next < chunks_.size()) {
        std::vector<qint64> &v = chunks_[next].values;
        const size_t take = static_cast<size_t>(std::min<qint64>(gone, static_cast<qint64>(v.size())));
        v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(take));
        gone -= static_cast<qint64>(take);
        if (v.empty())
            chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(next));
        else
            ++next;
    }
    Chunk &c = chunks_[chunk];
    std::vector<qint64> shifted(starts.size());
    std::transform(starts.begin(), starts.end(), shifted.begin(), [&c](qint64 s) { return s - c.shift; });
    c.values.insert(c.values.begin() + static_cast<std::ptrdiff_t>(in), shifted.begin(), shifted.end());
    size_ += static_cast<qint64>(starts.size()) - (to - from);
    // One chunk stays even when empty, and its shift still counts for later insertions.
    if (c.values.empty() && chunks_.size() > 1)
        chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk));
    else
        split(chunk);
    recount(chunk > 0 ? chunk - 1 : 0);
}

void LineStarts::shiftFrom(qint64 index, qint64 delta)
{
    if (index >= size_ || delta == 0)
        return;
    const auto [chunk, in] = locate(std::max<qint64>(index, 0));
    // Earlier values here share this chunk's shift, so the later ones are changed singly.
    std::vector<qint64> &v = chunks_[chunk].values;
    for (size_t i = in; i < v.size(); ++i)
        v[i] += delta;
    for (size_t i = chunk + 1; i < chunks_.size(); ++i)
        chunks_[i].shift += delta;
}

qint64 LineStarts::upperBound(qint64 value) const
{
    // The first chunk whose first start is greater; the answer is in the one before.
    size_t lo = 0;
    size_t hi = chunks_.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        const Chunk &c = chunks_[mid];
        if (!c.values.empty() && c.values.front() + c.shift > value)
            hi = mid;
        else
            lo = mid + 1;
    }
    if (lo == 0)
        return 0;
    const Chunk &c = chunks_[lo - 1];
    // Equal starts are passed over: with shift 10 and values 0 and 5, value 10 gives place 1.
    const auto after = std::upper_bound(c.values.begin(), c.values.end(), value - c.shift);
    return firsts_[lo - 1] + (after - c.values.begin());
}
