#include "StreamDecoder936.h"

#include "CodePage936.h"

#include <utility>

namespace {

bool isLeadByte(unsigned char b)
{
    return b >= 0x81 && b <= 0xFE;
}

// The bytes that can stand second in a double-byte character; any other byte
// after a lead byte is a character of its own.
bool isTrailByte(unsigned char b)
{
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

// Walks the bytes character by character from `from`; true when the last byte
// is a lead byte whose trail byte has not arrived yet.
bool endsInLeadByte(const QByteArray &bytes, qsizetype from)
{
    qsizetype i = from;
    const qsizetype n = bytes.size();
    while (i < n) {
        if (isLeadByte(static_cast<unsigned char>(bytes[i]))) {
            if (i + 1 == n)
                return true;
            i += 2;
        } else {
            ++i;
        }
    }
    return false;
}

} // namespace

// True when the first of bytes completes a character whose first half was
// shown otherwise: that byte is done with too.
bool StreamDecoder936::takeOwedTrail(const QByteArray &bytes)
{
    if (!trailOwed_ || bytes.isEmpty())
        return false;
    trailOwed_ = false;
    return isTrailByte(static_cast<unsigned char>(bytes[0]));
}

QString StreamDecoder936::decode(const QByteArray &chunk)
{
    QString text;
    QByteArray bytes = std::exchange(held_, {}) + chunk;
    if (takeOwedTrail(bytes)) {
        text += kLoneByteMark;
        bytes.remove(0, 1);
    }
    if (endsInLeadByte(bytes, 0)) {
        held_ = bytes.right(1);
        bytes.chop(1);
    }
    QString decoded = CodePage936::toText(bytes);
    decoded.replace(QChar(0), kNulMark);
    return text + decoded;
}

void StreamDecoder936::skip(const QByteArray &chunk)
{
    const QByteArray bytes = std::exchange(held_, {}) + chunk;
    const qsizetype from = takeOwedTrail(bytes) ? 1 : 0;
    trailOwed_ = endsInLeadByte(bytes, from);
}

QString StreamDecoder936::flush()
{
    trailOwed_ = false;
    if (held_.isEmpty())
        return {};
    held_.clear();
    return QString(kLoneByteMark);
}

QByteArray StreamDecoder936::takeHeld()
{
    if (held_.isEmpty())
        return {};
    trailOwed_ = true;
    return std::exchange(held_, {});
}
