#include "TcpClient.h"

#include "SendQueue.h"
#include "TcpErrors.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostInfo>
#include <QScopedValueRollback>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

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
        throw TcpError(TcpFailure::HostNotFound, "Host not found: " + host.toStdString());
    for (const QHostAddress &address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return info.addresses().first();
}

TcpFailure failureOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return TcpFailure::Refused;
    case QAbstractSocket::HostNotFoundError:
        return TcpFailure::HostNotFound;
    case QAbstractSocket::SocketTimeoutError:
        return TcpFailure::TimedOut;
    case QAbstractSocket::NetworkError:
        return TcpFailure::Unreachable;
    default:
        return TcpFailure::Other;
    }
}

// Runs the window's events until `ended` is set, like a local event loop. No
// handler the window runs here opens a modal loop of its own (dialogs open
// without waiting), so nothing is held inside this wait.
void processEventsUntil(const bool &ended)
{
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

QString endpointText(const QHostAddress &address, quint16 port)
{
    // An IPv4 address seen through an IPv6 socket is the IPv4 one.
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    if (v4)
        return QStringLiteral("%1:%2").arg(QHostAddress(ip4).toString()).arg(port);
    QHostAddress plain = address;
    plain.setScopeId(QString());
    return QStringLiteral("[%1]:%2").arg(plain.toString()).arg(port);
}

} // namespace

TcpClient::TcpClient(QObject *parent) : QObject(parent) {}

TcpClient::~TcpClient()
{
    closeSocket(Closing::Abort);
}

void TcpClient::connectToCenter()
{
    if (socket_)
        throw TcpError("Already connected.");
    // The link being closed is still open until it has delivered: one link at a time.
    if (delivering_ > 0)
        throw TcpError("Still closing the previous connection.");
    input_.clear();
    unread_.clear();

    if (port_ < 1 || port_ > 65535)
        throw TcpError(TcpFailure::BadPort, "Invalid port.");
    const QHostAddress address = resolve(host_);

    socket_ = std::make_unique<QTcpSocket>();
    // Reading stops when this much waits unread, so a flooding center is held
    // back by TCP instead of filling memory.
    socket_->setReadBufferSize(kReceiveBufferSize);
    const quint64 attempt = ++generation_;
    QTcpSocket *socket = socket_.get();
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { keepReceived(*socket); });

    {
        bool ended = false;
        QObject wait;
        const auto end = [&ended] { ended = true; };
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, &wait, end);
        connect(socket, &QTcpSocket::connected, &wait, end);
        connect(socket, &QTcpSocket::errorOccurred, &wait, end);
        connect(this, &TcpClient::socketClosed, &wait, end);
        socket->connectToHost(address, static_cast<quint16>(port_));
        limit.start(connectTimeoutMs_);
        if (socket->state() != QAbstractSocket::ConnectedState &&
            socket->state() != QAbstractSocket::UnconnectedState)
            processEventsUntil(ended); // keeps the window's events flowing while the connect waits
    }

    if (generation_ != attempt)
        throw TcpAborted();
    if (socket->state() != QAbstractSocket::ConnectedState) {
        const bool failed = socket->state() == QAbstractSocket::UnconnectedState;
        const std::string why =
            failed ? socket->errorString().toStdString() : std::string("Connect timed out.");
        const TcpFailure failure = failed ? failureOf(socket->error()) : TcpFailure::TimedOut;
        closeSocket(Closing::Abort);
        throw TcpError(failure, why);
    }
    systemQueue_.open(socket->socketDescriptor());
    peerEndpoint_ = endpointText(socket->peerAddress(), socket->peerPort());
    localEndpoint_ = endpointText(socket->localAddress(), socket->localPort());
    lastPeerEnd_ = ReceiveQueueHandle::PeerEnd::Unknown;
    emit connected();
}

bool TcpClient::isConnected() const
{
    return socket_ != nullptr;
}

qint64 TcpClient::bytesQueued() const
{
    return socket_ ? socket_->bytesToWrite() : 0;
}

void TcpClient::disconnectFromCenter()
{
    closeSocket(Closing::DeliverQueued);
    emit disconnected();
}

void TcpClient::closeSilently()
{
    closeSocket(Closing::DeliverQueued);
}

