/*
 * Turns one record entry into the strings of a table row: a time, a direction mark and a content
 * cell. The content is built by a byte-to-text step that steps through code page 936 pairs, passes
 * readable characters through the escaper and writes stray bytes as \xHH. The highlight mapping
 * runs the same step over prefixes of the bytes, so a change to how anything is written shifts
 * both together. Nothing is kept between calls.
 */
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
    // The sign is taken off first because % on a negative number gives a negative remainder: -1234
    // becomes "-1.234", and 12 becomes "+0.012".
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
        // Doubling the backslash keeps a received backslash followed by n apart from the escape
        // for a line break.
        case '\\':
            out += QLatin1String("\\\\");
            break;
        default:
            // Two digits are a minimum, not a limit: 0x07 gives \x07, while the line separator
            // gives \x2028.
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
    const auto lead = quint8(bytes[at]);
    // A lead byte that is the last byte has no trail, so it yields nothing and is escaped by the
    // caller.
    if (lead < 0x81 || lead > 0xFE || at + 1 >= bytes.size())
        return std::nullopt;
    const auto trail = quint8(bytes[at + 1]);
    if (trail < 0x40 || trail > 0xFE || trail == 0x7F)
        return std::nullopt;
    const QString c = CodePage936::toText(bytes.mid(at, 2));
    if (c.size() != 1 || c[0] == QChar::ReplacementCharacter ||
        (c[0].unicode() >= 0xE000 && c[0].unicode() <= 0xF8FF))
        return std::nullopt;
    return c;
}

// Bytes as code page 936 text; a byte that is no part of its text shows (and
// copies) as \xHH.
QString text936(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    // A failed pair uses up only its first byte, so the next one gets its own chance: 81 20 shows
    // as \x81 and then a space.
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
    // charsOfBytes counts on this layout, two digits a byte with one separator between, and on no
    // blank at the end.
    if (hex)
        return QString::fromLatin1(BytesToHex(bytes)).trimmed();
    return text936(bytes);
}

} // namespace

QString time(TimeMode mode, qint64 time, qint64 prevRowTime, qint64 lastSentTime)
{
    // A reference time of 0 means there is none, and both relative modes then fall through to the
    // absolute form.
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
        // entry.bytes may hold only the start of the entry: with 1024 bytes read of 3000, the
        // ellipsis is added.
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
        // The first line is what was to be sent, the rest is the reason: "AB\nbusy" gives AB and
        // busy. Without a line break cut is -1, left(-1) returns the whole text and the reason
        // stays empty. Both go into one arg call, so a %2 inside the first is not filled in.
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
        // Byte n starts at character 3n, and the end leaves out the blank after the last byte:
        // bytes [2, 5) are characters [6, 14). An empty range stays empty at 3 * from.
        return {3 * from, std::max(3 * from, 3 * end - 1)};
    }
    // Widths vary in text (a letter takes one character, \r two, a stray byte four), so the
    // prefixes are rendered and measured. For A, CR, B the range [2, 3) gives {3, 4}.
    const auto first = static_cast<int>(bytesText(bytes.left(from), false).size());
    const auto last = static_cast<int>(bytesText(bytes.left(to), false).size());
    return {first, std::max(first, last)};
}

} // namespace RowText
