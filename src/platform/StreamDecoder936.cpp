#include "StreamDecoder936.h"

#include "CodePage936.h"

namespace {

bool isLeadByte(unsigned char b)
{
    return b >= 0x81 && b <= 0xFE;
}

// Walks the chunk character by character from its start; true when its last
// byte is a lead byte whose trail byte has not arrived yet.
bool endsInLeadByte(const QByteArray &bytes)
{
    qsizetype i = 0;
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

QString StreamDecoder936::decode(const QByteArray &chunk)
{
    QByteArray bytes = held_ + chunk;
    held_.clear();
    if (endsInLeadByte(bytes)) {
        held_ = bytes.right(1);
        bytes.chop(1);
    }
    QString text = CodePage936::toText(bytes);
    text.replace(QChar(0), kNulMark);
    return text;
}

QString StreamDecoder936::flush()
{
    if (held_.isEmpty())
        return {};
    held_.clear();
    return QString(kLoneByteMark);
}
