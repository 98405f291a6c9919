#include "SendPaneBytes.h"

#include "../platform/CodePage936.h"
#include "../wire/Hex.h"

#include <QHash>
#include <algorithm>
#include <optional>

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// How many bytes one character becomes, and whether they are its own. Most
// take one or two; '?' stands for one code page 936 lacks, and a few (marks
// without width, format characters) the converter drops. Learnt once per
// character by converting it alone, so that the bytes of a run converted at
// once can be given to their characters.
struct CharBytes
{
    int length = 0;
    bool exact = true;
};

CharBytes learn(const QString &character)
{
    if (const std::optional<QByteArray> bytes = CodePage936::fromTextExactly(character))
        return {static_cast<int>(bytes->size()), true};
    return {static_cast<int>(CodePage936::fromText(character).size()), false};
}

CharBytes bytesOfBasic(char16_t c)
{
    static std::vector<qint8> known(0x10000, -1); // length, +4 when not exact
    qint8 &k = known[c];
    if (k < 0) {
        const CharBytes b = learn(QString(QChar(c)));
        k = static_cast<qint8>(b.length + (b.exact ? 0 : 4));
    }
    return {k & 3, k < 4};
}

CharBytes bytesOfPair(char32_t c)
{
    static QHash<char32_t, CharBytes> known;
    auto it = known.find(c);
    if (it == known.end()) {
        const char16_t units[2] = {QChar::highSurrogate(c), QChar::lowSurrogate(c)};
        it = known.insert(c, learn(QString(reinterpret_cast<const QChar *>(units), 2)));
    }
    return *it;
}

// The character at i: its code units and its bytes. Pieces never end between
// a high surrogate and what follows it, so a lone one last in a piece is last
// in the text, where the converter keeps it back as the send's does.
CharBytes bytesAt(const QString &text, qsizetype i, bool endsText, int *units)
{
    const QChar c = text[i];
    *units = 1;
    if (c.unicode() < 0x80)
        return {c == QLatin1Char('\n') ? 2 : 1, true};
    if (c.isHighSurrogate()) {
        if (i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            *units = 2;
            return bytesOfPair(QChar::surrogateToUcs4(c, text[i + 1]));
        }
        if (i + 1 == text.size() && endsText)
            return {static_cast<int>(CodePage936::fromText(QString(c)).size()), false};
        return {1, false};
    }
    if (c.isLowSurrogate())
        return {1, false};
    return bytesOfBasic(c.unicode());
}

} // namespace

SendPaneBytes::SendPaneBytes(Fetch fetch) : fetch_(std::move(fetch)) {}

// Calls onChar(from, to, bytes) for each character and onByte(byte, from, to)
// for each of its bytes, as the send makes them: the text converted as one
// run, a line break as CR LF.
template <typename OnChar, typename OnByte>
void SendPaneBytes::walk(const QString &text, bool endsText, OnChar &&onChar, OnByte &&onByte)
{
    touched_ += text.size();
    QByteArray bytes = CodePage936::fromText(text);
    qsizetype expected = 0;
    for (qsizetype i = 0; i < text.size();) {
        int units = 1;
        const CharBytes b = bytesAt(text, i, endsText, &units);
        expected += text[i] == QLatin1Char('\n') ? 1 : b.length;
        i += units;
    }
    if (expected != bytes.size()) {
        // The run's bytes do not fall to its characters as learnt: take each
        // character's own instead (never seen; the send converts the run).
        bytes.clear();
        for (qsizetype i = 0; i < text.size();) {
            int units = 1;
            bytesAt(text, i, endsText, &units);
            bytes += CodePage936::fromText(text.mid(i, units));
            i += units;
        }
    }
    qsizetype at = 0;
    for (qsizetype i = 0; i < text.size();) {
        int units = 1;
        const CharBytes b = bytesAt(text, i, endsText, &units);
        const int from = static_cast<int>(i);
        const int to = static_cast<int>(i + units);
        onChar(from, to, b);
        if (text[i] == QLatin1Char('\n')) {
            onByte('\r', from, to);
            onByte('\n', from, to);
            ++at;
        } else {
            for (int k = 0; k < b.length && at < bytes.size(); ++k)
                onByte(bytes[at++], from, to);
        }
        i += units;
    }
}

