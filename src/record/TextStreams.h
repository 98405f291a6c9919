#pragma once

#include "RecordEntry.h"

#include <QtGlobal>

// A code of code page 936 whose two bytes came in two received entries of one
// link: the first entry's last byte and the next one's first.
struct SplitCharacter
{
    qint64 from = 0;   // offset of the entry whose last byte begins the character
    qint64 to = 0;     // offset of the entry whose first byte ends it
    quint8 lead = 0;   // the byte that begins it
    bool shown = true; // a character that shows; else a pair whose two bytes show escaped
};

// Reads a link's received bytes as one stream of code page 936 text, as the
// receive pane reads what it gets: a stream ends with its link. Pairs the way
// the view's rows do, so that where a lead byte waits at the end of an entry
// the row's text and this agree. What the terminal sent is no stream: each
// write is a message of its own.
class TextStreams
{
public:
    // Follows the entry at offset; true, with *split, when its first byte
    // ends a character that the entry before it in its stream began.
    bool next(const RecordEntry &entry, qint64 offset, SplitCharacter *split);

private:
    struct Stream
    {
        quint8 held = 0;   // a lead byte at the end of the last entry, its partner to come
        qint64 heldIn = 0; // that entry's offset
    };
    void endStreams();

    Stream received_;
    int connection_ = 0;
};
