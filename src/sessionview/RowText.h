#pragma once

#include "../record/RecordEntry.h"

#include <QPair>
#include <QString>
#include <QVector>

// How the session's view writes one row's cells: shared by the view's model
// and by whatever copies rows, so that a copy is what the view shows.
namespace RowText {

enum class TimeMode { Absolute, SincePrevious, SinceSent };

// At most this many bytes of an entry are shown (and read) in a row.
constexpr qsizetype kShownBytes = 1024;

// HH:MM:SS.mmm, with the date in front when the day differs from the row
// before (prevRowTime; 0: there is none). The other modes give the seconds
// since the row before or since the last sent entry ("+0.012"), or the
// absolute time where there is nothing to count from.
QString time(TimeMode mode, qint64 time, qint64 prevRowTime, qint64 lastSentTime);

// "收", "发", or nothing for a mark.
QString direction(RecordEntry::Kind kind);

// A received character whose two bytes came in two reads shows whole on the
// row of the second, after a mark (kTakenIn) saying its first byte is the row
// before's; that row leaves the byte out and ends with a mark (kHandedOn) in
// its place. A pair of a lead and a trail byte that is no character shows
// both bytes escaped, split or not: a row that begins with such a trail
// escapes it alone. Sent rows are messages of their own: nothing crosses
// them. In hex every row shows its own bytes.
struct Carry
{
    quint8 leadIn = 0;    // the lead byte the row before left out; 0: none
    bool trailIn = false; // the first byte ends a pair, begun the row before, that is no character
    bool lastOut = false; // the row's last byte is shown on the next row of its stream
};

// Neither is a character of code page 936, so no received byte shows as one.
constexpr QChar kTakenIn{0x21E0};  // ⇠
constexpr QChar kHandedOn{0x21E2}; // ⇢

// The bytes as code page 936 text, control characters and bytes that are no
// text as C escapes (so line breaks show, a row stays one line and every
// byte is read once), or as hex; a mark's words. size is the entry's whole size: "…" follows bytes
// cut short.
QString content(const RecordEntry &entry, qint64 size, bool hex, Carry carry = {});

// The characters of content() that show bytes [from, to) of the entry.
QPair<int, int> charsOfBytes(const QByteArray &bytes, int from, int to, bool hex, Carry carry = {});

} // namespace RowText
