#pragma once

#include <QObject>
#include <QString>
#include <deque>

class ReceiveHistory;
class SessionNotice;
class TcpClient;

// Says what never left when a link ends: the foot bar gets "未送达 10.7 MiB"
// and the record a row with the count and the sends of that link the bytes
// came from (the last ones: what the center got came first).
class UndeliveredSends : public QObject
{
    Q_OBJECT
public:
    UndeliveredSends(TcpClient *client, ReceiveHistory &history, SessionNotice &notice,
                     QObject *parent = nullptr);

    // "10.7 MiB", "512 字节".
    static QString sizeText(qint64 bytes);

private:
    struct Send
    {
        qint64 bytes;
        QString origin;
        qint64 number; // 1 for the link's first
    };
    static constexpr std::size_t kSendsKept = 100000;

    void linkEnded(qint64 undelivered);

    ReceiveHistory &history_;
    SessionNotice &notice_;
    std::deque<Send> sends_; // of the link up now, the newest last
    qint64 sendCount_ = 0;
};
