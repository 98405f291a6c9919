/*
 * Keeps a queue of pieces, the oldest text in front, and running totals that must equal the sums
 * over it, so each change to a piece changes the totals in the same call. After an append the
 * caller asks charsToTrim(), takes that many characters off its text and reports them to
 * trimmed(), which moves their bytes to the hidden count. Bytes lost to an edit leave the shown
 * total without being counted as hidden.
 */
#include "DisplayLimit.h"

#include <algorithm>

namespace {

// Pieces smaller than this are merged with the one before.
constexpr qint64 kSmallPiece = 4096;

} // namespace

// Appends of 100 bytes share one piece until it holds 4100, since the size is tested before
// adding; the next append starts a new piece.
void DisplayLimit::shown(qint64 chars, qint64 bytes)
{
    if (chars <= 0 && bytes <= 0)
        return;
    // Received text is not merged into text put in by an edit, which shows no bytes.
    if (!pieces_.empty() && pieces_.back().bytes < kSmallPiece &&
        (pieces_.back().bytes > 0 || pieces_.back().chars == 0)) {
        pieces_.back().chars += chars;
        pieces_.back().bytes += bytes;
    } else {
        pieces_.push_back({chars, bytes});
    }
    shownChars_ += chars;
    shownBytes_ += bytes;
}

// The removal comes first: it takes text from position onwards, so position still marks the right
// place for the insertion.
void DisplayLimit::edited(qint64 position, qint64 removed, qint64 added)
{
    remove(position, removed);
    if (added > 0)
        insert(position, {added, 0});
}

qint64 DisplayLimit::remove(qint64 position, qint64 removed)
{
    position = std::clamp<qint64>(position, 0, shownChars_);
    removed = std::min(removed, shownChars_ - position);
    if (removed <= 0)
        return 0;
    const qint64 end = position + removed;
    qint64 gone = 0;
    std::deque<Piece> kept;
    qint64 start = 0; // of the piece, before the removal
    for (const Piece &piece : pieces_) {
        const qint64 pieceEnd = start + piece.chars;
        // A piece without characters has bytes but no width. It goes when its place lies within
        // the removed range, both ends included.
        const bool whole = piece.chars == 0 ? (start >= position && start <= end)
                                            : (start >= position && pieceEnd <= end);
        if (whole) {
            gone += piece.bytes;
            shownChars_ -= piece.chars;
        } else {
            Piece left = piece;
            const qint64 cut =
                std::max<qint64>(0, std::min(pieceEnd, end) - std::max(start, position));
            if (cut > 0) {
                // Rounded to the nearest byte: cutting 4 of 10 characters that show 25 bytes takes
                // 10 and leaves 15. A cut above 0 means the piece has characters, so the divisor
                // is not 0.
                const qint64 bytes = (piece.bytes * cut + piece.chars / 2) / piece.chars;
                left.chars -= cut;
                left.bytes -= bytes;
                gone += bytes;
                shownChars_ -= cut;
            }
            kept.push_back(left);
        }
        start = pieceEnd;
    }
    pieces_.swap(kept);
    shownBytes_ -= gone;
    return gone;
}

void DisplayLimit::insert(qint64 position, Piece piece)
{
    position = std::clamp<qint64>(position, 0, shownChars_);
    shownChars_ += piece.chars;
    shownBytes_ += piece.bytes;
    const auto operatorText = [](const Piece &p) { return p.bytes == 0 && p.chars > 0; };
    qint64 start = 0;
    auto it = pieces_.begin();
    for (; it != pieces_.end(); ++it) {
        if (start == position)
            break;
        if (position < start + it->chars) {
            // Split where the new text goes in.
            const qint64 leftChars = position - start;
            // The left part is rounded down and the right part keeps the rest, so a split loses no
            // bytes.
            const Piece left{leftChars, it->bytes * leftChars / it->chars};
            it->chars -= left.chars;
            it->bytes -= left.bytes;
            // Inserting into a deque invalidates its iterators, so go on from the one returned;
            // the new text belongs before the right part.
            it = pieces_.insert(it, left) + 1;
            break;
        }
        start += it->chars;
    }
    if (piece.bytes == 0) {
        // Put in beside text put in before: one piece.
        if (it != pieces_.begin() && operatorText(*std::prev(it))) {
            std::prev(it)->chars += piece.chars;
            return;
        }
        if (it != pieces_.end() && operatorText(*it)) {
            it->chars += piece.chars;
            return;
        }
    }
    pieces_.insert(it, piece);
}

// A limit of 100 with divisor 4 gives 25; the default limit would give 4 MiB and is held to
// kLargestStep.
qint64 DisplayLimit::margin() const
{
    return std::clamp<qint64>(limit_ / stepDivisor_, 1, kLargestStep);
}

// With a limit of 100 and a margin of 25, 124 bytes give 0 and 125 an excess of 25. If the front
// pieces have 10 characters and 20 bytes each, the first goes whole and 3 characters of the second
// cover the remaining 5 bytes: 13.
qint64 DisplayLimit::charsToTrim() const
{
    if (limit_ == kUnlimited || shownBytes_ <= limit_ + margin() - 1)
        return 0;
    qint64 excess = shownBytes_ - limit_;
    qint64 chars = 0;
    for (const Piece &piece : pieces_) {
        if (piece.bytes >= excess) {
            // Rounded up: the trim must leave no more than the limit.
            chars += piece.bytes == 0 ? 0 : (piece.chars * excess + piece.bytes - 1) / piece.bytes;
            return chars;
        }
        excess -= piece.bytes;
        chars += piece.chars;
    }
    return chars;
}

void DisplayLimit::trimmed(qint64 chars)
{
    while (chars > 0 && !pieces_.empty()) {
        Piece &front = pieces_.front();
        if (front.chars <= chars) {
            chars -= front.chars;
            shownChars_ -= front.chars;
            shownBytes_ -= front.bytes;
            hiddenBytes_ += front.bytes;
            pieces_.pop_front();
            continue;
        }
        // Rounding down still removes the whole excess, because charsToTrim() rounded the
        // characters up: 3 of 10 characters showing 20 bytes take 6 where 5 were needed.
        const qint64 bytes = front.bytes * chars / front.chars;
        front.chars -= chars;
        front.bytes -= bytes;
        shownChars_ -= chars;
        shownBytes_ -= bytes;
        hiddenBytes_ += bytes;
        chars = 0;
    }
}

void DisplayLimit::cleared()
{
    pieces_.clear();
    shownBytes_ = 0;
    shownChars_ = 0;
    hiddenBytes_ = 0;
}
