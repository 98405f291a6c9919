#include "DisplayLimit.h"

#include <algorithm>

namespace {

// Pieces smaller than this are merged with the one before.
constexpr qint64 kSmallPiece = 4096;

} // namespace

void DisplayLimit::shown(qint64 chars, qint64 bytes)
{
    if (chars <= 0 && bytes <= 0)
        return;
    if (!pieces_.empty() && pieces_.back().bytes < kSmallPiece) {
        pieces_.back().chars += chars;
        pieces_.back().bytes += bytes;
    } else {
        pieces_.push_back({chars, bytes});
    }
    shownChars_ += chars;
    shownBytes_ += bytes;
}

qint64 DisplayLimit::margin() const
{
    return std::max<qint64>(limit_ / stepDivisor_, 1);
}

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
