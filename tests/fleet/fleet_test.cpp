#include "CommandLine.h"
#include "FleetRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace fleet;

using namespace fleettest;

namespace fleettest {

// Forks and runs the program with stdout and stderr going to two temporary files. A file takes
// output without a reader, so the child can't block on a full pipe while the test waits for
// something else. The descriptors, the files and the child stay the caller's until finishFleetExe
// releases them; each env entry has the form NAME=value.
FleetProcess startFleetExe(const std::vector<std::string> &args,
                           const std::vector<std::string> &env)
{
    // Arrays rather than string literals, because mkstemp writes the name it picked over the six
    // X's.
    char outPath[] = "/tmp/fleet-outXXXXXX";
    char errPath[] = "/tmp/fleet-errXXXXXX";
    FleetProcess p;
    p.outFd = mkstemp(outPath);
    p.errFd = mkstemp(errPath);
    p.outPath = outPath;
    p.errPath = errPath;
    p.pid = fork();
    if (p.pid == 0) {
        // Descriptors 1 and 2 survive the exec, so whatever the program prints lands in the files.
        dup2(p.outFd, 1);
        dup2(p.errFd, 2);
        // putenv keeps the pointer instead of copying, which works here because env outlives the
        // execv below. This runs in the child, so the test's own environment stays as it was.
        for (const auto &e : env)
            putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> argv{const_cast<char *>(VELKOR_FLEET_EXE)};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv failed; 127 is also what a shell returns for a command it can't
        // run. _exit rather than exit, so that the child doesn't flush stdio buffers or run exit
        // handlers it inherited from the test process.
        _exit(127);
    }
    return p;
}

// Waits for the child to end before reading, so the output is complete. To be called once per
// started process: it reaps the pid, closes both descriptors and deletes both files.
ExeResult finishFleetExe(FleetProcess &p)
{
    int status = 0;
    waitpid(p.pid, &status, 0);
    // Opens the file anew by its path: the descriptors in p share their offset with the child's,
    // which stands at the end of what it wrote.
    auto slurp = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    ExeResult r;
    // One of the two figures tells how it ended: a program that exits with 2 gives exitCode 2 and
    // signal 0, one killed by SIGTERM gives exitCode -1 and that signal's number.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.out = slurp(p.outPath);
    r.err = slurp(p.errPath);
    close(p.outFd);
    close(p.errFd);
    unlink(p.outPath.c_str());
    unlink(p.errPath.c_str());
    return r;
}

// Without termWhen this blocks until the program ends by itself, so such callers pass arguments
// that make it end, such as --duration.
ExeResult runFleetExe(const std::vector<std::string> &args, const std::vector<std::string> &env,
                      const std::function<bool()> &termWhen)
{
    FleetProcess p = startFleetExe(args, env);
    if (termWhen) {
        // The result is ignored on purpose of the next step: SIGTERM goes out even if the
        // condition didn't come true, or a program without a duration would keep finishFleetExe
        // waiting. The caller's own checks then show what was missing.
        waitFor(termWhen);
        kill(p.pid, SIGTERM);
    }
    return finishFleetExe(p);
}

} // namespace fleettest

namespace {

// A multiset, so a number that connects twice counts twice and a comparison with range() catches
// duplicates as well as gaps.
std::multiset<std::string> devicesSeen(LoadCenter &center)
{
    std::multiset<std::string> seen;
    for (const auto &c : center.connections())
        seen.insert(c.device);
    return seen;
}

// The expected counterpart of devicesSeen: range(kFirst, 30, 2) holds 60 entries, each of 30
// numbers twice, as after one reconnect per terminal.
std::multiset<std::string> range(std::uint64_t first, std::uint64_t count, int times = 1)
{
    std::multiset<std::string> out;
    for (int t = 0; t < times; ++t)
        for (std::uint64_t k = 0; k < count; ++k)
            out.insert(deviceNumber(first + k));
    return out;
}

} // namespace

