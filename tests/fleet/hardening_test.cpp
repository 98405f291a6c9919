// The fleet against a hostile or careless world: odd numbers on the command
// line, a center that stops reading, links dropped mid-ramp, bad reports to
// merge, and signals at the end.
#include "FleetRun.h"
#include "StatusLine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace fleet;

using namespace fleettest;

namespace {

std::string centerAt(const LoadCenter &center)
{
    return "127.0.0.1:" + std::to_string(center.port());
}

std::string joined(const std::vector<std::string> &args)
{
    std::string out;
    for (const auto &a : args)
        out += a + " ";
    return out;
}

} // namespace

// Durations and rates the run's clock cannot honour (not a number, infinite,
// or beyond a year / below one connect in 1000 s) are refused up front.
TEST(FleetHardening, RefusesDurationsAndRatesOutOfRange)
{
    LoadCenter center({});
    const std::vector<std::string> base = {"--center",    centerAt(center), "--first",
                                           "12345600000", "--count",        "3"};
    const std::vector<std::vector<std::string>> cases = {
        {"--duration", "inf"},  {"--duration", "nan"}, {"--duration", "1e12"},
        {"--duration", "-inf"}, {"--rate", "nan"},     {"--rate", "inf"},
        {"--rate", "1e-300"},   {"--rate", "-0.5"},
    };
    for (const auto &extra : cases) {
        auto args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        SCOPED_TRACE(joined(args));
        const ExeResult r = runFleetExe(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(extra[0] + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(extra[1]), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    settle(50);
    EXPECT_EQ(center.stats().connections, 0u);

    // The edges still run (the first connect of a ramp is not paced).
    const std::vector<std::string> args = {
        "--center", centerAt(center), "--first", "12345600000", "--count",
        "1",        "--rate",         "0.001",   "--duration",  "0"};
    EXPECT_EQ(runFleetExe(args).exitCode, 0);
}

// More threads than terminals run one per terminal, whatever the number: they
// neither count against the open-file limit nor overflow while counted.
TEST(FleetHardening, RunsWithMoreThreadsThanTerminals)
{
    for (const char *threads : {"1000000000", "2147483647"}) {
        SCOPED_TRACE(threads);
        LoadCenter center({.first = kFirst, .count = 5});
        const ExeResult r =
            runFleetExe({"--center", centerAt(center), "--first", "12345600000", "--count", "5",
                         "--rate", "0", "--threads", threads, "--duration", "0.1"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        EXPECT_EQ(center.stats().connections, 5u);
    }
}

// A source address that is not on this machine could never connect: the
// program says so and ends before anything connects.
TEST(FleetHardening, RefusesASourceNotOnThisMachine)
{
    LoadCenter center({.first = kFirst, .count = 4});
    // 192.0.2.0/24 is kept for documentation and is on no machine; binding
    // to it sends nothing.
    const std::vector<std::string> base = {
        "--center", centerAt(center), "--first", "12345600000", "--count",
        "4",        "--rate",         "0",       "--duration",  "0.3"};
    auto args = base;
    args.insert(args.end(), {"--source", "192.0.2.1"});
    ExeResult r = runFleetExe(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--source: 192.0.2.1 is not an address of this machine"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    settle(50);
    EXPECT_EQ(center.stats().connections, 0u);

    // Addresses that are on it still serve.
    args = base;
    args.insert(args.end(), {"--source", "127.0.0.2-127.0.0.3"});
    r = runFleetExe(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(center.stats().connections, 4u);
}

// A center that stops reading: each terminal holds at most a few heartbeats
// unsent and skips the rest, counted as "not sent"; once the center reads
// again the heartbeats flow again, and what it got is whole heartbeats only.
TEST(FleetHardening, HoldsLittleForACenterThatStopsReading)
{
    constexpr std::uint64_t kTerminals = 2;
    constexpr std::size_t kKept = 16 << 20;
    std::string beat(16 * 1024, '\0');
    for (std::size_t k = 0; k < beat.size(); ++k)
        beat[k] = static_cast<char>(k % 251); // a cut or splice shows as a shift
    LoadCenter center({.first = kFirst, .count = kTerminals, .keepBytes = kKept});
    FleetOptions o = smallFleet(center.port(), kTerminals);
    o.send = beat;
    o.everyMs = 2;
    RunningFleet fleet(o);
    ASSERT_TRUE(waitFor([&] { return center.stats().loggedIn == kTerminals; }));
    center.stopReading();

    ASSERT_TRUE(waitFor([&] { return fleet.status().notSent >= 200; }));
    const std::uint64_t cap = kTerminals * 4 * beat.size();
    for (int k = 0; k < 20; ++k) { // the beats keep coming due; the hold stays put
        const Status s = fleet.status();
        EXPECT_LE(s.unsent, cap);
        settle(10);
    }
    const Status stalled = fleet.status();
    EXPECT_NE(StatusLine::format(stalled).find(" | not sent "), std::string::npos)
        << StatusLine::format(stalled);
    // Everything sent so far fits in what the center keeps, so the check
    // below sees across the skips.
    ASSERT_LT(stalled.bytesOut + cap, kKept);

    center.readAgain();
    // (stats() first: connections() copies every kept head)
    ASSERT_TRUE(waitFor([&] { return center.stats().bytesIn >= kTerminals * kKept; }));
    ASSERT_TRUE(waitFor([&] {
        const auto cs = center.connections();
        return std::all_of(cs.begin(), cs.end(), [&](const auto &c) { return c.bytesIn >= kKept; });
    }));
    const Report report = fleet.stop();
    EXPECT_GE(report.notSent, stalled.notSent);
    for (const auto &c : center.connections()) {
        ASSERT_EQ(c.head.size(), kKept);
        ASSERT_EQ(c.head.substr(0, 15), loginOf(std::stoull(c.device)));
        std::size_t shifted = 0;
        for (std::size_t k = 15; k < c.head.size(); ++k)
            shifted += c.head[k] != beat[(k - 15) % beat.size()];
        EXPECT_EQ(shifted, 0u) << c.device;
    }
}

// A link dropped during a slow ramp reconnects in the next slots, before the
// terminals still waiting for their first connect.
TEST(FleetHardening, ReconnectsBeforeTheRampGoesOn)
{
    constexpr std::uint64_t kTerminals = 60;
    LoadCenter center({.first = kFirst, .count = kTerminals});
    FleetOptions o = smallFleet(center.port(), kTerminals);
    o.rate = 20; // 3 s of ramp
    o.retryMs = 60000;
    RunningFleet fleet(o);
    ASSERT_TRUE(waitFor([&] { return center.stats().loggedIn >= 3; }));
    center.closeAll();
    std::uint64_t dropped = 0; // nothing else closes: the closed ones
    for (const auto &c : center.connections())
        dropped += c.open ? 0 : 1;
    ASSERT_GE(dropped, 3u);
    ASSERT_TRUE(waitFor([&] { return fleet.status().reconnects >= dropped; }));
    std::set<std::string> distinct;
    for (const auto &c : center.connections())
        distinct.insert(c.device);
    EXPECT_LT(distinct.size(), kTerminals / 2);
    const Report report = fleet.stop();
    EXPECT_EQ(report.reconnects, dropped);
}

// merge: a histogram bucket index out of range and counts that add up past
// 2^64 are refused (exit 2, naming the file or count) instead of being folded
// or wrapped; the same report given twice is merged with a warning naming both.
TEST(FleetHardening, MergeRefusesWildCountsAndWarnsOfATwin)
{
    const auto dir =
        std::filesystem::temp_directory_path() / ("fleet-wild-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    Report a;
    a.terminals = a.loggedInOnce = a.logins = 2;
    a.first = kFirst;
    a.last = kFirst + 1;
    a.connect.record(100);
    a.connect.record(150);
    a.shard = "0/2";
    Report b = a;
    b.shard = "1/2";
    b.first = kFirst + 2;
    b.last = kFirst + 3;
    b.connect.record(120);
    const std::uint64_t half = 1ULL << 63;
    using Json = nlohmann::json;
    auto write = [&dir](const std::string &name, const Json &j) {
        std::ofstream(dir / name) << j.dump(2);
        return (dir / name).string();
    };
    const Json goodA = Json::parse(toJson(a));
    const Json goodB = Json::parse(toJson(b));

    struct Case
    {
        const char *name;
        std::function<void(Json &, Json &)> spoil;
        const char *says;
    };
    const Case cases[] = {
        {"index past 2^32",
         [](Json &ja, Json &) {
             ja["latency_us"]["connect"]["buckets"] =
                 Json::array({Json::array({4294967396ULL, 1})});
         },
         "a.json is not a fleet report (bad histogram \"connect\": bucket index 4294967396"},
        {"counts past 2^64",
         [half](Json &ja, Json &jb) {
             ja["logins"] = half;
             jb["logins"] = half;
         },
         "\"logins\" add up past 2^64"},
        {"buckets past 2^64",
         [half](Json &ja, Json &jb) {
             ja["latency_us"]["reply"]["buckets"] = Json::array({Json::array({100, half})});
             jb["latency_us"]["reply"]["buckets"] = Json::array({Json::array({100, half})});
         },
         "\"latency_us.reply\" add up past 2^64"},
        {"one report's buckets past 2^64",
         [half](Json &, Json &jb) {
             jb["latency_us"]["first_byte"]["buckets"] =
                 Json::array({Json::array({100, half}), Json::array({101, half})});
         },
         "b.json is not a fleet report (bad histogram \"first_byte\": its counts add up"},
    };
    for (const Case &kase : cases) {
        SCOPED_TRACE(kase.name);
        Json ja = goodA, jb = goodB;
        kase.spoil(ja, jb);
        const ExeResult r = runFleetExe({"merge", write("a.json", ja), write("b.json", jb)});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(kase.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }

    // The same report twice (here under two names): its shard twice, so
    // refused; with --allow-partial merged, as asked, but said.
    const std::string pathA = write("a.json", goodA);
    const std::string copy = write("copy-of-a.json", goodA);
    const std::string pathB = write("b.json", goodB);
    ExeResult r = runFleetExe({"merge", pathA, pathB, copy});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(pathA + " and " + copy + " are each shard 0/2"), std::string::npos)
        << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    r = runFleetExe({"merge", pathA, pathB, copy, "--allow-partial"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: " + copy + " is the same report as " + pathA), std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("logins                   6"), std::string::npos) << r.out;
    r = runFleetExe({"merge", pathA, pathB});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    std::filesystem::remove_all(dir);
}

// Ctrl-C, then Ctrl-C again and again while the program closes, reports and
// exits: the report is whole and the exit code is the run's, never the signal's.
TEST(FleetHardening, KeepsItsExitCodeThroughASecondInterrupt)
{
    const auto json = std::filesystem::temp_directory_path() /
                      ("fleet-int-" + std::to_string(getpid()) + ".json");
    LoadCenter center({.first = kFirst, .count = 10});
    const std::vector<std::string> args = {
        "--center", centerAt(center), "--first", "12345600000", "--count",    "10", "--rate",
        "0",        "--threads",      "2",       "--json",      json.string()};
    FleetProcess fleet = startFleetExe(args);
    ASSERT_TRUE(waitFor([&] { return center.stats().loggedIn == 10; }));
    kill(fleet.pid, SIGINT);
    int interrupts = 1;
    // Looked at without reaping: the child stays a zombie until finished
    // below, so its pid is not reused meanwhile.
    siginfo_t ended{};
    while (waitid(P_PID, static_cast<id_t>(fleet.pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           ended.si_pid == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(fleet.pid, SIGINT);
        ++interrupts;
    }
    const ExeResult r = finishFleetExe(fleet);
    ASSERT_NE(r.exitCode, -1) << "ended by signal " << r.signal << " after " << interrupts
                              << " interrupts";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GT(interrupts, 1);
    EXPECT_NE(r.out.find("logins                   10"), std::string::npos) << r.out;
    std::stringstream text;
    text << std::ifstream(json).rdbuf();
    const auto report = reportFromJson(text.str(), nullptr);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->logins, 10u);
    std::filesystem::remove(json);
}
