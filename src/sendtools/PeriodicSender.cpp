/*
 * Renders one compiled template on a repeating timer and hands the bytes to the port. running_ and
 * paused_ together give three states: stopped, sending, and paused with the timer off. A failed
 * send and a dropped link both end in lost(), which pauses or stops as resume_ says. linkUp() acts
 * only on a paused run, and the sent count carries on across the pause.
 */
#include "PeriodicSender.h"

#include <QJsonDocument>
#include <QJsonObject>

PeriodicSender::PeriodicSender(SendPort port, QObject *parent)
    : QObject(parent), port_(std::move(port))
{
    connect(&timer_, &QTimer::timeout, this, &PeriodicSender::tick);
}

void PeriodicSender::setTemplateText(const QString &text)
{
    if (text_ == text)
        return;
    text_ = text;
    emit changed();
}

void PeriodicSender::setIntervalMs(int ms)
{
    ms = qBound(1, ms, 86400000);
    if (intervalMs_ == ms)
        return;
    intervalMs_ = ms;
    // A running timer begins its wait again with the new interval; a stopped one stays stopped.
    timer_.setInterval(ms);
    emit changed();
}

void PeriodicSender::setResumeAfterReconnect(bool on)
{
    if (resume_ == on)
        return;
    resume_ = on;
    emit changed();
}

std::optional<QString> PeriodicSender::start()
{
    auto t = FrameTemplate::parse(text_);
    if (!t)
        return QStringLiteral("模板%1").arg(describeError(t.error()));
    // The run keeps this compiled copy, so text edited while it sends takes effect at the next
    // start.
    compiled_ = t.value();
    running_ = true;
    paused_ = false;
    sent_ = 0;
    // Started before the first send, so that lost() can stop the timer if that send fails; the
    // other way round it would go on ticking.
    timer_.start(intervalMs_);
    tick();
    return std::nullopt;
}

void PeriodicSender::stop()
{
    timer_.stop();
    running_ = false;
    paused_ = false;
    emit progressed();
}

void PeriodicSender::tick()
{
    if (!running_ || paused_ || !compiled_)
        return;
    const TemplateContext ctx = port_.context ? port_.context() : TemplateContext{};
    // The frame carries the number sent before it: after 5 frames the sixth renders with 5, and if
    // it fails, the first one after a resume renders with 5 again.
    if (!port_.send(compiled_->render(ctx, sent_), QStringLiteral("定时发送"))) {
        lost();
        return;
    }
    ++sent_;
    emit progressed();
}

void PeriodicSender::lost()
{
    if (!running_)
        return;
    if (resume_) {
        timer_.stop();
        paused_ = true;
        emit progressed();
    } else {
        stop();
    }
}

void PeriodicSender::linkDropped()
{
    lost();
}

void PeriodicSender::linkUp()
{
    if (!running_ || !paused_)
        return;
    // The first frame after the login waits one interval, as between any two.
    paused_ = false;
    timer_.start(intervalMs_);
    emit progressed();
}

QString PeriodicSender::stateText() const
{
    if (running_ && paused_)
        return QStringLiteral("等待重新连接（已发送 %1 次）").arg(sent_);
    if (running_)
        return QStringLiteral("正在发送，每 %1 毫秒一次，已发送 %2 次").arg(intervalMs_).arg(sent_);
    return QStringLiteral("已停止（已发送 %1 次）").arg(sent_);
}

QByteArray PeriodicSender::toJson() const
{
    return QJsonDocument(QJsonObject{{QStringLiteral("template"), text_},
                                     {QStringLiteral("intervalMs"), intervalMs_},
                                     {QStringLiteral("resume"), resume_}})
        .toJson(QJsonDocument::Compact);
}

void PeriodicSender::restoreJson(const QByteArray &json)
{
    // Unreadable JSON gives an empty object: text and interval stay as they are, while resume_
    // turns false.
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    if (o.contains(QStringLiteral("template")))
        text_ = o.value(QStringLiteral("template")).toString();
    intervalMs_ = qBound(1, o.value(QStringLiteral("intervalMs")).toInt(intervalMs_), 86400000);
    resume_ = o.value(QStringLiteral("resume")).toBool();
    emit changed();
}
