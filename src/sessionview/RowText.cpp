#include "RowText.h"

#include "../platform/CodePage936.h"
#include "../wire/Hex.h"

#include <QDateTime>
#include <optional>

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

QString escaped(quint8 byte)
{
    return QLatin1String("\\x") + QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

// A character of code page 936 from a lead and a trail byte, or nothing when
// the pair is not one (the decoder's replacement, or a private-use character
// that no font draws and no reader can tell from another).
std::optional<QString> pairText(const QByteArray &bytes, qsizetype at)
{
    if (at + 1 >= bytes.size() || !CodePage936::isCharacter(quint8(bytes[at]), quint8(bytes[at + 1])))
        return std::nullopt;
    return CodePage936::toText(bytes.mid(at, 2));
}

// Bytes as code page 936 text; a byte that is no part of its text shows (and
// copies) as \xHH.
QString text936(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const auto b = quint8(bytes[i]);
        if (b < 0x80) {
            out += visible(QString(QChar(b)));
            ++i;
        } else if (const std::optional<QString> c = pairText(bytes, i)) {
            out += visible(*c);
            i += 2;
        } else {
            out += escaped(b);
            ++i;
        }
    }
    return out;
}

QString bytesText(const QByteArray &bytes, bool hex)
{
    if (hex)
        return QString::fromLatin1(BytesToHex(bytes)).trimmed();
    return text936(bytes);
}

// The bytes a text row decodes: its own, with the carried lead byte in front
// and without the one it hands on.
QByteArray carried(const QByteArray &bytes, Carry carry)
{
    QByteArray out = carry.lastOut && !bytes.isEmpty() ? bytes.chopped(1) : bytes;
    if (carry.leadIn != 0)
        out.prepend(static_cast<char>(carry.leadIn));
    return out;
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

QString content(const RecordEntry &entry, qint64 size, bool hex, Carry carry)
{
    const QString text = QString::fromUtf8(entry.bytes);
    switch (entry.kind) {
    case RecordEntry::Kind::Text:
    case RecordEntry::Kind::Hex:
    case RecordEntry::Kind::Sent: {
        if (size > entry.bytes.size())
            carry.lastOut = false; // the end is not shown
        QString shown = hex ? bytesText(entry.bytes, true) : text936(carried(entry.bytes, carry));
        if (size > entry.bytes.size())
            shown += QStringLiteral(" …");
        return shown;
    }
    case RecordEntry::Kind::Connected: {
        // The endpoint as given; then, where the record has them, both ends.
        const qsizetype cut = text.indexOf(QLatin1Char('\n'));
        if (cut < 0)
            return QStringLiteral("已连接 %1").arg(visible(text));
        const QStringList ends = text.mid(cut + 1).split(QLatin1Char(' '));
        return QStringLiteral("已连接 %1（本机 %2）")
            .arg(visible(text.left(cut)), visible(ends.value(1)));
    }
    case RecordEntry::Kind::LoginSkipped:
        return QStringLiteral("设备编号不合要求，未发送登录帧");
    case RecordEntry::Kind::ConnectFailed:
        return QStringLiteral("连接失败：%1").arg(visible(text));
    case RecordEntry::Kind::Disconnect:
        return QStringLiteral("主动断开（%1）").arg(visible(text));
    case RecordEntry::Kind::LinkDropped:
        return entry.bytes == "reset" ? QStringLiteral("连接断开（中心复位）")
                                      : QStringLiteral("连接断开");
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

QPair<int, int> charsOfBytes(const QByteArray &bytes, int from, int to, bool hex, Carry carry)
{
    if (hex) {
        const int end = static_cast<int>(std::min<qsizetype>(to, bytes.size()));
        return {3 * from, std::max(3 * from, 3 * end - 1)};
    }
    // Byte 0 of a row that took a lead byte begins with that byte's character;
    // a byte handed on is at the row's end.
    const auto shown = static_cast<int>(text936(carried(bytes, carry)).size());
    const auto at = [&](int byte) {
        if (byte <= 0)
            return 0;
        const QByteArray part = carried(bytes.left(byte), {carry.leadIn, false});
        return std::min(static_cast<int>(text936(part).size()), shown);
    };
    const int first = at(from);
    return {first, std::max(first, at(to))};
}

} // namespace RowText
