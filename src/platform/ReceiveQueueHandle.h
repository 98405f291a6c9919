#pragma once

#include <QByteArray>
#include <QtGlobal>

// A second handle on a connected socket. Qt closes its own handle when a write
// of its queue fails, and with it goes whatever the system still held for the
// socket beyond Qt's read buffer; this handle keeps those bytes readable until
// it is closed. Where the system gives no such handle, it holds nothing and
// reads nothing.
class ReceiveQueueHandle
{
public:
    ReceiveQueueHandle() = default;
    ReceiveQueueHandle(const ReceiveQueueHandle &) = delete;
    ReceiveQueueHandle &operator=(const ReceiveQueueHandle &) = delete;
    ~ReceiveQueueHandle() { close(); }

    void open(qintptr descriptor);
    void close();

    // Everything the system holds for the socket now, without waiting.
    QByteArray readAll();

    // How the center left the link, as the system's state of the socket says:
    // Unknown where the system does not tell.
    enum class PeerEnd { Unknown, Open, Closed, Reset };
    PeerEnd peerEnd() const;

private:
    qintptr handle_ = -1;
};
