#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <climits>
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
    // Waits up to limitMs for the connection with this index to be accepted;
    // answers the index, or -1 when it did not come.
    int awaitConnection(int index, int limitMs = 5000);
    QByteArray received(int connection) const;
    bool isOpen(int connection) const;

    void send(int connection, const QByteArray &bytes);
    // Waits up to limitMs until everything sent on the connection has reached
    // the terminal's system (acknowledged); false if it did not.
    bool awaitDelivered(int connection, int limitMs = 5000);
    void close(int connection);
    void reset(int connection);       // abortive close: the terminal sees a reset
    void stopReading(int connection); // takes nothing more: the terminal's sends back up
    void resumeReading(int connection); // takes what waited and what comes
    void stopListening();             // later connects are refused
    void listenAgain();               // on the same port
    // Connections with an index below `below` are closed by the center as soon
    // as they have received `bytes` (a login, say).
    void closeOnReceipt(qsizetype bytes, int below = INT_MAX);
    // When the connection was accepted, in ms since the center started.
    qint64 acceptedAt(int connection) const;

private:
    template <typename F> void run(F &&f);
    void watchReads(QTcpSocket *socket, int index);

    QThread thread_;
    QObject *context_ = nullptr; // lives in thread_
    QTcpServer *server_ = nullptr;
    std::vector<QTcpSocket *> sockets_; // touched on thread_ only
    quint16 port_ = 0;

    mutable QMutex mutex_;
    QWaitCondition accepted_;
    std::vector<QByteArray> received_;
    std::vector<bool> open_;
    std::vector<qint64> acceptedAt_;
    QElapsedTimer clock_;
    qsizetype closeAfter_ = 0; // these two are touched on thread_ only
    int closeBelow_ = 0;
};
