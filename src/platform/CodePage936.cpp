#include "CodePage936.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace CodePage936 {

QByteArray fromText(const QString &text)
{
    // The encoder replaces what GBK lacks with '?', one per character.
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

std::optional<QByteArray> fromTextExactly(const QString &text)
{
    QStringEncoder encoder("GBK");
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    return bytes;
}

QString toText(const QByteArray &bytes)
{
    QStringDecoder decoder("GBK", QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}

} // namespace CodePage936
