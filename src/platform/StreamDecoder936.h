#pragma once

#include <QByteArray>
#include <QString>

// Decodes a stream of code page 936 bytes that arrives in chunks. A lead byte
// that ends a chunk is held until the next one, so a double-byte character
// split between two chunks is shown as one character. Bytes of the stream
// shown some other way (as hex) pass through skip(), so that the text after
// them starts where the next character does.
class StreamDecoder936
{
public:
    static constexpr QChar kNulMark{0x2400};      // NUL shown visibly, the rest follows
    static constexpr QChar kLoneByteMark{0xFFFD}; // half of a character, the other half not text

    QString decode(const QByteArray &chunk);

    // Bytes of the stream shown otherwise: only where they leave the
    // character boundary is kept.
    void skip(const QByteArray &chunk);

    // Gives the mark for a held lead byte (or nothing) and forgets the stream:
    // what comes next starts a new one.
    QString flush();

    bool holdsByte() const { return !held_.isEmpty(); }

    // Gives the held lead byte itself (or nothing), to be shown otherwise; its
    // second half, when it comes, is not text on its own.
    QByteArray takeHeld();

private:
    bool takeOwedTrail(const QByteArray &bytes);

    QByteArray held_;
    bool trailOwed_ = false; // the next byte completes a character shown otherwise
};