// The center sees, on every connection, exactly the login frame of one device
// number of the range as its first and only bytes; every number once.
TEST(Fleet, LogsInEveryTerminalOnceWithItsDeviceNumber)
{
    LoadCenter center({.first = kFirst, .count = 40});
    RunningFleet fleet(smallFleet(center.port(), 40));
    ASSERT_TRUE(waitFor([&] { return center.stats().loggedIn == 40; }));
    const Report report = fleet.stop();
    // The fleet has stopped, but the center learns of the closed links on its own time; its byte
    // counts are final only once none is open.
    ASSERT_TRUE(waitFor([&] { return center.stats().open == 0; }));

    const auto connections = center.connections();
    ASSERT_EQ(connections.size(), 40u);
    for (const auto &c : connections) {
        EXPECT_TRUE(c.loginOk) << c.device;
        EXPECT_EQ(c.logins, 1);
        // Rebuilds the login from the number the center read and compares the whole head, so a
        // stray byte after the login fails too.
        EXPECT_EQ(c.head, loginOf(std::stoull(c.device)));
    }
    EXPECT_EQ(devicesSeen(center), range(kFirst, 40));
    const CenterStats s = center.stats();
    EXPECT_EQ(s.badLogins, 0u);
    EXPECT_EQ(report.terminals, 40u);
    EXPECT_EQ(report.loggedInOnce, 40u);
    EXPECT_EQ(report.logins, 40u);
    EXPECT_EQ(report.peakLoggedIn, 40u);
    EXPECT_EQ(report.failedConnects, 0u);
    EXPECT_EQ(report.bytesOut, s.bytesIn);
    // A login frame is 15 bytes, so 40 terminals send 600 bytes and nothing more.
    EXPECT_EQ(report.bytesOut, 40u * 15u);
    EXPECT_EQ(report.connect.count(), 40u);
    EXPECT_TRUE(report.everyTerminalLoggedIn());
}

// A link the center closes or resets is answered by exactly one reconnect and
// one login, at once.
TEST(Fleet, AnswersEachDropWithOneReconnect)
{
    struct Case
    {
        const char *name;
        // A pointer to member lets both ways of dropping run through the same steps and
        // expectations.
        void (LoadCenter::*drop)();
    };
    for (const Case &kase :
         {Case{"close", &LoadCenter::closeAll}, Case{"reset", &LoadCenter::resetAll}}) {
        SCOPED_TRACE(kase.name);
        LoadCenter center({.first = kFirst, .count = 30});
        FleetOptions o = smallFleet(center.port(), 30);
        o.retryMs = 60000; // a reconnect must not wait for the retry
        RunningFleet fleet(o);
        ASSERT_TRUE(waitFor([&] { return center.stats().loggedIn == 30; }));
        (center.*kase.drop)();
        // connections counts up over the test while loggedIn is the current state: 30 first links
        // and 30 new ones make 60, with 30 logged in now.
        ASSERT_TRUE(waitFor([&] {
            const CenterStats s = center.stats();
            return s.connections == 60 && s.loggedIn == 30;
        }));
        settle(); // no second reconnect follows
        const Report report = fleet.stop();

        EXPECT_EQ(center.stats().connections, 60u);
        EXPECT_EQ(devicesSeen(center), range(kFirst, 30, 2));
        for (const auto &c : center.connections())
            EXPECT_EQ(c.logins, 1);
        EXPECT_EQ(report.drops, 30u);
        EXPECT_EQ(report.reconnects, 30u);
        EXPECT_EQ(report.logins, 60u);
        EXPECT_EQ(report.failedConnects, 0u);
        // Counts terminals, not logins: 60 logins by 30 terminals still give 30.
        EXPECT_EQ(report.loggedInOnce, 30u);
    }
}

// --rate is over the whole fleet, also when there are more --threads than
// terminals: a drop is answered in a slot of that rate, not of one thread
// pacing as if every thread ran.
TEST(Fleet, ReconnectsAtItsRateWithMoreThreadsThanTerminals)
{
    LoadCenter center({.first = kFirst, .count = 2});
    FleetOptions o = smallFleet(center.port(), 2);
    // With one terminal per running thread, two threads share the rate: 20 / 2 is 10 slots a
    // second each. Dividing by 400 would leave each 0.05 a second.
    o.threads = 400;
    o.rate = 20; // a slot every 0.1 s per running thread; 20 s if each paced for 400
    // Keeps the retry period out of the picture, so that only the pacing decides when the
    // reconnect comes.
    o.retryMs = 60000;
    RunningFleet fleet(o);
    ASSERT_TRUE(waitFor([&] { return center.stats().loggedIn == 2; }));
    center.closeAll();
    ASSERT_TRUE(waitFor([&] {
        const CenterStats s = center.stats();
        return s.connections == 4 && s.loggedIn == 2;
    }));
    EXPECT_EQ(fleet.stop().reconnects, 2u);
}

