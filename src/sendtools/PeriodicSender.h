#pragma once

#include "../frames/FrameTemplate.h"
#include "SendPort.h"

#include <QObject>
#include <QTimer>
#include <optional>

// "定时发送": one template every N ms while the link is up (a heartbeat). A
// dropped link stops it, or, with resume on, pauses it until the next login.
class PeriodicSender : public QObject
{
    Q_OBJECT
public:
    explicit PeriodicSender(SendPort port, QObject *parent = nullptr);

    const QString &templateText() const { return text_; }
    void setTemplateText(const QString &text);
    int intervalMs() const { return intervalMs_; }
    void setIntervalMs(int ms);
    bool resumeAfterReconnect() const { return resume_; }
    void setResumeAfterReconnect(bool on);

    // Sends the first frame at once; a template that does not parse is named
    // and nothing is sent.
    std::optional<QString> start();
    void stop();
    bool running() const { return running_; }
    bool paused() const { return paused_; }
    quint64 sent() const { return sent_; }
    QString stateText() const;

    void linkUp();
    void linkDropped();

    QByteArray toJson() const;
    void restoreJson(const QByteArray &json);

signals:
    void changed();    // the settings
    void progressed(); // a frame went out, or the state changed

private:
    void tick();
    void lost();

    SendPort port_;
    QString text_ = QStringLiteral("7E 00");
    int intervalMs_ = 30000;
    bool resume_ = false;
    std::optional<FrameTemplate> compiled_;
    bool running_ = false;
    bool paused_ = false;
    quint64 sent_ = 0;
    QTimer timer_;
};
