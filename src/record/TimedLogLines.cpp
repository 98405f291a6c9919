#include "TimedLogLines.h"

#include "../wire/Hex.h"

#include <QDateTime>

namespace {

// Within its line: a line break in a name or a reason would start a false entry.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

} // namespace

QString TimedLogLines::timeText(qint64 msecsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QByteArray TimedLogLines::sentLine(const RecordEntry &entry)
{
    QByteArray line = timeText(entry.msecsSinceEpoch).toLatin1();
    line += " >>[";
    // A sender's name keeps to its brackets and its line.
    QString origin = entry.origin;
    origin.replace(QLatin1Char(']'), QLatin1Char(')'));
    line += oneLine(origin).toUtf8();
    line += "] ";
    line += BytesToHex(entry.bytes).trimmed();
    line += '\n';
    return line;
}

QByteArray TimedLogLines::linkEventLine(const RecordEntry &entry)
{
    const QString text = QString::fromUtf8(entry.bytes);
    QString what;
    switch (entry.kind) {
    case RecordEntry::Kind::Connected:
        what = QStringLiteral("已连接 %1").arg(text);
        break;
    case RecordEntry::Kind::LoginSkipped:
        what = QStringLiteral("设备编号不合要求，未发送登录帧");
        break;
    case RecordEntry::Kind::ConnectFailed:
        what = QStringLiteral("连接失败：%1").arg(text);
        break;
    case RecordEntry::Kind::Disconnect:
        what = QStringLiteral("主动断开（%1）").arg(text);
        break;
    case RecordEntry::Kind::LinkDropped:
        what = QStringLiteral("连接断开");
        break;
    case RecordEntry::Kind::NotSent: {
        const qsizetype cut = text.indexOf(QLatin1Char('\n'));
        what = QStringLiteral("“%1”未发送：%2")
                   .arg(text.left(cut), cut < 0 ? QString() : text.mid(cut + 1));
        break;
    }
    case RecordEntry::Kind::Text:
    case RecordEntry::Kind::Hex:
    case RecordEntry::Kind::Sent:
    case RecordEntry::Kind::HeldShownAsHex:
    case RecordEntry::Kind::LinkEnded:
        return {};
    }
    QByteArray line = timeText(entry.msecsSinceEpoch).toLatin1();
    line += QStringLiteral(" --[连接 %1] ").arg(entry.connection).toUtf8();
    line += oneLine(what).toUtf8();
    line += '\n';
    return line;
}

void TimedLogLines::append(const RecordEntry &entry, QByteArray *out)
{
    if (entry.isSent()) {
        *out += sentLine(entry);
        return;
    }
    const QString text = shown_.next(entry);
    // Each chunk gets its line, even one that showed nothing (half a
    // character, the LF of a CR LF); a mark only when it showed something.
    if (entry.isChunk() || !text.isEmpty()) {
        *out += timeText(entry.msecsSinceEpoch).toLatin1();
        *out += ' ';
        *out += text.toUtf8();
        *out += '\n';
    }
    if (linkEvents_)
        *out += linkEventLine(entry);
}
