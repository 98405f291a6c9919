#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QtGlobal>

// One TCP connection as the packets that carried it, raw IP (IPv4 or IPv6
// by the addresses): the handshake, the data of each side in segments of at
// most one MSS, each acknowledged by the other side, and the close. Sequence
// and acknowledgement numbers agree in both directions, so a reader's TCP
// analysis finds nothing missing, repeated or out of its window.
class TcpFlow
{
public:
    struct Endpoint
    {
        QHostAddress address;
        quint16 port = 0;
    };
    enum class Side { Client, Server };
    static constexpr int kWindow = 65535; // unscaled: no window option is offered

    // Both ends must be of one protocol; the initial sequence numbers are the caller's.
    TcpFlow(const Endpoint &client, const Endpoint &server, quint32 clientIsn, quint32 serverIsn);

    int mss() const { return mss_; }

    // Each appends the packets to `out`.
    void open(QList<QByteArray> &out);
    void data(Side from, QByteArrayView bytes, QList<QByteArray> &out);
    // An orderly close that `from` begins: FIN, its ACK, the other's FIN, its ACK.
    void close(Side from, QList<QByteArray> &out);
    void reset(Side from, QList<QByteArray> &out);

    bool isOpen() const { return open_; }

private:
    enum Flag : quint8 { Fin = 0x01, Syn = 0x02, Rst = 0x04, Psh = 0x08, Ack = 0x10 };
    struct End
    {
        Endpoint at;
        quint32 next = 0; // the next sequence number it sends
        quint16 ipId = 0;
    };
    End &end(Side side) { return side == Side::Client ? client_ : server_; }
    End &other(Side side) { return side == Side::Client ? server_ : client_; }
    QByteArray packet(Side from, quint8 flags, QByteArrayView payload, bool mssOption);

    End client_;
    End server_;
    bool v6_ = false;
    int mss_ = 1460;
    bool open_ = false;
};
