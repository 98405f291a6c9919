#pragma once

#include "RecordEntry.h"
#include "../capture/TcpFlow.h"

#include <QByteArray>
#include <QStringList>
#include <map>
#include <optional>

// A session's record as a pcapng capture: each link a TCP connection between
// the ends its socket had, from the handshake at its connect to its end as it
// happened (the center's FIN or reset, or the operator's close); every
// received chunk and every write a segment at its time. The link's other
// events (no login, a failed connect, a send not made, a reconnect) and the
// sender of each write are comments on the packets they came before.
class SessionCapture
{
public:
    // Appends the blocks for one entry to `out`; the last packet is held back
    // until the next one or finish(), so that comments after it can still go on it.
    void add(const RecordEntry &entry, QByteArray &out);
    void finish(QByteArray &out);

    // Where the record has no ends (a record of an earlier version): addresses
    // for documentation, and a port per link.
    static TcpFlow::Endpoint fallbackClient(int link);
    static TcpFlow::Endpoint fallbackServer(const QByteArray &given);

private:
    struct Link
    {
        std::optional<TcpFlow> flow;
        bool closeAsked = false;
    };
    void packets(qint64 msecs, const QList<QByteArray> &list, QByteArray &out);
    void say(const RecordEntry &entry, const QString &text);
    void writeHeader(QByteArray &out, const QStringList &comments);
    void writeHeld(QByteArray &out);

    std::map<int, Link> links_;
    bool headerWritten_ = false;
    bool lastEndAsked_ = true; // the link before was closed by the operator, or there was none
    QStringList pending_;      // comments for the next packet
    bool holding_ = false;
    quint64 heldTime_ = 0;
    QByteArray heldPacket_;
    QStringList heldComments_;
};
