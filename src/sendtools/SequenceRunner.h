#pragma once

#include "../frames/FrameTemplate.h"
#include "SendPort.h"

#include <QObject>
#include <QTimer>
#include <QVector>
#include <optional>
#include <vector>

struct SequenceStep
{
    QString templateText;
    int waitMs = 0; // after this step's frame, before the next
    bool operator==(const SequenceStep &) const = default;
};

// "序列发送": steps sent in order, each followed by its wait, run a number of
// times or until stopped. It stops when a send finds no link, when the link
// drops, or when the operator stops it.
class SequenceRunner : public QObject
{
    Q_OBJECT
public:
    explicit SequenceRunner(SendPort port, QObject *parent = nullptr);

    const QVector<SequenceStep> &steps() const { return steps_; }
    void setSteps(const QVector<SequenceStep> &steps);
    int repeat() const { return repeat_; } // 0: until stopped
    void setRepeat(int times);

    // Checks every step first: one that does not parse is named and nothing
    // is sent.
    std::optional<QString> start();
    void stop(const QString &why = QStringLiteral("已停止"));
    bool running() const { return running_; }

    int round() const { return round_; }   // 1-based while running
    int step() const { return step_; }     // the step last sent, 0-based
    quint64 sent() const { return sent_; } // frames sent in this run
    QString progressText() const;

    void linkDropped();

    QByteArray toJson() const;
    void restoreJson(const QByteArray &json);

signals:
    void changed();    // steps or repeat
    void progressed(); // a frame went out, or the run started or ended
    void finished(const QString &why);

private:
    void sendNext();

    SendPort port_;
    QVector<SequenceStep> steps_;
    int repeat_ = 1;
    std::vector<FrameTemplate> compiled_;
    bool running_ = false;
    int round_ = 0;
    int step_ = -1;
    quint64 sent_ = 0;
    QString ended_;
    QTimer wait_;
};
