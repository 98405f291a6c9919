#pragma once

#include "../record/SessionRecord.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>

class QTimer;

// The session's figures, read from its record now and then: bytes and chunks
// each way, links, drops, the time since the last received chunk and the
// current rates. The foot bar and the session's view show them.
class SessionFigures : public QObject
{
    Q_OBJECT
public:
    explicit SessionFigures(const SessionRecord &record, QObject *parent = nullptr);

    // The current time (ms since the epoch); settable for tests.
    void setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }
    void setInterval(int ms);

    const RecordSnapshot &now() const { return now_; }
    // The counts shown: since the start, or since the operator last reset them.
    RecordSnapshot counted() const;
    void resetCounts();
    double receiveRate() const { return receiveRate_; } // bytes per second
    double sendRate() const { return sendRate_; }
    // -1 before the first chunk.
    qint64 msecsSinceLastReceived() const;

    // One line: the foot bar's (short) or the view's (long).
    QString text(bool brief) const;
    // The short line's figures, the most wanted first: a narrow bar shows
    // the first few whole rather than all of them cut.
    QStringList briefParts() const;
    static QString bytesText(double bytes);

public slots:
    void update();

signals:
    void changed();

private:
    struct Sample
    {
        qint64 at;
        qint64 received;
        qint64 sent;
    };

    const SessionRecord &record_;
    QTimer *timer_;
    std::function<qint64()> clock_;
    RecordSnapshot now_;
    RecordSnapshot base_; // the counts at the last reset
    qint64 nowAt_ = 0;
    std::deque<Sample> samples_;
    double receiveRate_ = 0;
    double sendRate_ = 0;
};
