#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class ReceiveHistory;
class ReceivePane;

// Text taken by the poll, waiting to be appended to the receive pane. The
// pane's insert and layout are the costly part of a tick: they run once the
// event loop is back, during the wait for the next tick, so they do not
// lengthen the poll's period. What piles up meanwhile goes in as one append.
// Anything else that writes to the pane, clears it or reads its stream state
// calls flush() first, so the pane shows exactly the order received.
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
    // Shows everything still waiting, now.
    void flush();
    bool isEmpty() const { return text_.isEmpty() && hex_.isEmpty() && bytes_ == 0; }

private:
    void post();
    void convertHex();

    ReceivePane *pane_;
    ReceiveHistory &history_;
    QString text_;
    QByteArray hex_; // comes after text_
    qint64 bytes_ = 0;
    bool posted_ = false;
};
