#include "SessionCapture.h"

#include "../capture/Pcapng.h"

namespace {

quint64 nanoseconds(qint64 msecs)
{
    return msecs <= 0 ? 0 : static_cast<quint64>(msecs) * 1'000'000;
}

// "1.2.3.4:80" or "[::1]:80".
std::optional<TcpFlow::Endpoint> endpoint(const QString &text)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    QHostAddress address;
    if (!ok || port > 65535 || !address.setAddress(host))
        return std::nullopt;
    return TcpFlow::Endpoint{address, static_cast<quint16>(port)};
}

QString linkText(int link, const QString &text)
{
    return QStringLiteral("连接 %1：%2").arg(link).arg(text);
}

} // namespace

TcpFlow::Endpoint SessionCapture::fallbackClient(int link)
{
    return {QHostAddress(QStringLiteral("192.0.2.1")),
            static_cast<quint16>(49152 + (link - 1) % 16384)};
}

TcpFlow::Endpoint SessionCapture::fallbackServer(const QByteArray &given)
{
    const std::optional<TcpFlow::Endpoint> at = endpoint(QString::fromUtf8(given));
    if (at && at->address.protocol() == QAbstractSocket::IPv4Protocol)
        return *at;
    quint16 port = 0;
    if (const qsizetype colon = given.lastIndexOf(':'); colon >= 0)
        port = static_cast<quint16>(given.mid(colon + 1).toUInt());
    return {QHostAddress(QStringLiteral("198.51.100.1")), port};
}

void SessionCapture::writeHeader(QByteArray &out, const QStringList &comments)
{
    if (headerWritten_)
        return;
    headerWritten_ = true;
    out += Pcapng::sectionHeader(QStringLiteral("Velkor终端模拟"), comments);
    out += Pcapng::interfaceDescription(Pcapng::kLinkTypeRaw, 9);
}

void SessionCapture::writeHeld(QByteArray &out)
{
    if (!holding_)
        return;
    writeHeader(out, {});
    out += Pcapng::enhancedPacket(0, heldTime_, heldPacket_, heldComments_);
    holding_ = false;
}

void SessionCapture::packets(qint64 msecs, const QList<QByteArray> &list, QByteArray &out)
{
    for (const QByteArray &packet : list) {
        writeHeld(out);
        holding_ = true;
        heldTime_ = nanoseconds(msecs);
        heldPacket_ = packet;
        heldComments_ = pending_;
        pending_.clear();
    }
}

void SessionCapture::say(const RecordEntry &entry, const QString &text)
{
    pending_ << linkText(entry.connection, text);
}

void SessionCapture::add(const RecordEntry &entry, QByteArray &out)
{
    using Kind = RecordEntry::Kind;
    QList<QByteArray> list;
    Link &link = links_[entry.connection];
    const QString text = QString::fromUtf8(entry.bytes);
    switch (entry.kind) {
    case Kind::Connected: {
        const qsizetype cut = text.indexOf(QLatin1Char('\n'));
        const QString given = cut < 0 ? text : text.left(cut);
        const QStringList ends = cut < 0 ? QStringList() : text.mid(cut + 1).split(QLatin1Char(' '));
        std::optional<TcpFlow::Endpoint> server = endpoint(ends.value(0));
        std::optional<TcpFlow::Endpoint> client = endpoint(ends.value(1));
        if (!server || !client || server->address.protocol() != client->address.protocol()) {
            server = fallbackServer(given.toUtf8());
            client = fallbackClient(entry.connection);
        }
        say(entry, (lastEndAsked_ ? QStringLiteral("连接 %1") : QStringLiteral("断线后重连 %1"))
                       .arg(given));
        const auto n = static_cast<quint32>(entry.connection);
        link.flow.emplace(*client, *server, 0x9E3779B9u * n, ~(0x85EBCA6Bu * n));
        link.flow->open(list);
        break;
    }
    case Kind::Text:
    case Kind::Hex:
    case Kind::Sent: {
        const bool sent = entry.isSent();
        if (sent)
            say(entry, QStringLiteral("发送（%1）").arg(entry.origin));
        if (link.flow && link.flow->isOpen())
            link.flow->data(sent ? TcpFlow::Side::Client : TcpFlow::Side::Server, entry.bytes, list);
        else
            say(entry, QStringLiteral("%1 %2 字节不在任何连接上，未写入抓包")
                           .arg(sent ? QStringLiteral("发送的") : QStringLiteral("收到的"))
                           .arg(entry.bytes.size()));
        break;
    }
    case Kind::Disconnect:
        link.closeAsked = true;
        say(entry, QStringLiteral("主动断开（%1）").arg(text));
        break;
    case Kind::LinkDropped:
        if (link.flow && link.flow->isOpen()) {
            if (link.closeAsked) {
                link.flow->close(TcpFlow::Side::Client, list);
            } else if (entry.bytes == "reset") {
                say(entry, QStringLiteral("中心复位了连接"));
                link.flow->reset(TcpFlow::Side::Server, list);
            } else {
                say(entry, entry.bytes == "closed" ? QStringLiteral("中心关闭了连接")
                                                   : QStringLiteral("连接断开"));
                link.flow->close(TcpFlow::Side::Server, list);
            }
        }
        lastEndAsked_ = link.closeAsked;
        break;
    case Kind::LoginSkipped:
        say(entry, QStringLiteral("设备编号不合要求，未发送登录帧"));
        break;
    case Kind::ConnectFailed:
        pending_ << QStringLiteral("连接失败：%1").arg(text);
        break;
    case Kind::NotSent: {
        const qsizetype cut = text.indexOf(QLatin1Char('\n'));
        pending_ << QStringLiteral("“%1”未发送：%2")
                        .arg(text.left(cut), cut < 0 ? QString() : text.mid(cut + 1));
        break;
    }
    case Kind::LinkEnded:
    case Kind::HeldShownAsHex:
        break;
    }
    packets(entry.msecsSinceEpoch, list, out);
}

void SessionCapture::finish(QByteArray &out)
{
    if (holding_) {
        heldComments_ += pending_;
        pending_.clear();
        writeHeld(out);
    }
    // No packet to carry them: the section says what happened.
    writeHeader(out, pending_);
    pending_.clear();
}
