#include "TcpClient.h"

#include "TcpErrors.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>

namespace {

QHostAddress resolve(const QString &host)
{
    QHostAddress literal;
    if (literal.setAddress(host))
        return literal;
    // Resolution blocks the calling thread, as it always has; it is short on
    // the names a test center uses.
    const QHostInfo info = QHostInfo::fromName(host);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        throw TcpError("Host not found: " + host.toStdString());
    for (const QHostAddress &address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return info.addresses().first();
}

} // namespace

TcpClient::TcpClient(QObject *parent) : QObject(parent) {}

TcpClient::~TcpClient()
{
    closeSilently();
}

void TcpClient::connectToCenter()
{
    if (socket_)
        throw TcpError("Already connected.");
    input_.clear();

    if (port_ < 1 || port_ > 65535)
        throw TcpError("Invalid port.");
    const QHostAddress address = resolve(host_);

    socket_ = std::make_unique<QTcpSocket>();
    // Reading stops when this much waits unread, so a flooding center is held
    // back by TCP instead of filling memory.
    socket_->setReadBufferSize(kReceiveBufferSize);
    const quint64 attempt = ++generation_;
    QTcpSocket *socket = socket_.get();

    {
        QEventLoop wait;
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, &wait, &QEventLoop::quit);
        connect(socket, &QTcpSocket::connected, &wait, &QEventLoop::quit);
        connect(socket, &QTcpSocket::errorOccurred, &wait, &QEventLoop::quit);
        connect(this, &TcpClient::socketClosed, &wait, &QEventLoop::quit);
        socket->connectToHost(address, static_cast<quint16>(port_));
        limit.start(connectTimeoutMs_);
        if (socket->state() != QAbstractSocket::ConnectedState &&
            socket->state() != QAbstractSocket::UnconnectedState)
            wait.exec(); // keeps the window's events flowing while the connect waits
    }

    if (generation_ != attempt)
        throw TcpAborted();
    if (socket->state() != QAbstractSocket::ConnectedState) {
        const std::string why = socket->state() == QAbstractSocket::UnconnectedState
                                    ? socket->errorString().toStdString()
                                    : std::string("Connect timed out.");
        closeSocket();
        throw TcpError(why);
    }
    emit connected();
}

bool TcpClient::isConnected() const
{
    return socket_ != nullptr;
}

void TcpClient::disconnectFromCenter()
{
    closeSocket();
    emit disconnected();
}

void TcpClient::closeSilently()
{
    closeSocket();
}

void TcpClient::closeSocket()
{
    if (!socket_)
        return;
    ++generation_;
    std::unique_ptr<QTcpSocket> socket = std::move(socket_);
    input_.clear();
    // Hand whatever is still queued to the system before closing, so the last
    // write (a login, a reply) is not lost to an immediate close.
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->flush();
    socket->abort();
    emit socketClosed();
}

// True while a connect waits: a handler nested in that wait finds the client
// connected, but its socket is not up yet and must be left to the connect.
bool TcpClient::stillConnecting() const
{
    const QAbstractSocket::SocketState state = socket_->state();
    return state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState;
}

void TcpClient::write(const QByteArray &bytes)
{
    if (!socket_)
        throw TcpError("Not connected.");
    if (bytes.isEmpty())
        return;
    if (stillConnecting())
        throw TcpError("Not connected yet.");
    if (socket_->state() != QAbstractSocket::ConnectedState) {
        disconnectFromCenter();
        throw TcpClosedByPeer();
    }
    if (socket_->write(bytes) != bytes.size()) {
        disconnectFromCenter();
        throw TcpClosedByPeer();
    }
    socket_->flush();
}

int TcpClient::readAvailable()
{
    const QByteArray chunk = socket_->read(kReceiveBufferSize);
    input_.append(chunk);
    return static_cast<int>(chunk.size());
}

int TcpClient::waitAndRead(bool raiseIfDisconnected, int timeoutMs, bool raiseOnTimeout)
{
    if (!socket_) {
        if (raiseIfDisconnected)
            throw TcpError("Not connected.");
        return -1;
    }
    if (stillConnecting())
        return -1; // a handler running inside a connect's wait: nothing to read yet
    // What arrived before a close is still delivered before the close is reported.
    if (socket_->bytesAvailable() > 0)
        return readAvailable();
    const bool up = socket_->state() == QAbstractSocket::ConnectedState;
    if (up && (socket_->waitForReadyRead(timeoutMs) || socket_->bytesAvailable() > 0))
        return readAvailable();
    if (socket_->state() != QAbstractSocket::ConnectedState) {
        disconnectFromCenter();
        if (raiseIfDisconnected)
            throw TcpClosedByPeer();
        return -1;
    }
    if (raiseOnTimeout)
        throw TcpError("Read timed out.");
    // Nothing came: let the window breathe once. Nested handlers may close the
    // socket here, so it is not touched again.
    QCoreApplication::processEvents();
    return -1;
}

QByteArray TcpClient::take(int n)
{
    const QByteArray head = input_.left(n);
    input_.remove(0, head.size());
    return head;
}
