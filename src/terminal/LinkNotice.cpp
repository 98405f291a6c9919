/*
 * Turns the link's events into a full message and a short one, with a countdown added while a
 * reconnect waits. Each event method hands both wordings to say(), which keeps them as the base
 * and calls refresh(). That builds the shown texts anew from the base each time, so an old
 * countdown is never left inside a new one, and emits changed only when either text differs. A
 * timer repeats refresh() for as long as waitLeftMs() reports a wait. The static methods only
 * choose words and touch no state.
 */
#include "LinkNotice.h"

#include "../platform/CodePage936.h"
#include "../platform/TcpClient.h"
#include "../platform/TcpErrors.h"
#include "../platform/Timer.h"
#include "ReconnectBackoff.h"

LinkNotice::LinkNotice(TcpClient *client, Timer *retry, ReconnectBackoff *backoff,
                       QObject *parent)
    : QObject(parent), client_(client), retry_(retry), backoff_(backoff)
{
    // Often enough that the seconds shown step when they should.
    countdown_.setInterval(200);
    connect(&countdown_, &QTimer::timeout, this, &LinkNotice::refresh);
}

QString LinkNotice::reasonOf(const TcpError &error, const QString &host, const QString &port)
{
    switch (error.failure()) {
    case TcpFailure::BadPort:
        return QStringLiteral("中心端口“%1”不是 1–65535 的数").arg(port);
    case TcpFailure::HostNotFound:
        return QStringLiteral("找不到中心地址“%1”").arg(host);
    case TcpFailure::Refused:
        return QStringLiteral("中心拒绝连接（%1 端口 %2 没有在监听）").arg(host, port);
    case TcpFailure::TimedOut:
        return QStringLiteral("中心没有应答，连接超时");
    case TcpFailure::Unreachable:
        return QStringLiteral("网络不通，到不了中心");
    case TcpFailure::Other:
        break;
    }
    return QStringLiteral("连接出错（%1）").arg(QString::fromLocal8Bit(error.what()));
}

QString LinkNotice::briefReasonOf(const TcpError &error)
{
    switch (error.failure()) {
    case TcpFailure::BadPort:
        return QStringLiteral("端口无效");
    case TcpFailure::HostNotFound:
        return QStringLiteral("找不到中心");
    case TcpFailure::Refused:
        return QStringLiteral("拒绝连接");
    case TcpFailure::TimedOut:
        return QStringLiteral("连接超时");
    case TcpFailure::Unreachable:
        return QStringLiteral("网络不通");
    case TcpFailure::Other:
        break;
    }
    return QStringLiteral("连接出错");
}

// Counts bytes in code page 936, not characters, after stripping bytes up to 0x20 (spaces and
// control characters) from both ends. A number of 11 digits with a space before and a line feed
// after is 13 bytes, strips to 11 and gives the empty answer; an empty one is refused with a count
// of 0.
QString LinkNotice::loginRefusal(const QString &deviceNumber)
{
    const std::optional<QByteArray> bytes = CodePage936::fromTextExactly(deviceNumber);
    if (!bytes)
        return QStringLiteral("设备编号含有代码页 936 以外的字符，未发送登录帧");
    QByteArray stripped = *bytes;
    // The cast matters where char is signed: the first byte of a Chinese character would compare
    // as negative and be stripped as if it were blank.
    while (!stripped.isEmpty() && quint8(stripped.front()) <= 0x20)
        stripped.remove(0, 1);
    while (!stripped.isEmpty() && quint8(stripped.back()) <= 0x20)
        stripped.chop(1);
    if (stripped.size() == 11)
        return {};
    return QStringLiteral("设备编号去掉首尾空白后须为 11 个字节（汉字算 2 个），现为 %1 个，"
                          "未发送登录帧")
        .arg(stripped.size());
}

void LinkNotice::connectFailed(const QString &reason, const QString &brief)
{
    say(QStringLiteral("未连接：%1").arg(reason), brief);
}

void LinkNotice::loginSkipped(const QString &why)
{
    say(why, QStringLiteral("设备编号有误，未登录"));
}

void LinkNotice::loggedIn()
{
    say({}, {});
}

void LinkNotice::linkDropped()
{
    say(QStringLiteral("连接已断开"), QStringLiteral("连接已断开"));
}

void LinkNotice::disconnected()
{
    say(QStringLiteral("已断开连接"), QStringLiteral("已断开连接"));
}

void LinkNotice::notSent(const QString &origin, const QString &reason)
{
    say(QStringLiteral("“%1”未发送：%2").arg(origin, reason),
        QStringLiteral("“%1”未发送").arg(origin));
}

// The countdown timer is stopped while nothing waits, so a wait that begins without a new message
// shows up only through this call.
void LinkNotice::waitChanged()
{
    refresh();
}

void LinkNotice::say(const QString &base, const QString &brief)
{
    base_ = base;
    briefBase_ = brief;
    refresh();
}

// Milliseconds until the next attempt, or -1 for no wait, which a connected link always gives.
// With both waits running the longer counts: 15000 and 1000 give 15000.
int LinkNotice::waitLeftMs() const
{
    if (client_->isConnected())
        return -1;
    int left = -1;
    if (backoff_->waiting())
        left = backoff_->remainingMs();
    if (retry_->isActive())
        left = std::max(left, retry_->remainingTime());
    return left;
}

void LinkNotice::refresh()
{
    const int left = waitLeftMs();
    QString text = base_;
    QString brief = briefBase_;
    if (left >= 0) {
        // Rounded up, so 14001 ms reads 15 and the last millisecond still reads 1.
        const int seconds = (left + 999) / 1000;
        const QString wait = QStringLiteral("%1 秒后重连").arg(seconds);
        const auto withWait = [&](const QString &words) {
            return words.isEmpty() ? wait : words + QStringLiteral("，") + wait;
        };
        text = withWait(text);
        brief = withWait(brief);
        // Calling start() on a running QTimer restarts its interval, so messages in quick
        // succession would keep pushing the next step back.
        if (!countdown_.isActive())
            countdown_.start();
    } else {
        countdown_.stop();
    }
    if (text == text_ && brief == brief_)
        return;
    text_ = text;
    brief_ = brief;
    emit changed(brief_, text_);
}
