#pragma once

#include "Histogram.h"
#include "LiveMetrics.h"
#include "Series.h"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>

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

    SeriesRecorder(asio::io_context &control, Read read);

    void start();
    // Cancels the next sample and takes the last one, of the part of a second
    // since the one before; the samples then add up to the totals read now.
    Series finish();

private:
    void arm();
    void sample(std::int64_t t);

    asio::steady_timer timer_;
    Read read_;
    Series series_;
    std::uint64_t logins_ = 0, drops_ = 0, reconnects_ = 0, failed_ = 0;
    std::uint64_t bytesIn_ = 0, bytesOut_ = 0, replies_ = 0;
    Histogram connect_, reply_;
    MessageResults messages_; // the totals at the last sample
};
