#include "CommandLine.h"
#include "Report.h"

#include <gtest/gtest.h>

#include <set>

using namespace fleet;

namespace {

Command parse(std::vector<std::string> args, const char *jobIndex = nullptr)
{
    // The program name goes in before any pointer is taken, because inserting later could move the
    // strings and leave argv dangling.
    args.insert(args.begin(), "velkor-fleet");
    std::vector<const char *> argv;
    for (const auto &a : args)
        argv.push_back(a.c_str());
    return parseCommandLine(static_cast<int>(argv.size()), argv.data(), "test", jobIndex);
}

} // namespace

// The N slices of a range cover it exactly once, in order, sizes within one.
TEST(FleetOptions, ShardsSliceTheRangeExactlyOnce)
{
    // Covers even and uneven splits: 100001 in 6 must give five slices of 16667 and one of 16666.
    const std::pair<std::uint64_t, int> cases[] = {{1, 1}, {25, 2}, {10, 3}, {7, 7}, {100001, 6}};
    for (const auto &[count, shards] : cases) {
        SCOPED_TRACE(std::to_string(count) + " in " + std::to_string(shards));
        std::uint64_t next = 500;
        std::set<std::uint64_t> sizes;
        for (int i = 0; i < shards; ++i) {
            const auto [first, n] = shardSlice(500, count, i, shards);
            // Each slice must start where the previous one ended, which rules out gaps and
            // overlaps.
            EXPECT_EQ(first, next);
            next = first + n;
            sizes.insert(n);
        }
        EXPECT_EQ(next, 500 + count);
        EXPECT_LE(*sizes.rbegin() - *sizes.begin(), 1u);
    }
}

// A Kubernetes Indexed Job gives the shard index through JOB_COMPLETION_INDEX;
// --shard, when given, wins. Device numbers are zero-padded to 11 digits.
TEST(FleetOptions, TakesTheShardFromTheJobIndex)
{
    const std::vector<std::string> base = {"--center", "127.0.0.1:9000", "--first",
                                           "123",      "--count",        "10"};
    auto args = base;
    args.insert(args.end(), {"--shards", "3"});
    Command cmd = parse(args, "1");
    ASSERT_EQ(cmd.kind, Command::Kind::Run) << cmd.output;
    EXPECT_EQ(cmd.run.shardIndex, 1);
    EXPECT_EQ(cmd.run.shardCount, 3);
    // Ten devices in three shards split 4, 3, 3, so shard 1 starts at 123 + 4 = 127.
    EXPECT_EQ(cmd.run.first, 127u);
    EXPECT_EQ(cmd.run.count, 3u);
    EXPECT_EQ(deviceNumber(cmd.run.first), "00000000127");

    args = base;
    args.insert(args.end(), {"--shard", "0/2"});
    cmd = parse(args, "1");
    ASSERT_EQ(cmd.kind, Command::Kind::Run) << cmd.output;
    EXPECT_EQ(cmd.run.shardIndex, 0);
    EXPECT_EQ(cmd.run.count, 5u);

    args = base;
    args.insert(args.end(), {"--shards", "3"});
    // Indices count from 0, so 3 is already out of range for three shards.
    cmd = parse(args, "3");
    EXPECT_EQ(cmd.exitCode, 2);
    EXPECT_NE(cmd.output.find("JOB_COMPLETION_INDEX"), std::string::npos);
}

// A source range is used address by address; the defaults are the documented ones.
TEST(FleetOptions, ReadsSourcesAndDefaults)
{
    Command cmd =
        parse({"--center", "127.0.0.1:9000", "--first", "12345600000", "--count", "3", "--source",
               "127.0.1.254-127.0.2.1", "--reply", "ok", "--send", "7e 01", "--every", "5"});
    ASSERT_EQ(cmd.kind, Command::Kind::Run) << cmd.output;
    // Both ends count, and the range crosses an octet: .1.254, .1.255, .2.0, .2.1.
    ASSERT_EQ(cmd.run.sources.size(), 4u);
    EXPECT_EQ(cmd.run.sources[1].to_string(), "127.0.1.255");
    EXPECT_EQ(cmd.run.sources[2].to_string(), "127.0.2.0");
    EXPECT_EQ(cmd.run.reply, Reply::Ok);
    EXPECT_EQ(cmd.run.send, std::string("\x7E\x01", 2));
    // No option above sets these values, so they pin the defaults.
    EXPECT_EQ(cmd.run.rate, 1000);
    EXPECT_EQ(cmd.run.retryMs, 20000);
    EXPECT_EQ(cmd.run.quietGapMs, 50);
    EXPECT_FALSE(cmd.run.duration);
}
