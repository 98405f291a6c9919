#include "UndeliveredSends.h"

#include "../platform/TcpClient.h"
#include "ReceiveHistory.h"
#include "SessionNotice.h"

#include <QLocale>
#include <QStringList>

UndeliveredSends::UndeliveredSends(TcpClient *client, ReceiveHistory &history,
                                   SessionNotice &notice, QObject *parent)
    : QObject(parent), history_(history), notice_(notice)
{
    connect(client, &TcpClient::connected, this, [this] {
        sends_.clear();
        sendCount_ = 0;
        notice_.set(SessionNotice::Part::Undelivered, QString());
    });
    connect(&history, &ReceiveHistory::sentRecorded, this,
            [this](qint64 bytes, const QString &origin) {
                sends_.push_back({bytes, origin, ++sendCount_});
                if (sends_.size() > kSendsKept)
                    sends_.pop_front();
            });
    connect(client, &TcpClient::undelivered, this, &UndeliveredSends::linkEnded);
}

QString UndeliveredSends::sizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 字节").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KiB").arg(double(bytes) / 1024, 0, 'f', 1);
    if (bytes < 1024LL * 1024 * 1024)
        return QStringLiteral("%1 MiB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1);
    return QStringLiteral("%1 GiB").arg(double(bytes) / (1024.0 * 1024 * 1024), 0, 'f', 2);
}

void UndeliveredSends::linkEnded(qint64 undelivered)
{
    // The sends the bytes came from: from the newest back until they add up.
    qint64 covered = 0;
    auto first = sends_.end();
    QStringList origins;
    while (first != sends_.begin() && covered < undelivered) {
        --first;
        covered += first->bytes;
        if (!origins.contains(first->origin))
            origins.prepend(first->origin);
    }
    QString which;
    if (first == sends_.end()) {
        which = QStringLiteral("不明的发送");
    } else {
        const qint64 from = first->number;
        const qint64 to = sendCount_;
        which = from == to ? QStringLiteral("本连接第 %1 次发送").arg(from)
                           : QStringLiteral("本连接第 %1–%2 次发送").arg(from).arg(to);
        if (covered > undelivered)
            which += QStringLiteral("（第 %1 次只送达一部分）").arg(from);
    }
    const QString count = sizeText(undelivered);
    history_.notSent(origins.isEmpty() ? QStringLiteral("发送") : origins.join(QStringLiteral("、")),
                     QStringLiteral("连接结束时 %1（%2 字节）未送达中心：%3")
                         .arg(count, QLocale(QLocale::English).toString(undelivered), which));
    notice_.set(SessionNotice::Part::Undelivered, QStringLiteral("未送达 %1").arg(count));
    sends_.clear();
}
