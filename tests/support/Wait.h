#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

// Lets the window's events run until the condition holds or the limit passes.
template <typename Condition> bool waitUntil(Condition condition, int limitMs = 5000)
{
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Lets the window's events run for a while: used only to show that something
// does NOT happen (no further login, nothing sent).
inline void settle(int ms = 150)
{
    waitUntil([] { return false; }, ms);
}
