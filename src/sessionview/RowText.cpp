#include "RowText.h"

#include "../platform/CodePage936.h"
#include "../wire/Hex.h"

#include <QDateTime>

namespace RowText {

namespace {

QString seconds(qint64 msecs)
{
    const QChar sign = msecs < 0 ? QLatin1Char('-') : QLatin1Char('+');
    const qint64 a = msecs < 0 ? -msecs : msecs;
    return QStringLiteral("%1%2.%3").arg(sign).arg(a / 1000).arg(a % 1000, 3, 10, QLatin1Char('0'));
}

// Control characters as C escapes (\r \n \t \0 \xNN, a backslash as \\),
// in ASCII, which every font draws: received bytes never break a row or act on
// the text around them, and line breaks show.
QString visible(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case 0:
            out += QLatin1String("\\0");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        default:
            if (u < 0x20 || u == 0x7F || u == 0x85 || u == 0x2028 || u == 0x2029)
                out += QLatin1String("\\x") +
                       QString::number(uint(u), 16).toUpper().rightJustified(2, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

QString bytesText(const QByteArray &bytes, bool hex)
{
    if (hex)
        return QString::fromLatin1(BytesToHex(bytes)).trimmed();
    return visible(CodePage936::toText(bytes));
}

} // namespace

QString time(TimeMode mode, qint64 time, qint64 prevRowTime, qint64 lastSentTime)
{
    if (mode == TimeMode::SincePrevious && prevRowTime != 0)
        return seconds(time - prevRowTime);
    if (mode == TimeMode::SinceSent && lastSentTime != 0)
        return seconds(time - lastSentTime);
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(time);
    if (prevRowTime == 0 || QDateTime::fromMSecsSinceEpoch(prevRowTime).date() != at.date())
        return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    return at.toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString direction(RecordEntry::Kind kind)
{
    if (kind == RecordEntry::Kind::Text || kind == RecordEntry::Kind::Hex)
        return QStringLiteral("收");
    if (kind == RecordEntry::Kind::Sent)
        return QStringLiteral("发");
    return {};
}

QString content(const RecordEntry &entry, qint64 size, bool hex)
{
    const QString text = QString::fromUtf8(entry.bytes);
    switch (entry.kind) {
    case RecordEntry::Kind::Text:
    case RecordEntry::Kind::Hex:
    case RecordEntry::Kind::Sent: {
        QString shown = bytesText(entry.bytes, hex);
        if (size > entry.bytes.size())
            shown += QStringLiteral(" …");
        return shown;
    }
    case RecordEntry::Kind::Connected:
        return QStringLiteral("已连接 %1").arg(visible(text));
    case RecordEntry::Kind::LoginSkipped:
        return QStringLiteral("设备编号不合要求，未发送登录帧");
    case RecordEntry::Kind::ConnectFailed:
        return QStringLiteral("连接失败：%1").arg(visible(text));
    case RecordEntry::Kind::Disconnect:
        return QStringLiteral("主动断开（%1）").arg(visible(text));
    case RecordEntry::Kind::LinkDropped:
        return QStringLiteral("连接断开");
    case RecordEntry::Kind::NotSent: {
        const qsizetype cut = text.indexOf(QLatin1Char('\n'));
        return QStringLiteral("“%1”未发送：%2")
            .arg(visible(text.left(cut)), visible(cut < 0 ? QString() : text.mid(cut + 1)));
    }
    case RecordEntry::Kind::HeldShownAsHex:
    case RecordEntry::Kind::LinkEnded:
        break;
    }
    return {};
}

QPair<int, int> charsOfBytes(const QByteArray &bytes, int from, int to, bool hex)
{
    if (hex) {
        const int end = static_cast<int>(std::min<qsizetype>(to, bytes.size()));
        return {3 * from, std::max(3 * from, 3 * end - 1)};
    }
    const auto first = static_cast<int>(bytesText(bytes.left(from), false).size());
    const auto last = static_cast<int>(bytesText(bytes.left(to), false).size());
    return {first, std::max(first, last)};
}

} // namespace RowText
