#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QTcpSocket;

// The terminal's one TCP link, with blocking operations that keep the window
// alive: a connect processes pending events while it waits, and a read that
// found nothing processes them once. Handlers can therefore run nested inside
// these calls; the client never touches a socket that such a handler closed.
// The connected and disconnected signals are emitted synchronously inside the
// operation that causes them. Failures are raised as TcpError.
class TcpClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultConnectTimeoutMs = 120000;
    static constexpr int kReceiveBufferSize = 32768;

    explicit TcpClient(QObject *parent = nullptr);
    ~TcpClient() override;

    QString host() const { return host_; }
    void setHost(const QString &host) { host_ = host; }
    int port() const { return port_; }
    void setPort(int port) { port_ = port; }
    int connectTimeout() const { return connectTimeoutMs_; }
    void setConnectTimeout(int ms) { connectTimeoutMs_ = ms; }

    // Fails at once when a socket is already open (also while another connect
    // waits). Emits connected() before it returns.
    void connectToCenter();

    // True from the moment a connect creates its socket until it is closed.
    bool isConnected() const;

    // Closes the socket if one is open, then emits disconnected(), always.
    void disconnectFromCenter();

    // Closes the socket without emitting anything (the window is going away).
    void closeSilently();

    // Queues all bytes for sending in one call; never blocks the window.
    void write(const QByteArray &bytes);

    // Answers the number of bytes received into the input buffer (at most
    // kReceiveBufferSize), or -1 when nothing came within timeoutMs. A closed
    // link closes the socket, emits disconnected() and raises TcpClosedByPeer.
    int waitAndRead(bool raiseIfDisconnected, int timeoutMs, bool raiseOnTimeout);

    // Removes and returns the first n bytes of the input buffer.
    QByteArray take(int n);

signals:
    void connected();
    void disconnected();
    void socketClosed(); // ends any connect wait on the socket that was closed

private:
    void closeSocket();
    int readAvailable();
    bool stillConnecting() const;

    QString host_;
    int port_ = 0;
    int connectTimeoutMs_ = kDefaultConnectTimeoutMs;
    std::unique_ptr<QTcpSocket> socket_;
    quint64 generation_ = 0; // changes whenever the socket is closed or replaced
    QByteArray input_;
};
