#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

// What the send pane's text becomes on the wire, both ways the send can read
// it: as text (code page 936, line breaks as CR LF) and as hex digits
// (HexToBytes of those bytes). Kept up to date by the edits, so that an edit
// costs the text it touched, not the pane: the text is held as pieces of at
// most kPiece characters, each converted once, as one run, when it changes,
// and kept as sums only (its text stays in the pane). Totals, the first bytes
// and the first problems (pairs that are not hex digits, characters code page
// 936 cannot hold) come from the sums, reading a piece again only where a
// problem or a first byte lies.
class SendPaneBytes
{
public:
    static constexpr int kPiece = 512;
    // Problems beyond these are counted, not placed.
    static constexpr int kMarked = 256;

    // The pane's text between two offsets, as the send reads it (line breaks as '\n').
    using Fetch = std::function<QString(int from, int to)>;

    // Characters of the text that make a problem: a pair that is not hex
    // covers the characters from its first digit to its second; a character
    // that cannot be encoded goes as '?', or as nothing (dropped).
    struct Span
    {
        int from = 0;
        int to = 0;
        bool dropped = false;
        bool operator==(const Span &) const = default;
    };

    explicit SendPaneBytes(Fetch fetch);

    // The text's [from, oldTo) is now [from, newTo); the rest is as it was.
    void replace(int from, int oldTo, int newTo);
    int length() const;

    // HexToBytes of the bytes: how many bytes, and the pairs that are not hex.
    qint64 hexBytes() const;
    qint64 badPairs() const;
    // The text's bytes, and the characters code page 936 cannot hold.
    qint64 textBytes() const;
    qint64 unencodable() const;

    // The first bytes that will go, at most count.
    QByteArray head(bool hex, int count);
    // The first problems, at most kMarked, in the text's order.
    std::vector<Span> marks(bool hex);

    // Characters read from the pane and converted, since the start.
    qint64 touched() const { return touched_; }

private:
    struct Piece
    {
        int chars = 0;
        int bytes = 0; // as text
        int unencodable = 0;
        int digits = 0;    // bytes without the blanks, for hex
        int bad[2] = {};   // pairs not hex wholly inside, entered with no digit pending / with one
        bool firstHex = false; // the first digit, the last digit: hex ones?
        bool lastHex = false;
        int lastFrom = 0; // the characters of the last digit, in the piece
        int lastTo = 0;
    };
    // The sums before a piece.
    struct Sums
    {
        int start = 0;
        qint64 bytes = 0;
        qint64 unencodable = 0;
        qint64 digits = 0;
        qint64 bad = 0;
        // With an odd number of digits before, the last of them waits for its pair.
        bool pendingHex = false;
        int pendingFrom = 0;
        int pendingTo = 0;
    };
    struct Marks
    {
        std::vector<Span> spans;
        int scanned = 0; // pieces whose problems are all in spans
        bool full = false;
    };
    struct Head
    {
        QByteArray bytes;
        int end = 0; // offset after the characters it was made of
        bool valid = false;
        bool complete = false; // as many bytes as asked
        int count = 0;
    };

    template <typename OnChar, typename OnByte>
    void walk(const QString &text, bool endsText, OnChar &&onChar, OnByte &&onByte);
    Piece summarize(const QString &text, bool endsText);
    void fold() const;
    int pieceAt(int offset) const;
    int problemsIn(bool hex, int piece) const;
    // A change: the old pieces first..last, from offset start to oldEnd,
    // are now made pieces, delta characters longer.
    struct Change
    {
        int first = 0;
        int last = -1;
        int made = 0;
        int start = 0;
        int oldEnd = 0;
        int delta = 0;
    };
    void scan(bool hex, int piece, std::vector<Span> &spans);
    void forget(Marks &marks, int firstPiece, int start);
    void carry(Marks &marks, bool hex, const Change &c, bool tailSame);

    Fetch fetch_;
    std::vector<Piece> pieces_;
    mutable std::vector<Sums> sums_{Sums{}}; // one more than pieces_: the totals last
    mutable int folded_ = 0;                 // sums_ right up to this index
    Marks marks_[2];                         // as text, as hex
    Head head_[2];
    bool askedHex_ = false;
    qint64 touched_ = 0;
};
