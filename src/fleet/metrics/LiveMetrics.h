#pragma once

#include "Histogram.h"
#include "Messages.h"

#include <cstdint>
#include <string>

namespace fleet {

// The fleet's figures at one moment, for a live dashboard.
struct LiveMetrics
{
    std::uint64_t terminals = 0;
    std::uint64_t loggedIn = 0; // now
    std::uint64_t connecting = 0;
    std::uint64_t waiting = 0; // to retry a failed connect
    std::uint64_t peakLoggedIn = 0;
    std::uint64_t loggedInOnce = 0;
    std::uint64_t logins = 0; // totals since the start
    std::uint64_t failedConnects = 0;
    std::uint64_t drops = 0;
    std::uint64_t reconnects = 0;
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    std::uint64_t replies = 0;
    std::uint64_t notSent = 0;
    std::uint64_t unsent = 0;  // bytes held now for centers that do not read
    std::uint64_t started = 0; // terminals switched on at least once
    // Churn: left by an orderly close, a reset or vanishing; logged in again
    // after leaving; left and not back yet, now.
    std::uint64_t leftClosed = 0;
    std::uint64_t leftReset = 0;
    std::uint64_t vanished = 0;
    std::uint64_t returned = 0;
    std::uint64_t away = 0;
    // What the centers sent, as frames: found, past the limit, bytes in none.
    std::uint64_t frames = 0;
    std::uint64_t oversizedFrames = 0;
    std::uint64_t strayBytes = 0;
    Histogram connect;
    Histogram firstByte;
    Histogram reply;
    MessageResults messages; // the scenario's named messages
};

// The figures in Prometheus' text exposition format (version 0.0.4): gauges,
// counters named *_total, and the latencies as histograms in seconds.
std::string toPrometheusText(const LiveMetrics &metrics);

} // namespace fleet
