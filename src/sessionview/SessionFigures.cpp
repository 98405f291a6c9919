/*
 * Polls the session record on a timer and turns what it reads into counts, byte rates and display
 * text. update() stores a snapshot with its time, adds a sample and works out both rates; the
 * getters and text builders work from these stored values and do not touch the record. A reset
 * leaves the record alone and remembers a baseline that counted() subtracts.
 */
#include "SessionFigures.h"

#include <QDateTime>
#include <QTimer>

namespace {

constexpr qint64 kRateWindowMs = 2000; // the rate is what came over the last two seconds

} // namespace

SessionFigures::SessionFigures(const SessionRecord &record, QObject *parent)
    : QObject(parent), record_(record), timer_(new QTimer(this)),
      clock_([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    timer_->setInterval(500);
    connect(timer_, &QTimer::timeout, this, &SessionFigures::update);
    timer_->start();
    // Gives the first figures at once, not half a second later; with one sample the span is 0, so
    // both rates start at 0.
    update();
}

void SessionFigures::setInterval(int ms)
{
    timer_->setInterval(ms);
}

void SessionFigures::update()
{
    now_ = record_.snapshot();
    nowAt_ = clock_();
    samples_.push_back({nowAt_, now_.receivedBytes, now_.sentBytes});
    // The front ends up as the newest sample at least as old as the window: with samples every 500
    // ms and now at 2500, the one at 0 goes and the one at 500 stays. Two samples are kept however
    // old the first is.
    while (samples_.size() > 2 && samples_[1].at <= nowAt_ - kRateWindowMs)
        samples_.pop_front();
    const Sample &first = samples_.front();
    const qint64 span = nowAt_ - first.at;
    // A span of 0 or less, from a single sample or a clock set back, gives 0 and no division by
    // zero.
    receiveRate_ = span > 0 ? double(now_.receivedBytes - first.received) * 1000.0 / span : 0;
    sendRate_ = span > 0 ? double(now_.sentBytes - first.sent) * 1000.0 / span : 0;
    emit changed();
}

qint64 SessionFigures::msecsSinceLastReceived() const
{
    return now_.lastReceivedAt == 0 ? -1 : std::max<qint64>(0, nowAt_ - now_.lastReceivedAt);
}

QString SessionFigures::bytesText(double bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(qRound64(bytes));
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KiB").arg(bytes / 1024, 0, 'f', 1);
    if (bytes < 1024.0 * 1024 * 1024)
        return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024), 0, 'f', 1);
    return QStringLiteral("%1 GiB").arg(bytes / (1024.0 * 1024 * 1024), 0, 'f', 2);
}

RecordSnapshot SessionFigures::counted() const
{
    RecordSnapshot c = now_;
    // The six counts become relative to the reset; other fields, such as lastReceivedAt, stay as
    // the record gave them.
    c.receivedBytes -= base_.receivedBytes;
    c.receivedChunks -= base_.receivedChunks;
    c.sentBytes -= base_.sentBytes;
    c.sentChunks -= base_.sentChunks;
    c.links -= base_.links;
    c.drops -= base_.drops;
    return c;
}

void SessionFigures::resetCounts()
{
    // Reads the record first, so that the baseline is the state at this moment and not that of the
    // last tick.
    update();
    base_ = now_;
    emit changed();
}

QStringList SessionFigures::briefParts() const
{
    const RecordSnapshot c = counted();
    const qint64 quiet = msecsSinceLastReceived();
    const QString since = quiet < 0 ? QStringLiteral("—")
                                    : QStringLiteral("%1 秒").arg(quiet / 1000.0, 0, 'f', 1);
    return {
        QStringLiteral("收 %1/%2包").arg(bytesText(double(c.receivedBytes))).arg(c.receivedChunks),
        QStringLiteral("发 %1/%2包").arg(bytesText(double(c.sentBytes))).arg(c.sentChunks),
        QStringLiteral("连接 %1 断线 %2").arg(c.links).arg(c.drops),
        QStringLiteral("静默 %1").arg(since), QStringLiteral("%1/s").arg(bytesText(receiveRate_))};
}

QString SessionFigures::text(bool brief) const
{
    if (brief)
        return briefParts().join(QStringLiteral("  "));
    const RecordSnapshot c = counted();
    const qint64 quiet = msecsSinceLastReceived();
    const QString since =
        quiet < 0 ? QStringLiteral("—") : QStringLiteral("%1 秒").arg(quiet / 1000.0, 0, 'f', 1);
    return QStringLiteral("接收 %1（%2 包）  发送 %3（%4 包）  连接 %5 次  断线 %6 次  "
                          "距上次接收 %7  接收速率 %8/s  发送速率 %9/s")
        .arg(bytesText(double(c.receivedBytes)))
        .arg(c.receivedChunks)
        .arg(bytesText(double(c.sentBytes)))
        .arg(c.sentChunks)
        .arg(c.links)
        .arg(c.drops)
        .arg(since, bytesText(receiveRate_), bytesText(sendRate_));
}