SendPaneBytes::Piece SendPaneBytes::summarize(const QString &text, bool endsText)
{
    Piece p;
    p.chars = static_cast<int>(text.size());
    bool haveFirst = false;
    // Digits so far; for each way in (no digit pending, one pending),
    // whether the digit that opened the pair being read is hex.
    qsizetype digits = 0;
    bool held[2] = {};
    walk(
        text, endsText,
        [&](int, int, const CharBytes &b) {
            p.bytes += b.length;
            p.unencodable += b.exact ? 0 : 1;
        },
        [&](char byte, int from, int to) {
            if (byte == ' ')
                return;
            const bool hex = isHexDigit(byte);
            if (!haveFirst) {
                haveFirst = true;
                p.firstHex = hex;
            }
            // Entered with no digit pending, pairs start at even digits;
            // with one, the first digit closes it and pairs start at odd ones.
            for (int pending = 0; pending < 2; ++pending) {
                const bool starts = (digits + pending) % 2 == 0;
                if (starts)
                    held[pending] = hex;
                else if (!(pending == 1 && digits == 0))
                    p.bad[pending] += !(held[pending] && hex);
            }
            ++digits;
            p.lastHex = hex;
            p.lastFrom = from;
            p.lastTo = to;
        });
    p.digits = static_cast<int>(digits);
    return p;
}

void SendPaneBytes::fold() const
{
    const int n = static_cast<int>(pieces_.size());
    sums_.resize(static_cast<size_t>(n) + 1);
    for (int i = folded_; i < n; ++i) {
        const Piece &p = pieces_[static_cast<size_t>(i)];
        Sums s = sums_[static_cast<size_t>(i)];
        s.start += p.chars;
        s.bytes += p.bytes;
        s.unencodable += p.unencodable;
        if (p.digits > 0) {
            const bool pending = s.digits % 2 != 0;
            if (pending)
                s.bad += !(s.pendingHex && p.firstHex);
            s.bad += p.bad[pending ? 1 : 0];
            s.digits += p.digits;
            if (s.digits % 2 != 0) {
                s.pendingHex = p.lastHex;
                s.pendingFrom = sums_[static_cast<size_t>(i)].start + p.lastFrom;
                s.pendingTo = sums_[static_cast<size_t>(i)].start + p.lastTo;
            }
        }
        sums_[static_cast<size_t>(i) + 1] = s;
    }
    folded_ = n;
}

int SendPaneBytes::length() const
{
    fold();
    return sums_.back().start;
}

qint64 SendPaneBytes::hexBytes() const
{
    fold();
    return (sums_.back().digits + 1) / 2;
}

qint64 SendPaneBytes::badPairs() const
{
    fold();
    const Sums &s = sums_.back();
    // An odd last digit is padded with a 0: the pair is bad when the digit is.
    return s.bad + (s.digits % 2 != 0 && !s.pendingHex ? 1 : 0);
}

qint64 SendPaneBytes::textBytes() const
{
    fold();
    return sums_.back().bytes;
}

qint64 SendPaneBytes::unencodable() const
{
    fold();
    return sums_.back().unencodable;
}

int SendPaneBytes::pieceAt(int offset) const
{
    fold();
    if (pieces_.empty())
        return 0;
    const auto after = std::upper_bound(sums_.begin() + 1, sums_.end() - 1, offset,
                                        [](int o, const Sums &s) { return o < s.start; });
    return static_cast<int>(after - sums_.begin()) - 1;
}

void SendPaneBytes::forget(Marks &marks, int firstPiece, int start)
{
    if (marks.full && !marks.spans.empty() && marks.spans.back().to <= start)
        return; // all before the change
    marks.full = false;
    while (!marks.spans.empty() && marks.spans.back().to > start)
        marks.spans.pop_back();
    marks.scanned = std::min(marks.scanned, firstPiece);
}