// A center that is down at the start: every terminal keeps retrying and logs
// in, once, after it comes back.
TEST(Fleet, LogsInAfterItsRetryWhenTheCenterComesBack)
{
    LoadCenter center({.first = kFirst, .count = 20});
    // The port stays readable after this, and the fleet is given it just once, so listenAgain()
    // has to bring back the same port.
    center.stopListening();
    RunningFleet fleet(smallFleet(center.port(), 20));
    ASSERT_TRUE(waitFor([&] { return fleet.status().failedConnects >= 40; })); // each has retried
    EXPECT_EQ(center.stats().connections, 0u);
    center.listenAgain();
    ASSERT_TRUE(waitFor([&] { return center.stats().loggedIn == 20; }));
    const Report report = fleet.stop();

    EXPECT_EQ(devicesSeen(center), range(kFirst, 20));
    EXPECT_EQ(report.loggedInOnce, 20u);
    EXPECT_EQ(report.logins, 20u);
    // A lower bound, since terminals go on failing between the status read above and
    // listenAgain().
    EXPECT_GE(report.failedConnects, 40u);
    // A first login after failed attempts is no reconnect: no link had been dropped.
    EXPECT_EQ(report.reconnects, 0u);
    EXPECT_EQ(report.drops, 0u);
}

// After each burst and its quiet gap, one reply per terminal; the bytes the
// fleet reports in are exactly those the center sent.
TEST(Fleet, RepliesAfterEachBurst)
{
    // Expected replies per connection over all bursts; with Reply::None both are zero.
    struct Case
    {
        Reply reply;
        std::uint64_t okPerConnection;
        std::uint64_t failPerConnection;
    };
    constexpr int kBursts = 3;
    constexpr std::uint64_t kTerminals = 10;
    for (const Case &kase :
         {Case{Reply::Ok, kBursts, 0}, Case{Reply::Fail, 0, kBursts}, Case{Reply::None, 0, 0}}) {
        SCOPED_TRACE(static_cast<int>(kase.reply));
        LoadCenter center({.first = kFirst, .count = kTerminals});
        FleetOptions o = smallFleet(center.port(), kTerminals);
        o.reply = kase.reply;
        RunningFleet fleet(o);
        ASSERT_TRUE(waitFor([&] { return center.stats().loggedIn == kTerminals; }));
        const std::string burst(100, '\x7E'); // bytes like a reply's are data too
        for (int b = 1; b <= kBursts; ++b) {
            center.sendToAll(burst);
            // Grows over the bursts: 10 terminals times 100 bytes make 1000 after the first and
            // 2000 after the second, to match the fleet's bytesIn, which grows likewise.
            const std::uint64_t sent = center.stats().bytesSent;
            // With no reply to wait for, arrival plus a pause must separate the bursts. In the
            // other branch the replies do that: a burst sent before the gap had passed would run
            // into the one before and earn no reply of its own.
            if (kase.reply == Reply::None) {
                ASSERT_TRUE(waitFor([&] { return fleet.status().bytesIn == sent; }));
                settle(80); // well past the quiet gap
            } else {
                // Replies add up as well: 10 after the first burst, 20 after the second.
                ASSERT_TRUE(waitFor([&] { return center.stats().replies == b * kTerminals; }));
            }
        }
        const Report report = fleet.stop();
        ASSERT_TRUE(waitFor([&] { return center.stats().open == 0; }));

        const CenterStats s = center.stats();
        EXPECT_EQ(report.bytesIn, s.bytesSent);
        EXPECT_EQ(s.bytesSent, kBursts * kTerminals * burst.size());
        EXPECT_EQ(report.bytesOut, s.bytesIn);
        EXPECT_EQ(report.repliesSent, (kase.okPerConnection + kase.failPerConnection) * kTerminals);
        EXPECT_EQ(report.reply.count(), report.repliesSent);
        // One sample per terminal although three bursts came, so 10 and not 30.
        EXPECT_EQ(report.firstByte.count(), kTerminals);
        for (const auto &c : center.connections()) {
            EXPECT_EQ(c.okReplies, kase.okPerConnection);
            EXPECT_EQ(c.failReplies, kase.failPerConnection);
        }
    }
}

