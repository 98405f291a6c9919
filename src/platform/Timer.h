#pragma once

#include <QTimer>

// A repeating timer switched on and off like a flag: enabling a timer that
// already runs does not restart its interval.
class Timer : public QTimer
{
    Q_OBJECT
public:
    // Precise, because the receive poll's 10 ms interval sets how fast data can arrive.
    explicit Timer(QObject *parent = nullptr) : QTimer(parent) { setTimerType(Qt::PreciseTimer); }

    bool enabled() const { return isActive(); }
    void setEnabled(bool on)
    {
        if (on && !isActive())
            start();
        else if (!on)
            stop();
    }
};
