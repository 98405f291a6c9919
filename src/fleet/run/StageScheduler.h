#pragma once

#include "Scenario.h"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace fleet {

// Walks the stages on the control thread: every tick it works out how many
// terminals should be on by now and switches the difference on or off,
// evenly over the I/O threads.
class StageScheduler
{
public:
    // `worker` gets `n` more terminals on (`on`) or its last `n` off.
    using Switch = std::function<void(std::size_t worker, std::uint64_t n, bool on)>;

    // `sizes`: the terminals of each I/O thread. `over` runs once the last
    // stage has ended.
    StageScheduler(asio::io_context &control, std::vector<scenario::Stage> stages,
                   std::vector<std::uint64_t> sizes, Switch change, std::function<void()> over);

    void start(); // the first stage begins now
    void cancel();

private:
    void tick();
    void switchTo(std::uint64_t want);

    static constexpr auto kTick = std::chrono::milliseconds(20);
    asio::steady_timer timer_;
    std::vector<scenario::Stage> stages_;
    std::vector<std::uint64_t> sizes_, on_; // per I/O thread
    std::uint64_t total_ = 0;               // terminals over all threads
    Switch change_;
    std::function<void()> over_;
    std::uint64_t onNow_ = 0;
    std::size_t stage_ = 0;
    std::chrono::steady_clock::time_point stageStart_;
    double stageFrom_ = 0; // on when the stage began
    double arrivals_ = 0;  // an arrival stage's terminals due, whole or not
    bool cancelled_ = false;
};

} // namespace fleet
