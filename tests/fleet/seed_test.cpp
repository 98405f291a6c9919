// The run's dice: each shard and thread draws a stream of its own from the
// seed, and the same seed and shard draw the same numbers again.
#include "CommandLine.h"
#include "FleetRun.h"
#include "FleetWorker.h"
#include "RecordingCenter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <unistd.h>

using namespace fleettest;

namespace {

// One terminal per shard, leaving at random by a close or a reset and back
// soon after: the order of its closes and resets is its stream's, and the
// center sees it.
constexpr const char *kChurn =
    "churn: {per_minute: 150000%, leave: {close: 1, reset: 1}, back_after: {uniform: [2ms, 6ms]}}\n";
constexpr std::size_t kLeaves = 24;

struct ChurnFile
{
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("fleet-seed-" + std::to_string(getpid()) + ".yaml");
    ChurnFile() { std::ofstream(path) << kChurn; }
    ~ChurnFile() { std::filesystem::remove(path); }
};

FleetOptions shardOf(std::uint16_t port, const std::string &scenario, int shard, int shards,
                     const std::string &seed)
{
    const std::string center = "127.0.0.1:" + std::to_string(port);
    const std::string count = std::to_string(shards);
    const std::string slice = std::to_string(shard) + "/" + count;
    std::vector<std::string> args = {"velkor-fleet", "--center", center,    "--first",
                                      "12345600000",  "--count",  count,     "--rate",
                                      "0",            "--threads", "1",      "--shard",
                                      slice,          "--scenario", scenario};
    if (!seed.empty())
        args.insert(args.end(), {"--seed", seed});
    std::vector<const char *> argv;
    for (const auto &a : args)
        argv.push_back(a.c_str());
    const Command cmd =
        parseCommandLine(static_cast<int>(argv.size()), argv.data(), "test", nullptr);
    EXPECT_EQ(cmd.kind, Command::Kind::Run) << cmd.output;
    return cmd.run;
}

// How each device's links ended, in order: 'R' for a reset, 'C' for a close.
std::map<std::string, std::string> leavesOf(RecordingCenter &center)
{
    std::map<std::string, std::string> out;
    for (const RecordingCenter::Link &l : center.links())
        if (!l.open && !l.device.empty())
            out[l.device] += l.reset ? 'R' : 'C';
    return out;
}

// Runs the shards side by side until each terminal left kLeaves times.
std::map<std::string, std::string> runShards(const std::vector<FleetOptions> &shards)
{
    RecordingCenter center;
    std::vector<std::unique_ptr<RunningFleet>> fleets;
    for (FleetOptions o : shards) {
        o.center.port(center.port());
        fleets.push_back(std::make_unique<RunningFleet>(o));
    }
    EXPECT_TRUE(waitFor(
        [&] {
            const auto leaves = leavesOf(center);
            if (leaves.size() < shards.size())
                return false;
            for (const auto &[device, kinds] : leaves)
                if (kinds.size() < kLeaves + 1)
                    return false;
            return true;
        },
        30000));
    for (auto &f : fleets)
        f->stop();
    auto leaves = leavesOf(center);
    for (auto &[device, kinds] : leaves)
        kinds.resize(std::min(kinds.size(), kLeaves)); // the run's own end is no draw
    return leaves;
}

} // namespace

// The streams of every shard and thread differ from each other's; the same
// seed, shard and thread give the same stream again.
TEST(FleetSeed, EachShardAndThreadHasAStreamOfItsOwn)
{
    std::set<std::vector<std::uint64_t>> streams;
    for (std::uint64_t seed : {0ULL, 1ULL, 42ULL})
        for (int shard = 0; shard < 4; ++shard)
            for (std::uint32_t thread = 0; thread < 4; ++thread) {
                auto dice = diceOf(seed, shard, thread);
                std::vector<std::uint64_t> draws(8);
                for (auto &d : draws)
                    d = dice();
                streams.insert(draws);
                auto again = diceOf(seed, shard, thread);
                EXPECT_EQ(again(), draws[0]);
            }
    EXPECT_EQ(streams.size(), 3u * 4u * 4u);
}

// Through real runs: two shards of one run leave in different orders (they
// once drew the same numbers, seeded by the thread alone); a shard run again
// with its seed leaves in the same order; another seed, another order.
TEST(FleetSeed, ShardsDrawTheirOwnAndASeedDrawsTheSameAgain)
{
    ChurnFile file;
    const std::string path = file.path.string();
    const auto both = runShards({shardOf(1, path, 0, 2, "7"), shardOf(1, path, 1, 2, "7")});
    ASSERT_EQ(both.size(), 2u);
    const std::string zero = both.at(deviceNumber(kFirst));
    const std::string one = both.at(deviceNumber(kFirst + 1));
    ASSERT_EQ(zero.size(), kLeaves);
    ASSERT_EQ(one.size(), kLeaves);
    EXPECT_NE(zero, one);

    const auto again = runShards({shardOf(1, path, 0, 2, "7")});
    EXPECT_EQ(again.at(deviceNumber(kFirst)), zero);
    const auto other = runShards({shardOf(1, path, 0, 2, "8")});
    EXPECT_NE(other.at(deviceNumber(kFirst)), zero);
}

// The seed is in the report, given or drawn; the run id is one for the
// shards of one run and another for another run.
TEST(FleetSeed, IsInTheReportWithTheRunId)
{
    ChurnFile file;
    const std::string path = file.path.string();
    const FleetOptions a = shardOf(1000, path, 0, 2, "7");
    const FleetOptions b = shardOf(1000, path, 1, 2, "7");
    const FleetOptions drawn = shardOf(1000, path, 0, 2, "");
    const FleetOptions drawn2 = shardOf(1000, path, 1, 2, "");
    EXPECT_EQ(a.seed, 7u);
    EXPECT_EQ(a.runId, b.runId);
    EXPECT_EQ(a.runId.size(), 16u);
    EXPECT_NE(shardOf(1000, path, 0, 2, "8").runId, a.runId);
    EXPECT_NE(shardOf(1000, path, 0, 3, "7").runId, a.runId);
    EXPECT_EQ(drawn.runId, drawn2.runId); // shards given no seed are still one run
    EXPECT_NE(drawn.seed, drawn2.seed);   // each drew its own

    LoadCenter center({});
    FleetOptions o = smallFleet(center.port(), 2);
    o.seed = 123;
    o.runId = "r1";
    RunningFleet fleet(o);
    ASSERT_TRUE(waitFor([&] { return fleet.status().loggedIn == 2; }));
    std::string why;
    const auto back = reportFromJson(toJson(fleet.stop()), &why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->seed, 123u);
    EXPECT_EQ(back->runId, "r1");
    EXPECT_EQ(back->schema, kReportSchema);
}
