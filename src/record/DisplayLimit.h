#pragma once

#include <QtGlobal>
#include <algorithm>
#include <deque>

// How much of what was received a pane shows: the arithmetic between the
// bytes received and the characters they became. Each append adds a piece
// (its characters, its bytes) at the end; small pieces are merged, so the
// count of pieces stays bounded by the limit and the edits made. The pieces
// follow the pane's text through every edit: text taken out takes its bytes
// with it, text put in shows no received bytes. Where a trim or an edit cuts
// into a piece, its bytes are counted in proportion to its characters.
class DisplayLimit
{
public:
    static constexpr qint64 kUnlimited = 0;
    static constexpr qint64 kDefault = 16 * 1024 * 1024;
    // A trim takes at most about this many bytes over the limit at a time:
    // a screen reader is told each trim's text as one deletion, and one of
    // megabytes held the accessibility bus, and every answer behind it, for
    // seconds.
    static constexpr qint64 kLargestStep = 64 * 1024;

    explicit DisplayLimit(qint64 limitBytes = kDefault) : limit_(limitBytes) {}

    qint64 limit() const { return limit_; }
    void setLimit(qint64 bytes) { limit_ = bytes; }
    // A trim comes once the pane holds this part of the limit (at most
    // kLargestStep) more than the limit.
    void setTrimStep(qint64 divisor) { stepDivisor_ = std::max<qint64>(divisor, 1); }
    qint64 trimStep() const { return margin(); }

    // An append of chars characters showing bytes received bytes (either may be 0).
    void shown(qint64 chars, qint64 bytes);
    // The pane's text changed other than by an append or a trim: removed
    // characters from position on were replaced by added ones, which show
    // nothing received. Positions count the pane's characters.
    void edited(qint64 position, qint64 removed, qint64 added);

    // Characters to take from the front so that what is left shows at most
    // the limit; 0 while the pane holds less than the limit and a margin, so
    // that trims come in steps.
    qint64 charsToTrim() const;
    // chars characters left the front.
    void trimmed(qint64 chars);
    // The pane was emptied.
    void cleared();
    // Bytes received that the pane will never show (they came while it was
    // paused, more than its limit).
    void notShown(qint64 bytes) { hiddenBytes_ += bytes; }

    qint64 shownBytes() const { return shownBytes_; }
    qint64 shownChars() const { return shownChars_; }
    qint64 hiddenBytes() const { return hiddenBytes_; } // trimmed since the last clear

private:
    struct Piece
    {
        qint64 chars;
        qint64 bytes;
    };
    qint64 margin() const;
    // Takes removed characters out from position on; answers their bytes.
    qint64 remove(qint64 position, qint64 removed);
    // Puts a piece in at position, splitting the one there.
    void insert(qint64 position, Piece piece);

    qint64 limit_;
    // Trims come in steps of a quarter of the limit, or kLargestStep: between
    // two, appends only add.
    qint64 stepDivisor_ = 4;
    std::deque<Piece> pieces_;
    qint64 shownBytes_ = 0;
    qint64 shownChars_ = 0;
    qint64 hiddenBytes_ = 0;
};
