#pragma once

#include "Options.h"
#include "Report.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace fleet {

// What the live status line shows, once a second.
struct Status
{
    std::uint64_t loggedIn = 0;
    std::uint64_t connecting = 0; // queued for a connect or in one
    std::uint64_t waiting = 0;    // waiting to retry a failed connect, or backing off
    std::uint64_t drops = 0;
    std::uint64_t reconnects = 0;
    std::uint64_t bytesInPerSecond = 0;
    std::uint64_t bytesOutPerSecond = 0;
    std::uint64_t connectP99Micros = 0; // over the last second
    std::uint64_t connectsLastSecond = 0;
    std::uint64_t failedConnects = 0; // totals since the start
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    std::uint64_t replies = 0;
    std::uint64_t notSent = 0; // heartbeats and replies skipped: the center was not reading
    std::uint64_t unsent = 0;  // bytes held now for centers that do not read
    std::uint64_t started = 0;  // terminals started at least once
    std::uint64_t left = 0;     // by churn, since the start: closed, reset or vanished
    std::uint64_t vanished = 0; // of them
    std::uint64_t returned = 0; // logged in again after leaving
    std::uint64_t away = 0;     // left and not back yet, now
    // The messages' answers since the start, summed over messages as the
    // report's per-message figures are.
    std::uint64_t answered = 0; // in time
    std::uint64_t late = 0;     // after their message timed out
    std::uint64_t timedOut = 0;
};

// N virtual terminals against one center: one event loop per I/O thread, each
// terminal a small record on one of them.
class Fleet
{
public:
    explicit Fleet(FleetOptions options);
    ~Fleet();
    Fleet(const Fleet &) = delete;
    Fleet &operator=(const Fleet &) = delete;

    // Connects everything and runs until --duration after the ramp ends, or
    // until stop(); then closes every link and reports. With `handleSignals`,
    // SIGINT and SIGTERM stop it too, and once it has stopped they are
    // dropped until the process exits (see holdStopSignals). Call once.
    Report run(const std::function<void(const Status &)> &onStatus = {},
               bool handleSignals = false);

    void stop();     // from any thread, also before run()
    // Asked once a second, on the control thread, with the figures so far: a
    // reason ends the run, and the report says it. Call before run().
    void abortWhen(std::function<std::optional<std::string>(const Report &)> check);
    Status status(); // from any thread

    // Serves the live counters, gauges and latency histograms at /metrics on
    // `at` while run() runs, on the fleet's control loop. Call before run().
    // The endpoint bound (port 0 takes a free one), or nullopt and the reason.
    std::optional<asio::ip::tcp::endpoint> serveMetrics(const asio::ip::tcp::endpoint &at,
                                                        std::string *error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Raises the soft open-file limit to the hard one where the platform has
// such limits; returns the limit now in force, or nullopt where unknown.
std::optional<std::uint64_t> raiseOpenFileLimit();
// Open files the fleet needs besides one per terminal, with `threads` event
// loops (no more than there are terminals: see ioThreads()).
std::uint64_t filesBesidesTerminals(std::uint64_t threads);
// The event loops a fleet runs: --threads, but never more than its terminals.
std::uint64_t ioThreads(const FleetOptions &options);

} // namespace fleet
