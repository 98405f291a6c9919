#include "FleetRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace fleet;

using namespace fleettest;

// status() is read by other threads (a dashboard, a test) while run() makes
// its workers, runs them and frees them: every read, from before the run to
// after it, sees a whole fleet or none.
TEST(FleetStatus, IsSafeFromASecondThreadThroughTheWholeRun)
{
    LoadCenter center({});
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        Fleet fleet(smallFleet(center.port(), 300));
        std::atomic<bool> done{false};
        std::atomic<std::uint64_t> reads{0}, mostLoggedIn{0};
        std::thread poller([&] {
            while (!done.load()) {
                const Status s = fleet.status();
                mostLoggedIn = std::max<std::uint64_t>(mostLoggedIn, s.loggedIn);
                ++reads;
            }
        });
        Report report;
        std::thread runner([&] { report = fleet.run(); });
        ASSERT_TRUE(waitFor([&] { return fleet.status().loggedIn == 300; }));
        fleet.stop();
        runner.join();
        const Status after = fleet.status(); // the workers are gone now
        done = true;
        poller.join();
        EXPECT_GT(reads.load(), 0u);
        EXPECT_EQ(mostLoggedIn.load(), 300u);
        EXPECT_EQ(report.loggedInOnce, 300u);
        EXPECT_EQ(after.loggedIn, 0u);
        EXPECT_EQ(after.connecting, 0u);
        EXPECT_EQ(after.waiting, 0u);
    }
}

// The series' last sample is taken once the run closed every link: no
// terminal is logged in, connecting or waiting to retry then, whatever it was
// doing when the run stopped.
TEST(FleetStatus, LastSampleHasEveryGaugeAtItsEndValue)
{
    LoadCenter center({});
    const std::uint16_t port = center.port();
    center.stopListening(); // connects are refused: terminals wait and retry
    FleetOptions o = smallFleet(port, 40);
    o.retryMs = 30;
    RunningFleet fleet(o);
    ASSERT_TRUE(waitFor([&] {
        const Status s = fleet.status();
        return s.failedConnects >= 80 && s.waiting + s.connecting == 40;
    }));
    const Report r = fleet.stop();
    ASSERT_FALSE(r.series.empty());
    const SeriesSample &last = r.series.back();
    EXPECT_EQ(last.loggedIn, 0u);
    EXPECT_EQ(last.connecting, 0u);
    EXPECT_EQ(last.waiting, 0u);
    const Status after = fleet.status();
    EXPECT_EQ(after.connecting, 0u);
    EXPECT_EQ(after.waiting, 0u);
}
