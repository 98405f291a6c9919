#pragma once

#include <QByteArray>
#include <QMutex>
#include <QThread>
#include <vector>

class QObject;
class QTcpServer;
class QTcpSocket;

// A center on loopback, run on a thread of its own so that it answers while
// the window's thread is blocked inside a network call. It records what every
// connection sent and can write to, close or reset any of them.
class Center
{
public:
    Center();
    ~Center();

    quint16 port() const { return port_; }

    int connections() const;
    QByteArray received(int connection) const;
    bool isOpen(int connection) const;

    void send(int connection, const QByteArray &bytes);
    void close(int connection);
    void reset(int connection); // abortive close: the terminal sees a reset
    void stopListening();       // later connects are refused
    void listenAgain();         // on the same port

private:
    template <typename F> void run(F &&f);

    QThread thread_;
    QObject *context_ = nullptr; // lives in thread_
    QTcpServer *server_ = nullptr;
    std::vector<QTcpSocket *> sockets_; // touched on thread_ only
    quint16 port_ = 0;

    mutable QMutex mutex_;
    std::vector<QByteArray> received_;
    std::vector<bool> open_;
};
