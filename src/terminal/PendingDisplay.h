#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <deque>

class ReceiveHistory;
class ReceivePane;

// Text taken by the poll, waiting to be appended to the receive pane. The
// pane's insert and layout are the costly part of a tick: they run once the
// event loop is back, during the wait for the next tick, so they do not
// lengthen the poll's period. What piles up meanwhile goes in as one append.
// Anything else that writes to the pane, clears it or reads its stream state
// calls flush() first, so the pane shows exactly the order received.
//
// While held (the display paused), nothing reaches the pane: what comes
// waits, the stream's ends too, at most the display limit of it (older parts
// are counted as no longer shown), and goes in when the hold ends.
class PendingDisplay : public QObject
{
    Q_OBJECT
public:
    PendingDisplay(ReceivePane *pane, ReceiveHistory &history, QObject *parent = nullptr);

    // text shows bytes received bytes; both are already in the session record.
    void append(const QString &text, qint64 bytes);
    // chunk, to be shown as hex; converted when shown, which changes nothing
    // but where the work is done.
    void appendHex(const QByteArray &chunk);
    // Text that shows no new received byte (a held byte shown, a lost one).
    void appendMark(const QString &text);
    // The link's stream ended: what comes next pairs with nothing before.
    void endStream();
    // Shows everything still waiting, now (unless held).
    void flush();
    bool isEmpty() const
    {
        return text_.isEmpty() && hex_.isEmpty() && bytes_ == 0 && held_.empty();
    }

    void setHeld(bool held);
    bool isHeld() const { return holding_; }
    // The pane is cleared: what waits goes with it.
    void clear();

private:
    struct Part
    {
        QString text;
        QByteArray hex; // after text
        qint64 bytes = 0;
        bool endsStream = false;
    };
    static constexpr qint64 kPartBytes = 64 * 1024;

    void post();
    void convertHex();
    void hold(Part part);
    void dropOverLimit();

    ReceivePane *pane_;
    ReceiveHistory &history_;
    QString text_;
    QByteArray hex_; // comes after text_
    qint64 bytes_ = 0;
    bool posted_ = false;
    bool holding_ = false;
    std::deque<Part> held_; // while holding, oldest first
    qint64 heldBytes_ = 0;
};