void TcpClient::closeSocket(Closing how)
{
    if (!socket_)
        return;
    ++generation_;
    std::unique_ptr<QTcpSocket> socket = std::move(socket_);
    lastPeerEnd_ = systemQueue_.peerEnd();
    systemQueue_.close(); // the socket's own handle decides how it closes
    input_.clear();
    unread_.clear();
    emit socketClosed();
    if (how == Closing::DeliverQueued) {
        deliverQueued(*socket);
        // What never left: our queue, and what the system still holds unacknowledged.
        lastUndelivered_ = socket->bytesToWrite();
        if (socket->state() == QAbstractSocket::ConnectedState) {
            const qint64 held = SendQueue::unacknowledged(socket->socketDescriptor());
            lastUndelivered_ += std::max<qint64>(0, held);
            // Given up, and said so: the system must not deliver it after all.
            if (lastUndelivered_ > 0)
                SendQueue::discardOnClose(socket->socketDescriptor());
        }
        if (lastUndelivered_ > 0)
            emit undelivered(lastUndelivered_);
        if (delivering_ == 0)
            emit deliveriesEnded();
    }
    // Unread bytes left behind would turn the close into a reset.
    if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() == 0) {
        socket->readAll();
        socket->close();
    }
    socket->abort();
}

// Lets what the operator sent reach the center before the link is closed, for
// as long as the center keeps taking it. The socket is no longer the client's,
// so handlers running in the wait see the link down and cannot write to it.
void TcpClient::deliverQueued(QTcpSocket &socket)
{
    if (socket.state() != QAbstractSocket::ConnectedState)
        return;
    const QScopedValueRollback<int> delivering(delivering_, delivering_ + 1);
    bool ended = false;
    QObject wait;
    const auto end = [&ended] { ended = true; };
    QTimer stall;
    stall.setSingleShot(true);
    connect(&stall, &QTimer::timeout, &wait, end);
    connect(&socket, &QTcpSocket::errorOccurred, &wait, end);
    connect(&socket, &QTcpSocket::disconnected, &wait, end);

    // First our own queue, written out as the system takes it...
    if (socket.bytesToWrite() > 0) {
        connect(&socket, &QTcpSocket::bytesWritten, &wait, [&] {
            if (socket.bytesToWrite() == 0)
                ended = true;
            else
                stall.start(sendStallMs_);
        });
        socket.flush();
        stall.start(sendStallMs_);
        if (socket.bytesToWrite() > 0 && socket.state() == QAbstractSocket::ConnectedState)
            processEventsUntil(ended);
        if (socket.bytesToWrite() > 0)
            return; // the center stopped taking it: the rest is given up
        ended = false;
    }

    // ...then the system's, until the center has acknowledged every byte.
    qint64 left = SendQueue::unacknowledged(socket.socketDescriptor());
    if (left <= 0)
        return;
    QTimer look;
    look.setInterval(5);
    connect(&look, &QTimer::timeout, &wait, [&] {
        const qint64 now = SendQueue::unacknowledged(socket.socketDescriptor());
        if (now <= 0 || socket.state() != QAbstractSocket::ConnectedState) {
            ended = true;
        } else if (now < left) {
            left = now;
            stall.start(sendStallMs_);
        }
    });
    look.start();
    stall.start(sendStallMs_);
    processEventsUntil(ended);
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
    // A failed send discards the socket's unread bytes: keep them first.
    keepUnread();
    if (socket_->state() == QAbstractSocket::ConnectedState &&
        socket_->write(bytes) == bytes.size()) {
        socket_->flush();
        if (socket_->state() == QAbstractSocket::ConnectedState)
            return;
    }
    // The link is closed. What the center sent before closing is shown before
    // the close is reported: the next read does both.
    if (!unread_.isEmpty())
        throw TcpError("Connection closed; received bytes still to be read.");
    disconnectFromCenter();
    throw TcpClosedByPeer();
}

void TcpClient::keepUnread()
{
    if (socket_->bytesAvailable() > 0)
        unread_.append(socket_->readAll());
}

// The socket closes itself when a write of its own queue fails, emptying its
// read buffer and dropping what the system still held for it. Both are kept
// first, in order, for the reads to come; the close is reported after them.
void TcpClient::keepReceived(QTcpSocket &socket)
{
    if (&socket != socket_.get() || socket.error() == QAbstractSocket::SocketTimeoutError)
        return;
    keepUnread();
    unread_.append(systemQueue_.readAll());
}

int TcpClient::readAvailable()
{
    QByteArray chunk;
    if (!unread_.isEmpty()) {
        chunk = unread_.left(kReceiveBufferSize);
        unread_.remove(0, chunk.size());
    } else {
        chunk = socket_->read(kReceiveBufferSize);
    }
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
    if (!unread_.isEmpty() || socket_->bytesAvailable() > 0)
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
    // Nothing came. The window's events run once the caller returns, not in
    // here: a handler run inside this wait could open a modal loop and hold
    // the reader until it closed.
    return -1;
}

QByteArray TcpClient::take(int n)
{
    const QByteArray head = input_.left(n);
    input_.remove(0, head.size());
    return head;
}
