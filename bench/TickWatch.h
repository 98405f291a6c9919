#pragma once

#include "../src/platform/Timer.h"
#include "../src/window/TForm1.h"

#include <QElapsedTimer>
#include <algorithm>
#include <vector>

// Takes the window's receive tick over to time it on the bench's clock: the
// work of each tick, in ms, and the longest gap between two ticks' starts.
class TickWatch
{
public:
    TickWatch(TForm1 &form, const QElapsedTimer &clock)
    {
        QObject::disconnect(form.Timer1, &QTimer::timeout, &form, nullptr);
        QObject::connect(form.Timer1, &QTimer::timeout, &form, [this, &form, &clock] {
            const qint64 start = clock.nsecsElapsed();
            if (lastStart_ >= 0)
                longestGapMs = std::max(longestGapMs, (start - lastStart_) / 1e6);
            lastStart_ = start;
            form.Timer1Timer();
            workMs.push_back((clock.nsecsElapsed() - start) / 1e6);
        });
    }

    std::vector<double> workMs; // per receive tick
    double longestGapMs = 0;

private:
    qint64 lastStart_ = -1;
};
