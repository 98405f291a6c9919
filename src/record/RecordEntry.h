#pragma once

#include <QByteArray>
#include <QtGlobal>

// One thing that reached the receive pane: a chunk the poll took from the
// link, or a mark the pane got without a new chunk.
struct RecordEntry
{
    enum class Kind : quint8 {
        Text,           // a chunk, shown as code page 936 text
        Hex,            // a chunk, shown as hex
        LinkDropped,    // the link ended: a lead byte still held is shown as lost
        HeldShownAsHex, // hex was ticked while a lead byte waited for its partner
    };

    Kind kind = Kind::Text;
    qint64 msecsSinceEpoch = 0; // arrival, wall clock
    int connection = 0;         // 1 for the session's first link, 2 for the next, ...
    QByteArray bytes;           // the chunk; empty for the marks

    bool isChunk() const { return kind == Kind::Text || kind == Kind::Hex; }
    bool operator==(const RecordEntry &) const = default;
};
