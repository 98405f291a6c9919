#include "RowText.h"

#include "../platform/CodePage936.h"
#include "../wire/Hex.h"

#include <QDateTime>
#include <algorithm>
#include <vector>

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

void escapeInto(QString &out, quint8 byte)
{
    out += QLatin1String("\\x");
    out += QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

// A row's text and where each of its bytes shows in it: bytes [i] begins at
// starts[i] and ends before ends[i].
struct Layout
{
    QString text;
    std::vector<int> starts;
    std::vector<int> ends;
};

// Bytes as code page 936 text. A pair that shows is its character; a pair
// that does not (no character, or a private-use one that no font draws and no
// reader can tell from another) is both its bytes as \xHH, and so is a byte
// that is no part of any text: every byte is read once, none twice.
Layout layout(const QByteArray &bytes, Carry carry)
{
    Layout l;
    const auto n = static_cast<std::size_t>(bytes.size());
    l.text.reserve(bytes.size() + 2);
    l.starts.assign(n, 0);
    l.ends.assign(n, 0);
    const auto span = [&](std::size_t from, std::size_t to, int start) {
        for (std::size_t k = from; k < to; ++k) {
            l.starts[k] = start;
            l.ends[k] = static_cast<int>(l.text.size());
        }
    };
    std::size_t i = 0;
    if (n > 0 && carry.leadIn != 0) {
        l.text += kTakenIn;
        const char pair[2] = {static_cast<char>(carry.leadIn), bytes[0]};
        l.text += visible(CodePage936::toText(QByteArray(pair, 2)));
        span(0, 1, 0);
        i = 1;
    } else if (n > 0 && carry.trailIn) {
        escapeInto(l.text, quint8(bytes[0]));
        span(0, 1, 0);
        i = 1;
    }
    const std::size_t last =
        carry.lastOut && n > i ? n - 1 : n; // the byte handed on is not read here
    while (i < last) {
        const int start = static_cast<int>(l.text.size());
        const auto b = quint8(bytes[qsizetype(i)]);
        if (b < 0x80) {
            l.text += visible(QString(QChar(b)));
            span(i, i + 1, start);
            ++i;
        } else if (i + 1 < last && CodePage936::isPair(b, quint8(bytes[qsizetype(i + 1)]))) {
            const auto t = quint8(bytes[qsizetype(i + 1)]);
            if (CodePage936::isCharacter(b, t)) {
                l.text += visible(CodePage936::toText(bytes.mid(qsizetype(i), 2)));
                span(i, i + 2, start);
            } else {
                escapeInto(l.text, b);
                span(i, i + 1, start);
                escapeInto(l.text, t);
                span(i + 1, i + 2, start + 4);
            }
            i += 2;
        } else {
            escapeInto(l.text, b);
            span(i, i + 1, start);
            ++i;
        }
    }
    if (last < n) {
        const int start = static_cast<int>(l.text.size());
        l.text += kHandedOn;
        span(last, n, start);
    }
    return l;
}

QString bytesText(const QByteArray &bytes, bool hex)
{
    if (hex)
        return QString::fromLatin1(BytesToHex(bytes)).trimmed();
    return layout(bytes, {}).text;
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

QString content(const RecordEntry &entry, qint64 size, bool hex, Carry carry)
{
    const QString text = QString::fromUtf8(entry.bytes);
    switch (entry.kind) {
    case RecordEntry::Kind::Text:
    case RecordEntry::Kind::Hex:
    case RecordEntry::Kind::Sent: {
        if (size > entry.bytes.size())
            carry.lastOut = false; // the end is not shown
        if (entry.isSent())
            carry = {}; // each write is a message of its own
        QString shown = hex ? bytesText(entry.bytes, true) : layout(entry.bytes, carry).text;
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
    const Layout l = layout(bytes, carry);
    const int n = static_cast<int>(bytes.size());
    from = std::clamp(from, 0, n);
    to = std::clamp(to, from, n);
    if (from == n)
        return {static_cast<int>(l.text.size()), static_cast<int>(l.text.size())};
    const int first = l.starts[std::size_t(from)];
    return {first, to > from ? std::max(first, l.ends[std::size_t(to - 1)]) : first};
}

} // namespace RowText
