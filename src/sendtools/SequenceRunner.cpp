/*
 * Sends compiled steps one after another on a single-shot timer: sendNext sends a frame, then arms
 * the wait that calls it again. start() parses each step before it sets up the new run, then sends
 * the first frame itself. The end of the last round, a refused send and a dropped link all go
 * through stop(), which keeps the reason for progressText.
 */
#include "SequenceRunner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

SequenceRunner::SequenceRunner(SendPort port, QObject *parent)
    : QObject(parent), port_(std::move(port))
{
    wait_.setSingleShot(true);
    connect(&wait_, &QTimer::timeout, this, &SequenceRunner::sendNext);
}

void SequenceRunner::setSteps(const QVector<SequenceStep> &steps)
{
    if (steps_ == steps)
        return;
    steps_ = steps;
    emit changed();
}

void SequenceRunner::setRepeat(int times)
{
    times = qMax(0, times);
    if (repeat_ == times)
        return;
    repeat_ = times;
    emit changed();
}

std::optional<QString> SequenceRunner::start()
{
    // The old run ends first, with its finished signal, even if the new steps are then refused.
    if (running_)
        stop();
    if (steps_.isEmpty())
        return QStringLiteral("序列中没有步骤");
    std::vector<FrameTemplate> compiled;
    for (int i = 0; i < steps_.size(); ++i) {
        auto t = FrameTemplate::parse(steps_[i].templateText);
        if (!t)
            return QStringLiteral("第 %1 步的模板%2").arg(i + 1).arg(describeError(t.error()));
        compiled.push_back(t.value());
    }
    compiled_ = std::move(compiled);
    running_ = true;
    round_ = 1;
    // One before the first step, so that sendNext's step_ + 1 lands on 0.
    step_ = -1;
    sent_ = 0;
    ended_.clear();
    emit progressed();
    sendNext();
    return std::nullopt;
}

void SequenceRunner::sendNext()
{
    if (!running_)
        return;
    int next = step_ + 1;
    // With two steps, step_ 1 gives next 2, which wraps to step 0 and opens the next round. Round
    // 1 renders with counter 0, round 2 with 1.
    if (next >= int(compiled_.size())) {
        next = 0;
        ++round_;
    }
    const int index = next;
    const TemplateContext ctx = port_.context ? port_.context() : TemplateContext{};
    // Each step counts its own sends within the run, as a library entry does.
    const quint64 counter = quint64(round_ - 1);
    const QByteArray bytes = compiled_[size_t(index)].render(ctx, counter);
    if (!port_.send(bytes, QStringLiteral("序列发送：第 %1 步").arg(index + 1))) {
        stop(QStringLiteral("未连接中心，序列已停止"));
        return;
    }
    // Moved on only after the send went out, so the step shown is the last one really sent.
    step_ = index;
    ++sent_;
    emit progressed();
    // With 3 steps and repeat 2 this holds at index 2 in round 2. The >= also ends a run whose
    // repeat was lowered below the current round, and a repeat of 0 never matches. The last step's
    // wait is not served.
    const bool lastOfRun = index + 1 == int(compiled_.size()) && repeat_ > 0 && round_ >= repeat_;
    if (lastOfRun) {
        stop(QStringLiteral("序列已完成"));
        return;
    }
    // A wait of 0 still goes through the event loop, so steps do not call each other deeper and
    // deeper.
    wait_.start(qMax(0, steps_[index].waitMs));
}

void SequenceRunner::stop(const QString &why)
{
    wait_.stop();
    if (!running_)
        return;
    // Cleared before the signals, so a slot that reads running() or calls stop() again finds the
    // run over.
    running_ = false;
    ended_ = why;
    emit progressed();
    emit finished(why);
}

void SequenceRunner::linkDropped()
{
    if (running_)
        stop(QStringLiteral("连接已断开，序列已停止"));
}

QString SequenceRunner::progressText() const
{
    if (running_)
        return QStringLiteral("正在发送：第 %1 轮，第 %2/%3 步，已发送 %4 帧")
            .arg(round_)
            .arg(step_ + 1)
            .arg(compiled_.size())
            .arg(sent_);
    if (!ended_.isEmpty())
        return QStringLiteral("%1（已发送 %2 帧）").arg(ended_).arg(sent_);
    return QStringLiteral("未运行");
}

QByteArray SequenceRunner::toJson() const
{
    QJsonArray list;
    for (const SequenceStep &s : steps_)
        list.append(QJsonObject{{QStringLiteral("template"), s.templateText},
                                {QStringLiteral("waitMs"), s.waitMs}});
    return QJsonDocument(
               QJsonObject{{QStringLiteral("repeat"), repeat_}, {QStringLiteral("steps"), list}})
        .toJson(QJsonDocument::Compact);
}

// Templates are taken unparsed; start() is where a bad one is named. A missing repeat becomes 1, a
// negative one 0, which runs until stopped.
void SequenceRunner::restoreJson(const QByteArray &json)
{
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    QVector<SequenceStep> steps;
    for (const QJsonValue &v : o.value(QStringLiteral("steps")).toArray())
        steps.append({v.toObject().value(QStringLiteral("template")).toString(),
                      qMax(0, v.toObject().value(QStringLiteral("waitMs")).toInt())});
    steps_ = steps;
    repeat_ = qMax(0, o.value(QStringLiteral("repeat")).toInt(1));
    emit changed();
}