void SendPaneBytes::replace(int from, int oldTo, int newTo)
{
    fold();
    const int oldLength = length();
    const int n = static_cast<int>(pieces_.size());
    // The pieces from the one holding the character before the change to the
    // one holding the character after it: a character can join its
    // neighbours (a surrogate pair), and a pair of digits spans a boundary.
    int first = from > 0 ? pieceAt(from - 1) : 0;
    int last = oldTo < oldLength ? pieceAt(oldTo) : n - 1;
    if (n == 0) {
        first = 0;
        last = -1;
    }
    const int start = n > 0 ? sums_[static_cast<size_t>(first)].start : 0;
    const int delta = newTo - oldTo;
    int end = (last >= 0 ? sums_[static_cast<size_t>(last) + 1].start : 0) + delta;
    // Small pieces left by deletions join their neighbour.
    if (end - start < kPiece / 4 && last + 1 < n) {
        ++last;
        end += pieces_[static_cast<size_t>(last)].chars;
    }
    const int newLength = oldLength + delta;
    const QString text = fetch_(start, end);

    std::vector<Piece> made;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype size = std::min<qsizetype>(kPiece, text.size() - at);
        if (at + size < text.size() && text[at + size - 1].isHighSurrogate())
            --size; // never between a high surrogate and what follows it
        const bool endsText = start + at + size == newLength;
        made.push_back(summarize(text.mid(at, size), endsText));
        at += size;
    }
    Change c;
    c.first = first;
    c.last = last;
    c.made = static_cast<int>(made.size());
    c.start = start;
    c.oldEnd = end - delta;
    c.delta = delta;
    // Pairs after the change are those of before when, where it ends, a
    // digit waits for its pair neither before nor after it, or one alike does.
    const Sums waited = last >= 0 ? sums_[static_cast<size_t>(last) + 1] : Sums{};
    pieces_.erase(pieces_.begin() + first, pieces_.begin() + (last + 1));
    pieces_.insert(pieces_.begin() + first, made.begin(), made.end());
    folded_ = std::min(folded_, first);
    fold();
    const Sums &waits = sums_[static_cast<size_t>(first + c.made)];
    const bool pending = waits.digits % 2 != 0;
    // The marks last asked for are carried; the others are found again when asked.
    const bool same = pending == (waited.digits % 2 != 0) && (!pending || waits.pendingHex == waited.pendingHex);
    for (const bool hex : {false, true}) {
        if (hex == askedHex_)
            carry(marks_[hex ? 1 : 0], hex, c, !hex || same);
        else
            forget(marks_[hex ? 1 : 0], first, start);
    }
    for (Head &h : head_) {
        if (!h.complete || start < h.end)
            h.valid = false;
    }
}

int SendPaneBytes::problemsIn(bool hex, int piece) const
{
    const Piece &p = pieces_[static_cast<size_t>(piece)];
    if (!hex)
        return p.unencodable;
    const Sums &s = sums_[static_cast<size_t>(piece)];
    int bad = 0;
    if (p.digits > 0) {
        const bool pending = s.digits % 2 != 0;
        bad += pending && !(s.pendingHex && p.firstHex) ? 1 : 0;
        bad += p.bad[pending ? 1 : 0];
    }
    return bad;
}

void SendPaneBytes::scan(bool hex, int piece, std::vector<Span> &spans)
{
    const Sums &s = sums_[static_cast<size_t>(piece)];
    const Piece &p = pieces_[static_cast<size_t>(piece)];
    const bool lastPiece = piece + 1 == static_cast<int>(pieces_.size());
    const QString text = fetch_(s.start, s.start + p.chars);
    const auto add = [&](const Span &span) {
        if (spans.size() < size_t(kMarked))
            spans.push_back(span);
    };
    // The digit waiting for its pair: from the pieces before, or this one's.
    bool waiting = hex && s.digits % 2 != 0;
    bool waitingHex = s.pendingHex;
    int waitFrom = s.pendingFrom;
    walk(
        text, lastPiece && s.start + p.chars == length(),
        [&](int from, int to, const CharBytes &b) {
            if (!hex && !b.exact)
                add({s.start + from, s.start + to, b.length == 0});
        },
        [&](char byte, int from, int to) {
            if (!hex || byte == ' ')
                return;
            const bool isHex = isHexDigit(byte);
            if (!waiting) {
                waiting = true;
                waitingHex = isHex;
                waitFrom = s.start + from;
                return;
            }
            waiting = false;
            if (!(waitingHex && isHex))
                add({waitFrom, s.start + to, false});
        });
}

