#pragma once

#include "AutoReplyEngine.h"
#include "CommandLibrary.h"
#include "PeriodicSender.h"
#include "SendPort.h"
#include "SequenceRunner.h"

#include <QObject>

// The window's sending tools and what they remember between runs (the
// library, the rules, the sequence and the periodic send, in QSettings; a
// write that fails is told by SettingsWrite).
// Every frame they make goes out through the one port.
class SendTools : public QObject
{
    Q_OBJECT
public:
    explicit SendTools(SendPort port, QObject *parent = nullptr);

    CommandLibrary &library() { return library_; }
    AutoReplyEngine &autoReply() { return autoReply_; }
    SequenceRunner &sequence() { return sequence_; }
    PeriodicSender &periodic() { return periodic_; }

    // Sends the library's command; false when nothing went out.
    bool sendCommand(int index);

    void linkUp();
    bool waitsForLink() const { return periodic_.paused(); }
    void linkDropped();
    void linkMade() { autoReply_.linkMade(); }
    void chunkReceived(const QByteArray &chunk) { autoReply_.feed(chunk); }

    // Reads what was remembered; a first run gets the example rule.
    void load();

private:
    void remember(const QString &key, const QByteArray &json);
    static QString whatOf(const QString &key);

    SendPort port_;
    CommandLibrary library_;
    AutoReplyEngine autoReply_;
    SequenceRunner sequence_;
    PeriodicSender periodic_;
    bool loading_ = false;
};
