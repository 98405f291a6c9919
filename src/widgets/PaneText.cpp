/*
 * Stores a text as a queue of bounded blocks, with a parallel queue of the absolute offset at
 * which each block starts. Callers pass offsets from the current front; locate() adds base_ and
 * finds the block by binary search. Appends fill the last block, front removal drops whole blocks
 * and cuts into one, and replace() rebuilds the blocks it touches. The two queues must change
 * together, since an index into one is used in the other.
 */
#include "PaneText.h"

#include <algorithm>

std::pair<size_t, qsizetype> PaneText::locate(qint64 offset) const
{
    if (blocks_.empty())
        return {0, 0};
    const qint64 absolute = base_ + offset;
    // The last block starting at or before the offset holds it: with base_ 100 and starts 100 and
    // 4196, offset 4096 is absolute 4196, which gives block 1, index 0.
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), absolute);
    const size_t block =
        static_cast<size_t>(std::max<std::ptrdiff_t>(after - starts_.begin() - 1, 0));
    const qsizetype in = static_cast<qsizetype>(absolute - starts_[block]);
    // The end holds no character, so it is answered as one past the last block; replace() turns
    // that back into the last block's end.
    if (in >= blocks_[block].size() && block + 1 == blocks_.size())
        return {blocks_.size(), 0};
    return {block, in};
}

QChar PaneText::at(qint64 offset) const
{
    if (offset < 0 || offset >= size_)
        return {};
    const auto [block, in] = locate(offset);
    return blocks_[block][in];
}

QString PaneText::mid(qint64 from, qint64 to) const
{
    QString out;
    from = std::max<qint64>(from, 0);
    to = std::min(to, size_);
    if (from >= to)
        return out;
    out.reserve(static_cast<qsizetype>(to - from));
    visit(from, to, [&out](QStringView piece, qint64) {
        out += piece;
        return true;
    });
    return out;
}

void PaneText::append(QStringView text)
{
    while (!text.isEmpty()) {
        if (blocks_.empty() || blocks_.back().size() >= kBlock) {
            // Taken before size_ grows, so it is the absolute offset of the new block's first
            // character.
            starts_.push_back(base_ + size_);
            blocks_.emplace_back();
            // Reserved whole: an append is a copy into room already there.
            blocks_.back().reserve(kBlock);
        }
        QString &back = blocks_.back();
        const qsizetype n = std::min(kBlock - back.size(), text.size());
        back.append(text.left(n));
        size_ += n;
        text = text.mid(n);
    }
}

void PaneText::removeFront(qint64 chars)
{
    chars = std::clamp<qint64>(chars, 0, size_);
    // Starts are absolute, so blocks that stay whole keep theirs. Removing 5000 from two blocks of
    // 4096 drops the first and cuts 904 from the second, whose start moves by 904.
    base_ += chars;
    size_ -= chars;
    while (chars > 0 && !blocks_.empty()) {
        QString &front = blocks_.front();
        if (front.size() <= chars) {
            chars -= front.size();
            blocks_.pop_front();
            starts_.pop_front();
            continue;
        }
        front.remove(0, static_cast<qsizetype>(chars));
        starts_.front() += chars;
        chars = 0;
    }
    if (blocks_.empty())
        starts_.clear();
}

void PaneText::replace(qint64 from, qint64 to, QStringView text)
{
    from = std::clamp<qint64>(from, 0, size_);
    to = std::clamp<qint64>(to, from, size_);
    // This also takes the empty text, so below here first is the index of a real block.
    if (from == size_) {
        append(text);
        return;
    }
    const auto [first, firstIn] = locate(from);
    auto [last, lastIn] = locate(to);
    if (last == blocks_.size()) { // to is the end: the last block to its end
        last = blocks_.size() - 1;
        lastIn = blocks_[last].size();
    }
    // What survives of the first and last blocks touched is joined around the new text. If nothing
    // is left, no piece goes in and the blocks are simply gone.
    QString joined = QStringView(blocks_[first]).left(firstIn).toString();
    joined += text;
    joined += QStringView(blocks_[last]).mid(lastIn);
    const qint64 start = starts_[first];
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(first),
                  blocks_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(first),
                  starts_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    std::vector<QString> pieces;
    // Half-full pieces leave room for typing without a split at every key.
    for (qsizetype i = 0; i < joined.size(); i += kBlock / 2)
        pieces.push_back(joined.mid(i, kBlock / 2));
    // Only the count matters here: restartFrom() sets the values, also for the later blocks, which
    // shift with the change in length.
    std::vector<qint64> starts(pieces.size(), start);
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(first), pieces.begin(),
                   pieces.end());
    starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(first), starts.begin(),
                   starts.end());
    size_ += text.size() - (to - from);
    restartFrom(first);
}

// The starts of the blocks from this one on, after the ones before changed.
void PaneText::restartFrom(size_t block)
{
    for (size_t i = block; i < blocks_.size(); ++i)
        starts_[i] = i == 0 ? base_ : starts_[i - 1] + blocks_[i - 1].size();
}

void PaneText::clear()
{
    // Moves past the emptied text, so that an absolute offset is not used again for another
    // character.
    base_ += size_;
    size_ = 0;
    blocks_.clear();
    starts_.clear();
}

qint64 PaneText::indexOf(QChar c, qint64 from, qint64 to) const
{
    qint64 found = -1;
    visit(from, to, [&](QStringView piece, qint64 at) {
        const qsizetype i = piece.indexOf(c);
        if (i >= 0)
            found = at + i;
        // Answering false ends the visit at the first hit, before a later block could overwrite
        // found.
        return i < 0;
    });
    return found;
}

qint64 PaneText::lastIndexOf(QChar c, qint64 from, qint64 downTo) const
{
    const QString piece = mid(downTo, from + 1);
    const qsizetype i = piece.lastIndexOf(c);
    // mid() raises a negative downTo to 0, so the index counts from there too.
    return i < 0 ? -1 : std::max<qint64>(downTo, 0) + i;
}
