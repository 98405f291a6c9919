/*
 * Sends a payload held in memory to each terminal that connects. The constructor starts the
 * thread, sets up the server on it and waits until port_ is filled in. After that the sockets'
 * bytesWritten signals drive the sending, and the destructor takes things down in the reverse
 * order.
 */
#include "FloodCenter.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

FloodCenter::FloodCenter(QByteArray payload) : payload_(std::move(payload))
{
    context_ = new QObject;
    context_->moveToThread(&thread_);
    thread_.start();
    QMetaObject::invokeMethod(
        context_,
        [this] {
            auto *server = new QTcpServer(context_);
            server->listen(QHostAddress::LocalHost, 0);
            port_ = server->serverPort();
            QObject::connect(server, &QTcpServer::newConnection, context_, [this, server] {
                QTcpSocket *socket = server->nextPendingConnection();
                auto sent = std::make_shared<qsizetype>(0);
                // Tops the socket's queue up to about 1 MiB in pieces of 256 KiB; each
                // bytesWritten calls it again until the payload is through.
                auto topUp = [this, socket, sent] {
                    constexpr qsizetype kPiece = 256 * 1024;
                    while (*sent < payload_.size() && socket->bytesToWrite() < 4 * kPiece) {
                        const qsizetype n = std::min(kPiece, payload_.size() - *sent);
                        socket->write(payload_.constData() + *sent, n);
                        *sent += n;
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

FloodCenter::~FloodCenter()
{
    // Deleted on its own thread, and before quit(), since the blocking call needs a running event
    // loop.
    QMetaObject::invokeMethod(
        context_, [this] { delete context_; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}
