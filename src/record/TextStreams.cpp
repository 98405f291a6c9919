#include "TextStreams.h"

#include "../platform/CodePage936.h"

namespace {

bool isLeadByte(quint8 b)
{
    return b >= 0x81 && b <= 0xFE;
}

} // namespace

void TextStreams::endStreams()
{
    received_ = {};
}

bool TextStreams::next(const RecordEntry &entry, qint64 offset, SplitCharacter *split)
{
    using Kind = RecordEntry::Kind;
    if (entry.connection != connection_ || entry.kind == Kind::Connected ||
        entry.kind == Kind::LinkDropped || entry.kind == Kind::LinkEnded)
        endStreams();
    connection_ = entry.connection;
    if (!entry.isChunk() || entry.bytes.isEmpty())
        return false;
    Stream &stream = received_;
    const QByteArray &bytes = entry.bytes;
    qsizetype i = 0;
    bool ended = false;
    if (stream.held != 0 && CodePage936::isPair(stream.held, quint8(bytes[0]))) {
        *split = {stream.heldIn, offset, stream.held,
                  CodePage936::isCharacter(stream.held, quint8(bytes[0]))};
        ended = true;
        i = 1;
    }
    // A lead byte and a byte that cannot follow it are two bytes on their
    // own: the second may begin a code itself. A pair, shown or not, is read
    // as one.
    quint8 held = 0;
    for (; i < bytes.size(); ++i) {
        const auto b = quint8(bytes[i]);
        if (held != 0 && CodePage936::isPair(held, b))
            held = 0;
        else
            held = isLeadByte(b) ? b : 0;
    }
    stream = {held, offset};
    return ended;
}
