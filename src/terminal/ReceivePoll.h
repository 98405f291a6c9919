#pragma once

#include "../platform/StreamDecoder936.h"
#include "FormElements.h"
#include "PendingDisplay.h"

#include <QByteArray>
#include <functional>

class ConnectionControl;
class ReceiveHistory;

// The link's only reader: every tick of the poll timer takes what the center
// sent since the last tick, records it and appends it to the receive pane, as
// text or hex. The pane shows it right after the tick (PendingDisplay).
class ReceivePoll
{
public:
    ReceivePoll(const FormElements &form, ConnectionControl &connection, ReceiveHistory &history);

    void tick();
    // Shows at once what the last ticks took.
    void showPending() { display_.flush(); }

    // The link dropped: a lead byte still held for the next chunk will never
    // get its partner, nor a CR its LF.
    void linkDropped();
    // "16进制显示" was ticked or unticked.
    void showHeldByteAsHex();
    void clearPane();
    // "暂停显示": the pane stops changing; everything else goes on.
    void setPaused(bool paused) { display_.setHeld(paused); }
    bool paused() const { return display_.isHeld(); }

    // Told every chunk as the tick takes it (the auto-reply rules).
    void setChunkObserver(std::function<void(const QByteArray &)> observer)
    {
        observer_ = std::move(observer);
    }

private:
    void show(const QByteArray &chunk);
    void failurePath(bool dropAlreadyAnswered);

    FormElements f_;
    ConnectionControl &connection_;
    ReceiveHistory &history_; // keeps every chunk shown, holds the pane to its limit
    PendingDisplay display_;
    StreamDecoder936 decoder_;
    QByteArray RecvChunk; // the bytes taken in the current tick, until shown
    std::function<void(const QByteArray &)> observer_;
};
