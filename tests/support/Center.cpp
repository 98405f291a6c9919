/*
 * Plays the remote end of the connection for tests, with its server and sockets living on a
 * separate thread. Calls that touch a socket are handed to that thread through run, while socket
 * signals record bytes, open state and accept times under mutex_ for the getters to read. A
 * connection is known by its index in order of acceptance, which is the same in all the vectors.
 * Nothing is removed from them, so an index stays valid after its connection closes.
 */
#include "Center.h"

#include "../../src/platform/SendQueue.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>

#include <QThread>

#include <algorithm>
#include <stdexcept>

#if defined(Q_OS_WIN)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

// Blocks until f has finished on thread_, which is why callers may capture locals by reference.
// Calling it from thread_ itself would deadlock.
template <typename F> void Center::run(F &&f)
{
    QMetaObject::invokeMethod(context_, std::forward<F>(f), Qt::BlockingQueuedConnection);
}

Center::Center()
{
    clock_.start();
    context_ = new QObject;
    context_->moveToThread(&thread_);
    thread_.start();
    run([this] {
        // Created inside run so that the server, and the sockets it makes, belong to thread_ and
        // get their events there.
        server_ = new QTcpServer(context_);
        if (!server_->listen(QHostAddress::LocalHost, 0))
            return;
        port_ = server_->serverPort();
        QObject::connect(server_, &QTcpServer::newConnection, context_, [this] {
            // One signal may stand for several waiting connections, so the queue is drained.
            while (QTcpSocket *socket = server_->nextPendingConnection()) {
                int index;
                {
                    QMutexLocker lock(&mutex_);
                    index = static_cast<int>(received_.size());
                    received_.emplace_back();
                    open_.push_back(true);
                    acceptedAt_.push_back(clock_.elapsed());
                    accepted_.wakeAll();
                }
                // A test woken by accepted_ may get ahead of this line, but its next run call
                // waits for this handler to end, so sockets_.at(index) finds the socket.
                sockets_.push_back(socket);
                watchReads(socket, index);
                QObject::connect(socket, &QTcpSocket::disconnected, context_, [this, index] {
                    QMutexLocker lock(&mutex_);
                    open_[index] = false;
                });
            }
        });
    });
    if (port_ == 0)
        throw std::runtime_error("test center could not listen on loopback");
}

Center::~Center()
{
    // Sockets must be torn down on their own thread, so this comes before the thread is told to
    // quit.
    run([this] {
        for (QTcpSocket *socket : sockets_)
            socket->abort();
        delete context_; // deletes the server and the sockets it made
    });
    thread_.quit();
    thread_.wait();
}

int Center::connections() const
{
    QMutexLocker lock(&mutex_);
    return static_cast<int>(received_.size());
}

QByteArray Center::received(int connection) const
{
    QMutexLocker lock(&mutex_);
    return connection < static_cast<int>(received_.size()) ? received_[connection] : QByteArray();
}

int Center::awaitConnection(int index, int limitMs)
{
    QMutexLocker lock(&mutex_);
    QDeadlineTimer deadline(limitMs);
    // The wait releases mutex_ while sleeping, and a wake-up may be for an earlier index, hence
    // the recheck. One deadline covers all rounds.
    while (index >= static_cast<int>(received_.size())) {
        if (!accepted_.wait(&mutex_, deadline))
            return -1;
    }
    return index;
}

bool Center::isOpen(int connection) const
{
    QMutexLocker lock(&mutex_);
    return connection < static_cast<int>(open_.size()) && open_[connection];
}

void Center::send(int connection, const QByteArray &bytes)
{
    run([this, connection, bytes] { sockets_.at(connection)->write(bytes); });
}

bool Center::awaitDelivered(int connection, int limitMs)
{
    QDeadlineTimer deadline(limitMs);
    for (;;) {
        qint64 left = 0;
        run([this, connection, &left] {
            QTcpSocket *socket = sockets_.at(connection);
            // Where the system does not tell (Wine), only Qt's own queue counts.
            const qint64 unacknowledged = SendQueue::unacknowledged(socket->socketDescriptor());
            // With 100 bytes in Qt's buffer and 40 unacknowledged, left is 140; a negative answer
            // from the system counts as 0, leaving 100.
            left = socket->bytesToWrite() + std::max<qint64>(unacknowledged, 0);
        });
        if (left == 0)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(2);
    }
}

void Center::close(int connection)
{
    run([this, connection] {
        QTcpSocket *socket = sockets_.at(connection);
        socket->disconnectFromHost();
    });
}

void Center::reset(int connection)
{
    run([this, connection] {
        QTcpSocket *socket = sockets_.at(connection);
        // Lingering on with zero seconds makes the close send a reset instead of an orderly end,
        // so it must be set before abort.
        const linger abortive{1, 0};
#if defined(Q_OS_WIN)
        ::setsockopt(static_cast<SOCKET>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                     reinterpret_cast<const char *>(&abortive), sizeof abortive);
#else
        ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                     sizeof abortive);
#endif
        socket->abort();
        // Locked only after abort, which emits disconnected directly into a handler that takes the
        // same non-recursive mutex.
        QMutexLocker lock(&mutex_);
        open_[connection] = false;
    });
}

void Center::closeOnReceipt(qsizetype bytes, int below)
{
    // A count of 0 turns this off. The test is made when bytes arrive, so a connection already
    // past the count closes only on its next read.
    run([this, bytes, below] {
        closeAfter_ = bytes;
        closeBelow_ = below;
    });
}

qint64 Center::acceptedAt(int connection) const
{
    QMutexLocker lock(&mutex_);
    return connection < static_cast<int>(acceptedAt_.size()) ? acceptedAt_[connection] : -1;
}

void Center::stopReading(int connection)
{
    run([this, connection] {
        QTcpSocket *socket = sockets_.at(connection);
        QObject::disconnect(socket, &QTcpSocket::readyRead, context_, nullptr);
        // With Qt's buffer capped at one byte and nobody reading it, further data stays in the
        // system's buffers until they fill.
        socket->setReadBufferSize(1);
    });
}

void Center::resumeReading(int connection)
{
    run([this, connection] {
        QTcpSocket *socket = sockets_.at(connection);
        // Connected before the cap is lifted, so that the first readyRead afterwards is not
        // missed.
        watchReads(socket, connection);
        socket->setReadBufferSize(0); // reading again, from what waited on
    });
}

// Takes what comes on a connection, closing it where asked once enough came.
void Center::watchReads(QTcpSocket *socket, int index)
{
    QObject::connect(socket, &QTcpSocket::readyRead, context_, [this, socket, index] {
        const QByteArray bytes = socket->readAll();
        bool close = false;
        {
            QMutexLocker lock(&mutex_);
            received_[index] += bytes;
            // The total counts, not one chunk: with 15 bytes and a limit of 1, connection 0 closes
            // once it has 15 in all and connection 1 stays open.
            close = closeAfter_ > 0 && index < closeBelow_ && received_[index].size() >= closeAfter_;
        }
        // Done outside the lock because disconnecting may run the disconnected handler at once,
        // and that locks mutex_.
        if (close)
            socket->disconnectFromHost();
    });
}

void Center::stopListening()
{
    run([this] { server_->close(); });
}

void Center::listenAgain()
{
    run([this] { server_->listen(QHostAddress::LocalHost, port_); });
}