// --send/--every: after its login, each terminal sends the bytes again and
// again, whole, and nothing else.
TEST(Fleet, SendsItsHeartbeatAfterLogin)
{
    constexpr std::uint64_t kTerminals = 10;
    // The length is given because the third byte is zero; without it the string would end after
    // two bytes.
    const std::string beat("\xA5\x5A\x00\xFF", 4);
    LoadCenter center({.first = kFirst, .count = kTerminals});
    FleetOptions o = smallFleet(center.port(), kTerminals);
    o.send = beat;
    o.everyMs = 20;
    RunningFleet fleet(o);
    ASSERT_TRUE(waitFor([&] {
        const auto cs = center.connections();
        // The size check comes first because all_of is true for an empty list, which would end the
        // wait before anyone had connected.
        return cs.size() == kTerminals && std::all_of(cs.begin(), cs.end(), [&](const auto &c) {
                   // The login's 15 bytes and three beats of 4 make 27.
                   return c.bytesIn >= 15 + 3 * beat.size();
               });
    }));
    const Report report = fleet.stop();
    ASSERT_TRUE(waitFor([&] { return center.stats().open == 0; }));

    std::uint64_t beats = 0;
    for (const auto &c : center.connections()) {
        EXPECT_EQ(c.logins, 1);
        ASSERT_EQ(c.head.substr(0, 15), loginOf(std::stoull(c.device)));
        const std::string rest = c.head.substr(15);
        // No remainder means that stopping the fleet didn't cut a beat short.
        EXPECT_EQ(rest.size() % beat.size(), 0u);
        for (std::size_t k = 0; k + beat.size() <= rest.size(); k += beat.size())
            EXPECT_EQ(rest.substr(k, beat.size()), beat) << "at " << k;
        // For 27 bytes in, (27 - 15) / 4 gives 3 beats.
        beats += (c.bytesIn - 15) / beat.size();
    }
    EXPECT_GE(beats, 3 * kTerminals);
    EXPECT_EQ(report.bytesOut, center.stats().bytesIn);
}

