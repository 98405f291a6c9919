// How a terminal answers a center that drops its links soon after the login:
// the first reconnect at once, then waits that double up to the retry period,
// at once again after a link that lived.
#include "CommandLine.h"
#include "FleetRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace fleet;

using namespace fleettest;

namespace {

constexpr int kShortLinkMs = 1000;

// The rule's intervals, shortened: 100 ms doubling, young below 1 s.
FleetOptions quickBackoff(std::uint16_t port, int capMs)
{
    FleetOptions o = smallFleet(port, 1);
    o.shortLinkMs = kShortLinkMs;
    o.backoffFirstMs = 100;
    o.retryMs = capMs;
    return o;
}

// A center that drops every link as soon as it has it.
class DropEveryLink
{
public:
    explicit DropEveryLink(LoadCenter &center)
        : thread_([this, &center] {
              while (!stop_) {
                  center.closeAll();
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    ~DropEveryLink() { end(); }
    void end()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

// Against a center that drops every login, one terminal connects at 0, at
// once again, then after 0.1, 0.2, 0.4 s ...: at most 6 connects in 1.5 s,
// waiting to retry in between. With --no-backoff every drop is answered at once.
TEST(FleetBackoff, WaitsLongerAfterEachLinkThatDiesYoung)
{
    for (const bool backoff : {true, false}) {
        SCOPED_TRACE(backoff ? "backoff" : "no backoff");
        LoadCenter center({.first = kFirst, .count = 1});
        DropEveryLink dropper(center);
        FleetOptions o = quickBackoff(center.port(), 1000);
        o.backoff = backoff;
        RunningFleet fleet(o);
        if (backoff) {
            ASSERT_TRUE(waitFor([&] { return fleet.status().waiting == 1; }));
            settle(1500);
            EXPECT_LE(center.stats().connections, 6u);
            EXPECT_GE(center.stats().connections, 3u);
        } else {
            ASSERT_TRUE(waitFor([&] { return center.stats().connections >= 40; }));
        }
        dropper.end();
        const Report report = fleet.stop();
        EXPECT_EQ(report.failedConnects, 0u);
        EXPECT_GE(report.drops + 1, report.logins);
    }
}

// After a link that lived, the next drop is answered at once again, however
// long the wait had grown.
TEST(FleetBackoff, ReconnectsAtOnceAfterALinkThatLived)
{
    LoadCenter center({.first = kFirst, .count = 1});
    FleetOptions o = quickBackoff(center.port(), 20000);
    RunningFleet fleet(o);
    {
        DropEveryLink dropper(center);
        // 0, 0, 0.1, 0.3, 0.7 s: the next wait would be 0.8 s, then 1.6 s.
        ASSERT_TRUE(waitFor([&] { return center.stats().connections >= 5; }));
    }
    ASSERT_TRUE(waitFor([&] { return center.stats().loggedIn == 1; }));
    settle(kShortLinkMs + 300); // this link lives
    const std::uint64_t before = center.stats().connections;
    const auto droppedAt = std::chrono::steady_clock::now();
    center.closeAll();
    ASSERT_TRUE(waitFor([&] { return center.stats().loggedIn == 1; }));
    EXPECT_EQ(center.stats().connections, before + 1);
    // At once: well before the 1.6 s the grown wait would have taken.
    EXPECT_LT(std::chrono::steady_clock::now() - droppedAt, std::chrono::milliseconds(1000));
    EXPECT_EQ(fleet.stop().failedConnects, 0u);
}

// The option that turns it off.
TEST(FleetBackoff, IsOnUnlessTurnedOff)
{
    std::vector<const char *> argv = {
        "velkor-fleet", "--center", "127.0.0.1:9000", "--first", "12345600000", "--count", "1"};
    Command cmd = parseCommandLine(static_cast<int>(argv.size()), argv.data(), "test", nullptr);
    ASSERT_EQ(cmd.kind, Command::Kind::Run) << cmd.output;
    EXPECT_TRUE(cmd.run.backoff);
    EXPECT_EQ(cmd.run.shortLinkMs, 2000);
    EXPECT_EQ(cmd.run.backoffFirstMs, 1000);
    argv.push_back("--no-backoff");
    cmd = parseCommandLine(static_cast<int>(argv.size()), argv.data(), "test", nullptr);
    ASSERT_EQ(cmd.kind, Command::Kind::Run) << cmd.output;
    EXPECT_FALSE(cmd.run.backoff);
}
