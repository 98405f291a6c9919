/*
 * Makes up the raw IP packets of a TCP conversation from the bytes each side sent. open(), data(),
 * close() and reset() decide which packets are needed, and packet() encodes each one and advances
 * the sender's sequence number. The two End records are the shared state: an acknowledgement
 * carries the other side's current number, so packets must be built in the order they are listed.
 * Until open() has run, and after a close or reset, the other calls add nothing.
 */
#include "TcpFlow.h"

#include <QtEndian>
#include <algorithm>

namespace {

// Within a reader's window: the receiver acknowledges at least this often.
constexpr int kAckEvery = 32 * 1024;

void put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToBigEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

void set16(QByteArray &out, qsizetype at, quint16 v)
{
    qToBigEndian(v, out.data() + at);
}

// The Internet checksum's running sum over big-endian 16-bit words.
quint32 sum(quint32 acc, QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const quint8 *>(bytes.data());
    qsizetype i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        acc += quint32(p[i]) << 8 | p[i + 1];
    // An odd last byte counts as the high half of a word padded with zero, so only the last piece
    // summed may have an odd length.
    if (i < bytes.size())
        acc += quint32(p[i]) << 8;
    return acc;
}

// Adds the carries back until 16 bits remain, then inverts: 0x2FFFE becomes 0x10000, then 1, and
// the result is 0xFFFE.
quint16 fold(quint32 acc)
{
    while (acc >> 16)
        acc = (acc & 0xFFFF) + (acc >> 16);
    return static_cast<quint16>(~acc);
}

QByteArray addressBytes(const QHostAddress &address, bool v6)
{
    QByteArray out;
    if (v6) {
        const Q_IPV6ADDR a = address.toIPv6Address();
        out.append(reinterpret_cast<const char *>(a.c), 16);
    } else {
        put32(out, address.toIPv4Address());
    }
    return out;
}

} // namespace

TcpFlow::TcpFlow(const Endpoint &client, const Endpoint &server, quint32 clientIsn,
                 quint32 serverIsn)
{
    client_.at = client;
    server_.at = server;
    client_.next = clientIsn;
    server_.next = serverIsn;
    v6_ = client.address.protocol() == QAbstractSocket::IPv6Protocol;
    mss_ = v6_ ? 1440 : 1460; // an Ethernet MTU's worth
}

QByteArray TcpFlow::packet(Side from, quint8 flags, QByteArrayView payload, bool mssOption)
{
    End &me = end(from);
    const End &peer = other(from);
    const QByteArray src = addressBytes(me.at.address, v6_);
    const QByteArray dst = addressBytes(peer.at.address, v6_);

    QByteArray tcp;
    const int headerSize = mssOption ? 24 : 20;
    tcp.reserve(headerSize + payload.size());
    put16(tcp, me.at.port);
    put16(tcp, peer.at.port);
    put32(tcp, me.next);
    put32(tcp, (flags & Ack) ? peer.next : 0);
    // The header length in 32-bit words fills the high four bits: 20 bytes give 0x50, 24 give
    // 0x60.
    tcp.append(static_cast<char>((headerSize / 4) << 4));
    tcp.append(static_cast<char>(flags));
    put16(tcp, kWindow);
    put16(tcp, 0); // checksum, below
    put16(tcp, 0);
    if (mssOption) {
        tcp.append('\x02');
        tcp.append('\x04');
        put16(tcp, static_cast<quint16>(mss_));
    }
    tcp.append(payload.data(), payload.size());

    // The pseudo-header: addresses, protocol and length.
    quint32 acc = sum(sum(0, src), dst);
    acc += 6 + static_cast<quint32>(tcp.size());
    // Summed while the checksum field is still zero, as the algorithm requires.
    set16(tcp, 16, fold(sum(acc, tcp)));

    QByteArray ip;
    ip.reserve(40 + tcp.size());
    if (v6_) {
        put32(ip, 0x60000000);
        // IPv6 counts only what follows its 40-byte header; IPv4 below counts its own 20 bytes
        // too.
        put16(ip, static_cast<quint16>(tcp.size()));
        ip.append('\x06'); // TCP
        ip.append('\x40'); // hop limit 64
        ip += src;
        ip += dst;
    } else {
        ip.append('\x45');
        ip.append('\0');
        put16(ip, static_cast<quint16>(20 + tcp.size()));
        put16(ip, me.ipId++);
        put16(ip, 0x4000); // don't fragment
        ip.append('\x40'); // TTL 64
        ip.append('\x06'); // TCP
        put16(ip, 0);
        ip += src;
        ip += dst;
        set16(ip, 10, fold(sum(0, ip)));
    }
    ip += tcp;

    // SYN and FIN each use up one sequence number, a bare ACK none: from 1000, a SYN leads to 1001
    // and 10 data bytes then to 1011. The sum wraps at 32 bits, as TCP's numbers do.
    me.next += static_cast<quint32>(payload.size()) + ((flags & (Syn | Fin)) ? 1 : 0);
    return ip;
}

void TcpFlow::open(QList<QByteArray> &out)
{
    out << packet(Side::Client, Syn, {}, true);
    out << packet(Side::Server, Syn | Ack, {}, true);
    out << packet(Side::Client, Ack, {}, false);
    open_ = true;
}

void TcpFlow::data(Side from, QByteArrayView bytes, QList<QByteArray> &out)
{
    if (!open_ || bytes.isEmpty())
        return;
    const Side to = from == Side::Client ? Side::Server : Side::Client;
    qsizetype unacknowledged = 0;
    for (qsizetype at = 0; at < bytes.size(); at += mss_) {
        const QByteArrayView part = bytes.sliced(at, std::min<qsizetype>(mss_, bytes.size() - at));
        const bool last = at + part.size() >= bytes.size();
        out << packet(from, Ack | (last ? Psh : 0), part, false);
        unacknowledged += part.size();
        // With 1460-byte segments the ACK comes after the 23rd, at 33580 bytes, well under the
        // 65535-byte window.
        if (last || unacknowledged >= kAckEvery) {
            out << packet(to, Ack, {}, false);
            unacknowledged = 0;
        }
    }
}

void TcpFlow::close(Side from, QList<QByteArray> &out)
{
    if (!open_)
        return;
    const Side to = from == Side::Client ? Side::Server : Side::Client;
    out << packet(from, Fin | Ack, {}, false);
    // This one packet both acknowledges the first FIN and sends the other side's own, so three
    // packets close the connection.
    out << packet(to, Fin | Ack, {}, false);
    out << packet(from, Ack, {}, false);
    open_ = false;
}

void TcpFlow::reset(Side from, QList<QByteArray> &out)
{
    if (!open_)
        return;
    out << packet(from, Rst | Ack, {}, false);
    open_ = false;
}