// Two shards of one range against one center log in every number once, and
// their merged report, also through `velkor-fleet merge`, is their sum.
TEST(Fleet, TwoShardsCoverTheRangeOnceAndMergeToTheirSum)
{
    // An odd count, so the split is uneven: 13 and 12.
    constexpr std::uint64_t kTerminals = 25;
    LoadCenter center({.first = kFirst, .count = kTerminals});
    std::vector<Report> reports;
    {
        std::vector<std::unique_ptr<RunningFleet>> shards;
        for (int i = 0; i < 2; ++i) {
            // Named strings, because argv only points into them and they must live until
            // parseCommandLine has returned.
            const std::string center_ = "127.0.0.1:" + std::to_string(center.port());
            const std::string shard = std::to_string(i) + "/2";
            const char *argv[] = {"velkor-fleet", "--center",    center_.c_str(),
                                  "--first",      "12345600000", "--count",
                                  "25",           "--rate",      "0",
                                  "--threads",    "2",           "--shard",
                                  shard.c_str()};
            const Command cmd =
                parseCommandLine(static_cast<int>(std::size(argv)), argv, "test", nullptr);
            ASSERT_EQ(cmd.kind, Command::Kind::Run) << cmd.output;
            shards.push_back(std::make_unique<RunningFleet>(cmd.run));
        }
        ASSERT_TRUE(waitFor([&] { return center.stats().loggedIn == kTerminals; }));
        center.sendToAll("hello");
        // "hello" is 5 bytes, so the two shards together take in 125.
        ASSERT_TRUE(waitFor([&] {
            return shards[0]->status().bytesIn + shards[1]->status().bytesIn == 5 * kTerminals;
        }));
        for (auto &s : shards)
            reports.push_back(s->stop());
    }
    EXPECT_EQ(devicesSeen(center), range(kFirst, kTerminals));
    EXPECT_EQ(reports[0].terminals, 13u);
    EXPECT_EQ(reports[1].terminals, 12u);
    // The slices touch without overlap: the first ends at kFirst + 12, the second begins at kFirst
    // + 13.
    EXPECT_EQ(reports[0].last + 1, reports[1].first);

    const Report merged = merge(reports);
    EXPECT_EQ(merged.terminals, kTerminals);
    EXPECT_EQ(merged.first, kFirst);
    EXPECT_EQ(merged.last, kFirst + kTerminals - 1);
    EXPECT_EQ(merged.logins, reports[0].logins + reports[1].logins);
    EXPECT_EQ(merged.loggedInOnce, kTerminals);
    EXPECT_EQ(merged.bytesIn, 5 * kTerminals);
    EXPECT_EQ(merged.bytesOut, reports[0].bytesOut + reports[1].bytesOut);
    EXPECT_EQ(merged.connect.count(), kTerminals);
    EXPECT_EQ(merged.firstByte.count(), kTerminals);
    // Percentiles of two shards can't be added or averaged, so the expected value is built by
    // merging the buckets and then asking for the percentile.
    Histogram both = reports[0].connect;
    both.merge(reports[1].connect);
    EXPECT_EQ(merged.connect.buckets(), both.buckets());
    EXPECT_EQ(merged.connect.percentile(99), both.percentile(99));

    // The same through the program, from the JSON the shards would write.
    const auto dir =
        std::filesystem::temp_directory_path() / ("fleet-merge-" + std::to_string(getpid()));
    // The process id in the name keeps test processes running side by side out of each other's
    // files.
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so each file is complete before the
    // program reads it.
    for (int i = 0; i < 2; ++i)
        std::ofstream(dir / ("shard" + std::to_string(i) + ".json"))
            << toJson(reports[static_cast<std::size_t>(i)]);
    const ExeResult r =
        runFleetExe({"merge", (dir / "shard0.json").string(), (dir / "shard1.json").string(),
                     "--json", (dir / "merged.json").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::stringstream written;
    written << std::ifstream(dir / "merged.json").rdbuf();
    // Compared byte for byte: a figure lost or rounded on the way through JSON would show here.
    EXPECT_EQ(written.str(), toJson(merged));
    EXPECT_NE(r.out.find("logins"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// Bad command lines: one line naming the option, exit code 2, nothing sent.
TEST(FleetProgram, RefusesBadOptionsWithoutConnecting)
{
    // It really listens, so a command line accepted by mistake would show up as a connection at
    // the end.
    LoadCenter center({});
    const std::string at = "127.0.0.1:" + std::to_string(center.port());
    struct Case
    {
        std::vector<std::string> args;
        const char *names;
    };
    const std::vector<std::string> good = {"--center",    at,        "--first",
                                           "12345600000", "--count", "5"};
    // Appends to a copy of the valid arguments, so the added option is the one thing that can be
    // refused.
    auto with = [&good](std::vector<std::string> extra) {
        std::vector<std::string> args = good;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // Some cases sit on an edge. Shards count from 0, so 2/2 is already out of range. 99999999998
    // is a valid first number, but the fifth from there would need twelve digits, hence --count is
    // named. --send alone is refused for the missing --every. The last one has valid options but
    // needs more sockets than the process may open.
    const Case cases[] = {
        {with({"--bogus"}), "--bogus"},
        {{"--center", "127.0.0.1:0", "--first", "12345600000", "--count", "5"}, "--center"},
        {{"--center", "127.0.0.1:65536", "--first", "12345600000", "--count", "5"}, "--center"},
        {{"--center", "127.0.0.1", "--first", "12345600000", "--count", "5"}, "--center"},
        {{"--center", at, "--first", "12345600000", "--count", "0"}, "--count"},
        {{"--center", at, "--first", "123456000001", "--count", "5"}, "--first"},
        {{"--center", at, "--first", "1234560000x", "--count", "5"}, "--first"},
        {{"--center", at, "--first", "99999999998", "--count", "5"}, "--count"},
        {with({"--source", "127.0.0.300"}), "--source"},
        {with({"--source", "127.0.0.9-127.0.0.2"}), "--source"},
        {with({"--shard", "3/2"}), "--shard"},
        {with({"--shard", "2/2"}), "--shard"},
        {with({"--reply", "maybe"}), "--reply"},
        {with({"--send", "AA"}), "--every"},
        {with({"--send", "XY", "--every", "10"}), "--send"},
        {with({"--rate", "-1"}), "--rate"},
        {{"--center", at, "--first", "12345600000", "--count", "10000000"}, "open-file limit"},
    };
    for (const Case &kase : cases) {
        std::string joined;
        for (const auto &a : kase.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const ExeResult r = runFleetExe(kase.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(kase.names), std::string::npos) << r.err;
        // Exactly one newline: the message is a single line, with no usage text after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // The variable gives this process an index but not how many shards there are, so the program
    // asks for --shards instead of guessing.
    const ExeResult shards = runFleetExe(good, {"JOB_COMPLETION_INDEX=1"});
    EXPECT_EQ(shards.exitCode, 2);
    EXPECT_NE(shards.err.find("--shards"), std::string::npos) << shards.err;
    // Gives a connection still on its way time to be counted before the check for none.
    settle(50);
    EXPECT_EQ(center.stats().connections, 0u);
}

// The program end to end: status lines, summary, JSON, exit codes, SIGTERM.
TEST(FleetProgram, ReportsAndExitsByWhetherEveryTerminalLoggedIn)
{
    const auto json =
        std::filesystem::temp_directory_path() / ("fleet-" + std::to_string(getpid()) + ".json");
    LoadCenter center({.first = kFirst, .count = 20});
    const std::string at = "127.0.0.1:" + std::to_string(center.port());
    // Shared by the three fleet runs below; each overwrites the same JSON file, which is therefore
    // read before the next run that matters.
    const std::vector<std::string> base = {
        "--center", at,          "--first", "12345600000", "--count", "20",     "--rate",
        "0",        "--threads", "2",       "--retry",     "50",      "--json", json.string()};

    auto args = base;
    args.insert(args.end(), {"--duration", "1.2"});
    ExeResult r = runFleetExe(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("logged in 20 | connecting 0 | waiting to retry 0"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos); // not a terminal: plain lines
    EXPECT_NE(r.out.find("logins"), std::string::npos) << r.out;
    std::stringstream text;
    text << std::ifstream(json).rdbuf();
    std::string why;
    const auto report = reportFromJson(text.str(), &why);
    ASSERT_TRUE(report) << why;
    EXPECT_EQ(report->logins, 20u);
    EXPECT_EQ(report->loggedInOnce, 20u);
    EXPECT_EQ(report->connect.count(), 20u);

    // Without --duration it runs until SIGTERM, then closes every link and reports.
    r = runFleetExe(base, {}, [&] {
        const CenterStats s = center.stats();
        // The same center served the first run, so 20 earlier connections and 20 new ones make 40.
        // Waiting for all 20 logins keeps SIGTERM from arriving before the result is decided.
        return s.connections == 40 && s.loggedIn == 20;
    });
    // Shows that the program handled the signal: had SIGTERM killed it, exitCode would be -1.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("logins"), std::string::npos) << r.out;
    ASSERT_TRUE(waitFor([&] { return center.stats().open == 0; }));
    EXPECT_EQ(center.stats().connections, 40u);

    // Nobody listening: no terminal logs in, exit code 1.
    center.stopListening();
    args = base;
    args.insert(args.end(), {"--duration", "0.2"});
    r = runFleetExe(args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // A fresh stream, or the second report would be appended to the first and not parse as one
    // document.
    text = std::stringstream();
    text << std::ifstream(json).rdbuf();
    const auto failed = reportFromJson(text.str(), &why);
    ASSERT_TRUE(failed) << why;
    EXPECT_EQ(failed->loggedInOnce, 0u);
    // At least one failure per terminal; with a retry of 50 ms there may be several within the 0.2
    // s.
    EXPECT_GE(failed->failedConnects, 20u);
    std::filesystem::remove(json);

    r = runFleetExe({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "velkor-fleet " VELKOR_VERSION "\n");
}
