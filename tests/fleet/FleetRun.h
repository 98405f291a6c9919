#pragma once

#include "Fleet.h"
#include "LoadCenter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fleettest {

using namespace fleet;

inline constexpr std::uint64_t kFirst = 12345600000ULL;

// A small, quick fleet aimed at a center on loopback.
inline FleetOptions smallFleet(std::uint16_t port, std::uint64_t count)
{
    FleetOptions o;
    o.center = {asio::ip::make_address("127.0.0.1"), port};
    o.first = kFirst;
    o.count = count;
    o.rate = 0;
    o.threads = 2;
    o.retryMs = 50;
    o.quietGapMs = 20;
    return o;
}

template <typename Condition> bool waitFor(Condition condition, int limitMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Shows that something does NOT happen within a while.
inline void settle(int ms = 150)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The fleet's run() on a thread of its own, so the test can act on the center meanwhile.
class RunningFleet
{
public:
    explicit RunningFleet(FleetOptions options) : fleet_(std::move(options))
    {
        thread_ = std::thread([this] { report_ = fleet_.run(); });
    }
    ~RunningFleet()
    {
        if (thread_.joinable()) {
            fleet_.stop();
            thread_.join();
        }
    }
    Status status() { return fleet_.status(); }
    Report stop()
    {
        fleet_.stop();
        thread_.join();
        return report_;
    }

private:
    Fleet fleet_;
    Report report_;
    std::thread thread_;
};

inline std::string loginOf(std::uint64_t number)
{
    return std::string("\xFF\x0D\x09\x01", 4) + deviceNumber(number);
}

struct ExeResult
{
    int exitCode = -1; // -1 when it did not exit by itself
    int signal = 0;    // the signal that ended it, if one did
    std::string out;
    std::string err;
};

// The built velkor-fleet, started with its output going to temporary files.
struct FleetProcess
{
    int pid = -1;
    int outFd = -1;
    int errFd = -1;
    std::string outPath;
    std::string errPath;
};

FleetProcess startFleetExe(const std::vector<std::string> &args,
                           const std::vector<std::string> &env = {});
// Waits for it to end and reads what it printed.
ExeResult finishFleetExe(FleetProcess &process);

// Runs the built velkor-fleet with these arguments (and environment additions);
// sends it SIGTERM once `termWhen` holds, if given.
ExeResult runFleetExe(const std::vector<std::string> &args,
                      const std::vector<std::string> &env = {},
                      const std::function<bool()> &termWhen = {});

// The results of the message `name`, which the report must hold.
inline const MessageResult &message(const Report &r, const std::string &name)
{
    static const MessageResult none;
    const MessageResult *m = findMessage(r.messages, name);
    EXPECT_NE(m, nullptr) << name;
    return m ? *m : none;
}

} // namespace fleettest
