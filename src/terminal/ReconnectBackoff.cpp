/*
 * Works out the wait before each reconnect from how long the last link lived, and runs that wait
 * on a single-shot timer.
 */
#include "ReconnectBackoff.h"

#include <algorithm>

ReconnectBackoff::ReconnectBackoff(QObject *parent) : QObject(parent)
{
    wait_.setSingleShot(true);
    connect(&wait_, &QTimer::timeout, this, &ReconnectBackoff::due);
}

void ReconnectBackoff::linkUp()
{
    up_.start();
}

int ReconnectBackoff::waitAfterDrop(int capMs)
{
    const bool lived = up_.isValid() && up_.elapsed() >= shortLivedMs_;
    up_.invalidate();
    if (lived)
        nextWaitMs_ = 0;
    // With a first wait of 1000 and a cap of 5000, successive short-lived links give 0, 1000,
    // 2000, 4000, then 5000 ms.
    const int wait = std::min(nextWaitMs_, capMs);
    nextWaitMs_ = nextWaitMs_ == 0 ? firstWaitMs_ : std::min(2 * nextWaitMs_, capMs);
    return wait;
}

void ReconnectBackoff::startWait(int ms)
{
    wait_.start(ms);
}

void ReconnectBackoff::cancelWait()
{
    wait_.stop();
}

void ReconnectBackoff::reset()
{
    cancelWait();
    nextWaitMs_ = 0;
    up_.invalidate();
}
