#pragma once

#include <QByteArray>
#include <QString>
#include <utility>

// Decodes a stream of code page 936 bytes that arrives in chunks. A lead byte
// that ends a chunk is held until the next one, so a double-byte character
// split between two chunks is shown as one character.
class StreamDecoder936
{
public:
    static constexpr QChar kNulMark{0x2400};      // NUL shown visibly, the rest follows
    static constexpr QChar kLoneByteMark{0xFFFD}; // a held lead byte that never got its partner

    QString decode(const QByteArray &chunk);

    // Gives the mark for a held lead byte (or nothing) and forgets it.
    QString flush();

    bool holdsByte() const { return !held_.isEmpty(); }

    // Gives the held lead byte itself (or nothing) and forgets it.
    QByteArray takeHeld() { return std::exchange(held_, {}); }

private:
    QByteArray held_;
};
