#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class TcpError;
class TcpClient;
class Timer;
class ReconnectBackoff;

// Says, in words, why the terminal is not connected or not logged in, and
// that a send was not made: the status text only tells the state. While a
// reconnect waits, the words end with the seconds left ("N 秒后重连"). Each
// message comes whole and in a short form ("拒绝连接，15 秒后重连") for
// where there is little room.
class LinkNotice : public QObject
{
    Q_OBJECT
public:
    LinkNotice(TcpClient *client, Timer *retry, ReconnectBackoff *backoff,
               QObject *parent = nullptr);

    QString text() const { return text_; }
    QString brief() const { return brief_; }

    // The operator's words for a connect's failure.
    static QString reasonOf(const TcpError &error, const QString &host, const QString &port);
    // The same in a few words.
    static QString briefReasonOf(const TcpError &error);
    // Why this device number gets no login, or empty when it gets one.
    static QString loginRefusal(const QString &deviceNumber);

    void connectFailed(const QString &reason, const QString &brief);
    void loginSkipped(const QString &why);
    void loggedIn();
    void linkDropped();
    void disconnected();
    void notSent(const QString &origin, const QString &reason);
    // A reconnect's wait may have started or ended: shown from now on.
    void waitChanged();

signals:
    void changed(const QString &brief, const QString &text);

private:
    void say(const QString &base, const QString &brief);
    void refresh();
    int waitLeftMs() const;

    TcpClient *client_;
    Timer *retry_;
    ReconnectBackoff *backoff_;
    QTimer countdown_;
    QString base_;
    QString briefBase_;
    QString text_;
    QString brief_;
};
