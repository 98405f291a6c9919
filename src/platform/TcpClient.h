#pragma once

#include "ReceiveQueueHandle.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QTcpSocket;

// The terminal's one TCP link, with blocking operations that keep the window
// alive: a connect and a close's delivery process pending events while they
// wait. Handlers can therefore run nested inside these calls; the client never
// touches a socket that such a handler closed. A read runs no events: it waits
// at most its time-out and leaves the window's events to the caller's loop.
// The connected and disconnected signals are emitted synchronously inside the
// operation that causes them. Failures are raised as TcpError.
class TcpClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultConnectTimeoutMs = 120000;
    static constexpr int kReceiveBufferSize = 32768;
    // A close waits for what the operator sent while the center keeps taking
    // it, and gives the rest up once the center has taken nothing this long.
    static constexpr int kDefaultSendStallMs = 2000;

    explicit TcpClient(QObject *parent = nullptr);
    ~TcpClient() override;

    QString host() const { return host_; }
    void setHost(const QString &host) { host_ = host; }
    int port() const { return port_; }
    void setPort(int port) { port_ = port; }
    int connectTimeout() const { return connectTimeoutMs_; }
    void setConnectTimeout(int ms) { connectTimeoutMs_ = ms; }
    void setSendStall(int ms) { sendStallMs_ = ms; }

    // Fails at once when a socket is already open (also while another connect
    // waits, or while a closing link still delivers what was written). Emits
    // connected() before it returns.
    void connectToCenter();

    // True from the moment a connect creates its socket until it is closed.
    bool isConnected() const;

    // Closes the socket if one is open, then emits disconnected(), always.
    // What was written is delivered first while the center takes it; the
    // window's events keep flowing meanwhile.
    void disconnectFromCenter();

    // Closes the socket without emitting anything (the window is going away),
    // delivering what was written like disconnectFromCenter().
    void closeSilently();

    // Bytes written that the center never got when the last link ended: still
    // queued, or sent but not acknowledged where the system tells.
    qint64 lastUndelivered() const { return lastUndelivered_; }

    // Bytes written that the system has not taken yet (our own queue).
    qint64 bytesQueued() const;

    // True while a closed link still delivers what was written.
    bool delivering() const { return delivering_ > 0; }

    // Queues all bytes for sending in one call; never blocks the window. A link
    // the center has closed fails the write; when bytes the center sent before
    // closing are still unread, the link is left for the next read to report,
    // after those bytes.
    void write(const QByteArray &bytes);

    // Answers the number of bytes received into the input buffer (at most
    // kReceiveBufferSize), or -1 when nothing came within timeoutMs. A closed
    // link, once everything received before the close has been read, closes
    // the socket, emits disconnected() and raises TcpClosedByPeer.
    int waitAndRead(bool raiseIfDisconnected, int timeoutMs, bool raiseOnTimeout);

    // Removes and returns the first n bytes of the input buffer.
    QByteArray take(int n);

    // The last link's two ends as its socket had them, "address:port" with an
    // IPv6 address in brackets: the center's as connected, and the local one.
    QString peerEndpoint() const { return peerEndpoint_; }
    QString localEndpoint() const { return localEndpoint_; }
    // How the center had left the last link when its socket was closed.
    ReceiveQueueHandle::PeerEnd lastPeerEnd() const { return lastPeerEnd_; }

signals:
    void connected();
    void disconnected();
    void socketClosed();    // ends any connect wait on the socket that was closed
    void deliveriesEnded(); // no closed link delivers any more
    // A link ended with bytes the center never got (before disconnected()).
    void undelivered(qint64 bytes);

private:
    enum class Closing { DeliverQueued, Abort };
    void closeSocket(Closing how);
    void deliverQueued(QTcpSocket &socket);
    int readAvailable();
    void keepUnread();
    void keepReceived(QTcpSocket &socket);
    bool stillConnecting() const;

    QString host_;
    int port_ = 0;
    int connectTimeoutMs_ = kDefaultConnectTimeoutMs;
    int sendStallMs_ = kDefaultSendStallMs;
    std::unique_ptr<QTcpSocket> socket_;
    quint64 generation_ = 0; // changes whenever the socket is closed or replaced
    int delivering_ = 0;     // closing links still delivering what was written
    qint64 lastUndelivered_ = 0;
    QByteArray input_;
    QByteArray unread_; // received, taken out of the socket ahead of its close, not yet read
    ReceiveQueueHandle systemQueue_; // the open socket's, for what Qt's buffer had no room for
    QString peerEndpoint_;
    QString localEndpoint_;
    ReceiveQueueHandle::PeerEnd lastPeerEnd_ = ReceiveQueueHandle::PeerEnd::Unknown;
};
