#pragma once

#include "Histogram.h"
#include "LiveMetrics.h"
#include "Series.h"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>

namespace fleet {

// Takes one sample of the fleet at every whole wall-clock second, so that the
// series of shards running side by side line up second for second. Runs on
// the fleet's control thread.
class SeriesRecorder
{
public:
    // The fleet's state now: gauges, and totals since the start.
    // The run's figures so far, as the live metrics read them.
    using Totals = LiveMetrics;
    using Read = std::function<Totals()>;
    // Wall-clock time in unix seconds; the system clock unless a test sets it.
    using WallClock = std::function<double()>;

    SeriesRecorder(asio::io_context &control, Read read, WallClock wallClock = {});

    void start();
    // Cancels the next sample and takes the last one, of the part of a second
    // since the one before; the samples then add up to the totals read now.
    // It is the sample of the second the run was in when it stopped, also
    // when closing the links took it past that second's end.
    Series finish();

private:
    void arm();
    void sample(std::int64_t t);

    asio::steady_timer timer_;
    Read read_;
    WallClock wallClock_;
    // The second the armed timer ends; none before start().
    std::int64_t current_ = std::numeric_limits<std::int64_t>::max();
    Series series_;
    std::uint64_t logins_ = 0, drops_ = 0, reconnects_ = 0, failed_ = 0;
    std::uint64_t bytesIn_ = 0, bytesOut_ = 0, replies_ = 0;
    Histogram connect_, reply_;
    MessageResults messages_; // the totals at the last sample
};

} // namespace fleet
