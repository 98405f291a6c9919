/*
 * Sends a stream of a fixed length without ever building it: the same piece is queued again and
 * again, then the end. A count kept per socket says how far the stream has come, and bytesWritten
 * asks for more. As all sockets live on thread_, the count needs no lock.
 */
#include "PatternCenter.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

PatternCenter::PatternCenter(QByteArray piece, qint64 total, QByteArray end)
    : piece_(std::move(piece)), total_(total), end_(std::move(end))
{
    context_ = new QObject;
    context_->moveToThread(&thread_);
    thread_.start();
    QMetaObject::invokeMethod(
        context_,
        [this] {
            auto *server = new QTcpServer(context_);
            server->listen(QHostAddress::LocalHost, 0); // loopback only
            port_ = server->serverPort();
            QObject::connect(server, &QTcpServer::newConnection, context_, [this, server] {
                QTcpSocket *socket = server->nextPendingConnection();
                auto sent = std::make_shared<qint64>(0);
                auto topUp = [this, socket, sent] {
                    // The end counts towards the total. With a total of 1000, a piece of 300 and
                    // an end of 10, the body is 990: pieces of 300, 300, 300 and 90, then the end.
                    const qint64 body = total_ - end_.size();
                    while (*sent < total_ && socket->bytesToWrite() < 4 * piece_.size()) {
                        if (*sent < body) {
                            const qint64 n = std::min<qint64>(piece_.size(), body - *sent);
                            socket->write(piece_.constData(), n);
                            *sent += n;
                        } else {
                            socket->write(end_);
                            *sent += end_.size();
                        }
                    }
                };
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [socket] { socket->readAll(); });
                QObject::connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
                topUp();
            });
        },
        Qt::BlockingQueuedConnection);
}

PatternCenter::~PatternCenter()
{
    // Blocks until the server and its sockets are gone; only then may the loop that serves this
    // call be told to quit.
    QMetaObject::invokeMethod(
        context_, [this] { delete context_; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}