// The marks of the text after a change are those of before, moved, when
// the change leaves its pairs as they were (tailSame): only the pieces made
// anew are read, and the marks they hold set in between.
void SendPaneBytes::carry(Marks &m, bool hex, const Change &c, bool tailSame)
{
    if (m.full && !m.spans.empty() && m.spans.back().to <= c.start)
        return; // all before the change
    if (!tailSame || m.scanned <= c.last) {
        forget(m, c.first, c.start);
        return;
    }
    std::vector<Span> spans;
    auto it = m.spans.begin();
    for (; it != m.spans.end() && it->to <= c.start; ++it)
        spans.push_back(*it);
    // Of the text replaced; a bad pair whose first digit was in it and whose
    // second is after it is still bad, from where its first digit is now.
    std::optional<Span> across;
    for (; it != m.spans.end() && it->from < c.oldEnd; ++it) {
        if (it->to > c.oldEnd)
            across = *it;
    }
    for (int i = c.first; i < c.first + c.made && spans.size() < size_t(kMarked); ++i) {
        if (problemsIn(hex, i) > 0)
            scan(hex, i, spans);
    }
    if (across && spans.size() < size_t(kMarked))
        spans.push_back({sums_[static_cast<size_t>(c.first + c.made)].pendingFrom, across->to + c.delta, false});
    for (; it != m.spans.end() && spans.size() < size_t(kMarked); ++it)
        spans.push_back({it->from + c.delta, it->to + c.delta, it->dropped});
    int scanned = m.scanned - (c.last - c.first + 1) + c.made;
    bool full = m.full;
    if (spans.size() >= size_t(kMarked)) {
        full = true;
        scanned = pieceAt(spans.back().to - 1);
    } else if (full) {
        // Room again: the piece the marks ended in is read again whole.
        full = false;
        const int from = sums_[static_cast<size_t>(scanned)].start;
        while (!spans.empty() && spans.back().to > from)
            spans.pop_back();
    }
    m.spans = std::move(spans);
    m.scanned = scanned;
    m.full = full;
}

std::vector<SendPaneBytes::Span> SendPaneBytes::marks(bool hex)
{
    fold();
    askedHex_ = hex;
    Marks &m = marks_[hex ? 1 : 0];
    const int n = static_cast<int>(pieces_.size());
    while (!m.full && m.scanned < n) {
        if (problemsIn(hex, m.scanned) == 0)
            ++m.scanned;
        else {
            scan(hex, m.scanned, m.spans);
            if (m.spans.size() >= size_t(kMarked))
                m.full = true;
            else
                ++m.scanned;
        }
    }
    std::vector<Span> spans = m.spans;
    // The last digit, left alone, is padded with a 0: a pair of the end, not
    // of a piece, so not kept with them.
    const Sums &e = sums_.back();
    if (hex && !m.full && e.digits % 2 != 0 && !e.pendingHex)
        spans.push_back({e.pendingFrom, e.pendingTo, false});
    return spans;
}

QByteArray SendPaneBytes::head(bool hex, int count)
{
    fold();
    Head &h = head_[hex ? 1 : 0];
    if (h.valid && h.count == count)
        return h.bytes;
    // Hex digits for count bytes, or the bytes themselves.
    const qsizetype wanted = hex ? 2 * qsizetype(count) : count;
    QByteArray got;
    int end = 0;
    const int n = static_cast<int>(pieces_.size());
    for (int i = 0; i < n && got.size() < wanted; ++i) {
        const Piece &p = pieces_[static_cast<size_t>(i)];
        if ((hex ? p.digits : p.bytes) == 0)
            continue;
        const int start = sums_[static_cast<size_t>(i)].start;
        walk(
            fetch_(start, start + p.chars), start + p.chars == length(), [](int, int, const CharBytes &) {},
            [&](char byte, int, int to) {
                if (got.size() >= wanted || (hex && byte == ' '))
                    return;
                got.append(byte);
                end = start + to;
            });
    }
    h.complete = got.size() >= wanted;
    h.bytes = hex ? HexToBytes(got) : got;
    h.end = end;
    h.count = count;
    h.valid = true;
    return h.bytes;
}
