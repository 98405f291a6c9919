#include "FleetRun.h"
#include "LiveMetrics.h"
#include "CommandLine.h"
#include "ScenarioWarnings.h"
#include "Plan.h"
#include "Scenario.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace fleet;

using namespace fleettest;

namespace {

std::string writeTemp(const std::string &name, const std::string &text)
{
    const auto path = std::filesystem::temp_directory_path() /
                      ("velkor-scenario-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

scenario::Scenario parsed(const std::string &yaml)
{
    scenario::Scenario s;
    scenario::ScenarioError e;
    EXPECT_TRUE(scenario::parseScenario(yaml, s, e, scenarioChecks()))
        << "line " << e.line << " " << e.key << ": " << e.reason;
    return s;
}

// A fleet of `count` terminals running `yaml` against a center on loopback.
FleetOptions scenarioFleet(std::uint16_t port, std::uint64_t count, const std::string &yaml)
{
    FleetOptions o = smallFleet(port, count);
    o.scenario = std::make_shared<scenario::Scenario>(parsed(yaml));
    return o;
}

} // namespace

// Each bad file is refused with the line and key it names; each good one is read.
TEST(Scenario, ReadsGoodFilesAndNamesTheLineAndKeyOfBadOnes)
{
    struct Case
    {
        const char *yaml;
        int line; // 0: good
        const char *key;
        const char *reason; // a part of it
    };
    const Case cases[] = {
        {"count: 5\n", 0, "", ""},
        {"stages:\n  - {duration: 10s, target: 5}\n  - {duration: 1m, arrival_rate: 2.5}\n", 0,
         "", ""},
        {"messages:\n  - {name: s, frame: \"7E 00\", every: 1s, jitter: 100ms}\n", 0, "", ""},
        {"churn: {per_minute: 5%, leave: vanish, back_after: {exponential: 30s}}\n", 0, "", ""},
        {"profiles:\n  - {name: a, weight: 2}\n  - {name: b, messages: [{name: m, frame: \"01\", "
         "on: login}]}\n",
         0, "", ""},
        {"count: 5\ncolour: red\n", 2, "colour", "unknown key"},
        {"stages:\n  - {duration: 10s, target: 5, ramp: 3}\n", 2, "stages[0].ramp", "unknown key"},
        {"stages:\n  - {duration: 10s}\n", 2, "stages[0]", "target or an arrival_rate"},
        {"stages:\n  - {duration: ten, target: 1}\n", 2, "stages[0].duration", "duration"},
        {"stages:\n  - {duration: 1s, target: 1, arrival_rate: 3}\n", 2, "stages[0]", "not both"},
        {"messages:\n  - name: s\n    frame: \"7E GG\"\n    on: login\n", 3, "messages[0].frame",
         "does not parse"},
        {"messages:\n  - name: s\n    frame: \"7E\"\n", 2, "messages[0]", "one of them"},
        {"messages:\n  - name: s\n    frame: \"7E\"\n    on: login\n    every: 1s\n", 2,
         "messages[0]", "one of them"},
        {"messages:\n  - {name: s, frame: \"7E\", every: 1s, jitter: 2s}\n", 2,
         "messages[0].jitter", "below the period"},
        {"messages:\n  - {name: s, frame: \"7E\", on: login, expect: {hex: \"7E\"}}\n", 2,
         "messages[0].expect.within", "timeout"},
        {"messages:\n  - {name: s, frame: \"7E\", on: login, think: {normal: 3ms}}\n", 2,
         "messages[0].think.normal", "unknown key"},
        {"messages:\n  - {name: s, frame: \"7E\", answer: {hex: \"7X\"}}\n", 2,
         "messages[0].answer.hex", "does not parse"},
        {"messages:\n  - {name: s, frame: \"7E\", on: login}\n  - {name: s, frame: \"7F\", on: "
         "login}\n",
         3, "messages", "second message"},
        {"messages:\n  - {name: \"a b\", frame: \"7E\", on: login}\n", 2, "messages[0].name",
         "letters"},
        {"churn: {per_minute: 5%, leave: explode}\n", 1, "churn.leave", "close, reset or vanish"},
        {"churn: {leave: close}\n", 1, "churn.per_minute", "share"},
        {"profiles:\n  - {name: a, weight: 0}\n", 2, "profiles", "add up to nothing"},
        {"stages: [ {duration: 1s\n", 2, "", "flow"},
        {"count: [1, 2]\n", 1, "count", "single value"},
        {"count: 0\n", 1, "count", "whole number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.yaml);
        scenario::Scenario s;
        scenario::ScenarioError e;
        const bool ok = scenario::parseScenario(c.yaml, s, e, scenarioChecks());
        EXPECT_EQ(ok, c.line == 0) << e.line << " " << e.key << ": " << e.reason;
        if (c.line == 0)
            continue;
        EXPECT_EQ(e.line, c.line);
        EXPECT_EQ(e.key, c.key);
        EXPECT_NE(e.reason.find(c.reason), std::string::npos) << e.reason;
    }
}

// A bad file stops the program with exit 2, naming file, line and key, before
// anything connects: the center sees no connection.
TEST(Scenario, ABadFileExitsTwoBeforeAnyConnect)
{
    LoadCenter center({.first = kFirst, .count = 0});
    const std::pair<const char *, const char *> files[] = {
        {"unknown.yaml", "count: 3\nmessages:\n  - {name: s, frame: \"7E\", on: login, colour: 1}\n"},
        {"template.yaml", "count: 3\nmessages:\n  - name: s\n    frame: \"7E Q1\"\n    on: login\n"},
        {"syntax.yaml", "count: 3\nmessages: [\n"},
    };
    const char *expected[] = {":3: messages[0].colour: unknown key",
                              ":4: messages[0].frame: the frame does not parse", ":3: "};
    for (std::size_t k = 0; k < std::size(files); ++k) {
        const std::string path = writeTemp(files[k].first, files[k].second);
        const ExeResult r = runFleetExe({"--center", "127.0.0.1:" + std::to_string(center.port()),
                                         "--first", std::to_string(kFirst), "--scenario", path,
                                         "--duration", "1"});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(path + expected[k]), std::string::npos) << r.err;
        std::filesystem::remove(path);
    }
    settle(100);
    EXPECT_EQ(center.stats().connections, 0u);
}

// --print-scenario prints the scenario in force: the file's, with the command
// line's settings over it; what it prints reads back as the same scenario.
TEST(Scenario, PrintsTheEffectiveScenarioTheCommandLineWinning)
{
    const std::string path = writeTemp("print.yaml", R"(count: 50
rate: 20
reply: ok
stages:
  - {duration: 2s, target: 50}
messages:
  - {name: status, frame: "7E 10", every: 30s, jitter: 2s, expect: {hex: "7E 11", within: 3s}}
churn: {per_minute: 5%, leave: {close: 1, vanish: 1}, back_after: {uniform: [1s, 2s]}}
profiles:
  - {name: big, weight: 3, messages: [{name: hello, frame: "01 02", on: login, think: {exponential: 20ms}}]}
  - {name: small}
)");
    const ExeResult r =
        runFleetExe({"--center", "127.0.0.1:9", "--first", "7", "--scenario", path, "--rate", "5",
                     "--send", "7E 00", "--every", "1000", "--print-scenario"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const scenario::Scenario printed = parsed(r.out);
    EXPECT_EQ(printed.count, 50u);
    EXPECT_EQ(printed.rate, 5.0); // the command line's
    EXPECT_EQ(printed.reply, "ok"); // the file's
    EXPECT_EQ(printed.first, "00000000007");
    ASSERT_EQ(printed.messages.size(), 2u);
    EXPECT_EQ(printed.messages[0].name, "heartbeat");
    EXPECT_EQ(printed.messages[0].frame, "7E 00");
    EXPECT_EQ(printed.messages[0].everyMs, 1000);
    EXPECT_EQ(printed.messages[1].expect, (scenario::Match{"hex", "7E 11"}));
    ASSERT_EQ(printed.profiles.size(), 2u);
    EXPECT_EQ(printed.profiles[0].messages[0].think,
              (scenario::Draw{scenario::Draw::Kind::Exponential, 20, 0}));
    EXPECT_EQ(scenario::scenarioYaml(printed), r.out); // a fixed point

    // The file alone, no center and no first number: printed as it stands,
    // with no number it did not give.
    const ExeResult alone = runFleetExe({"--scenario", path, "--print-scenario"});
    ASSERT_EQ(alone.exitCode, 0) << alone.err << alone.out;
    const scenario::Scenario fileOnly = parsed(alone.out);
    EXPECT_FALSE(fileOnly.first);
    EXPECT_EQ(fileOnly.count, 50u);
    EXPECT_EQ(fileOnly.rate, 20.0);
    EXPECT_EQ(fileOnly.messages.size(), 1u);
    std::filesystem::remove(path);
}

// Profiles split the fleet in the shares of their weights.
TEST(Scenario, ProfilesTakeTheirShares)
{
    const std::vector<double> weights[] = {{1}, {3, 1}, {1, 1, 2}, {0, 1}};
    for (const auto &w : weights) {
        std::vector<scenario::Profile> profiles;
        double total = 0;
        for (double x : w) {
            profiles.push_back({"p", x, {}});
            total += x;
        }
        std::vector<std::uint64_t> got(w.size(), 0);
        const std::uint64_t n = 10000;
        for (std::uint64_t k = 0; k < n; ++k)
            ++got[scenario::profileOf(profiles, k)];
        for (std::size_t i = 0; i < w.size(); ++i)
            EXPECT_NEAR(static_cast<double>(got[i]), n * w[i] / total, n * 0.01) << i;
    }
}

// The stages start terminals up to a target, hold it, and stop them down to
// the next; an arrival stage starts so many a second. Read from the series.
TEST(Scenario, StagesReachTheirTargets)
{
    LoadCenter center({.first = kFirst, .count = 0});
    FleetOptions o = scenarioFleet(center.port(), 30, R"(
stages:
  - {duration: 500ms, target: 20}
  - {duration: 1500ms, target: 20}
  - {duration: 300ms, target: 6}
  - {duration: 2500ms, target: 6}
  - {duration: 500ms, arrival_rate: 10}
  - {duration: 1s, target: 11}
)");
    Fleet fleet(o);
    const Report r = fleet.run();
    std::uint64_t peak = 0;
    bool heldTwenty = false, heldSix = false;
    for (std::size_t k = 0; k < r.series.size(); ++k) {
        peak = std::max(peak, r.series[k].loggedIn);
        heldTwenty |= r.series[k].loggedIn == 20;
        heldSix |= heldTwenty && r.series[k].loggedIn == 6;
    }
    EXPECT_EQ(peak, 20u);
    EXPECT_TRUE(heldTwenty);
    EXPECT_TRUE(heldSix);
    EXPECT_EQ(r.peakLoggedIn, 20u);
    // Stopped by the stages, not dropped; the arrivals are the stopped ones
    // starting again, so 20 terminals in all have run. No link dropped, so
    // none of the 25 logins is a reconnect.
    EXPECT_EQ(r.drops, 0u);
    EXPECT_EQ(r.started, 20u);
    EXPECT_EQ(r.logins, 25u);
    EXPECT_EQ(r.reconnects, 0u);
    EXPECT_TRUE(r.everyTerminalLoggedIn());
    // 14 stopped in order, then the 11 left at the end.
    EXPECT_TRUE(waitFor([&] { return center.stats().endsSeen == 25u; }));
    EXPECT_EQ(center.stats().resetsSeen, 0u);
}

// A message that is answered counts as answered, with its latency; one that is
// not, as timed out; a message in answer to a frame goes out once per frame.
// Exact against a center that answers one and not the other.
TEST(Scenario, CountsAnsweredAndTimedOutMessagesExactly)
{
    LoadCenter center({.first = kFirst, .count = 0});
    const std::size_t pings = center.answer("\x7E\x10", "\x7E\x11");
    const std::size_t losts = center.answer("\x7E\x30", "");
    const std::size_t acks = center.answer("\x7E\x01\x01", "");
    const std::uint64_t n = 12;
    FleetOptions o = scenarioFleet(center.port(), n, R"(
messages:
  - {name: ping, frame: "7E 10", on: login, expect: {hex: "7E 11", within: 2s}}
  - {name: lost, frame: "7E 30", on: login, think: 100ms, expect: {hex: "7E 31", within: 150ms}}
  - {name: ack, frame: "7E 01 01", answer: {hex: "7E 02"}, think: {uniform: [1ms, 5ms]}}
)");
    RunningFleet fleet(o);
    ASSERT_TRUE(waitFor([&] { return center.stats().ruleHits[losts] == n; }));
    center.sendToAll("\x7E\x02\x00");
    ASSERT_TRUE(waitFor([&] { return center.stats().ruleHits[acks] == n; }));
    center.sendToAll("\x7E\x02\x01");
    ASSERT_TRUE(waitFor([&] { return center.stats().ruleHits[acks] == 2 * n; }));
    settle(400); // past the lost message's timeout
    const Report r = fleet.stop();
    const CenterStats c = center.stats();

    const MessageResult &ping = message(r, "ping");
    EXPECT_EQ(ping.sent, n);
    EXPECT_EQ(c.ruleHits[pings], n);
    EXPECT_EQ(ping.answered, n);
    EXPECT_EQ(ping.timedOut, 0u);
    EXPECT_EQ(ping.latency.count(), n);
    const MessageResult &lost = message(r, "lost");
    EXPECT_EQ(lost.sent, n);
    EXPECT_EQ(lost.answered, 0u);
    EXPECT_EQ(lost.timedOut, n);
    EXPECT_EQ(lost.latency.count(), 0u);
    const MessageResult &ack = message(r, "ack");
    EXPECT_EQ(ack.sent, 2 * n);
    EXPECT_EQ(c.replies, 2 * n); // the center counts 7E 01 01 too
    EXPECT_EQ(ack.timedOut + ack.answered + ack.notSent, 0u);
    // The series adds up to the totals.
    std::map<std::string, std::uint64_t> sent, timedOut;
    for (const SeriesSample &s : r.series)
        for (const MessageSample &m : s.messages) {
            sent[m.name] += m.sent;
            timedOut[m.name] += m.timedOut;
        }
    EXPECT_EQ(sent["ping"], n);
    EXPECT_EQ(sent["ack"], 2 * n);
    EXPECT_EQ(timedOut["lost"], n);
}

// A periodic message goes out every period while logged in; its frames reach
// the center whole, one count each.
TEST(Scenario, SendsPeriodicMessages)
{
    LoadCenter center({.first = kFirst, .count = 0});
    const std::size_t status = center.answer("\x7E\x40\x41", "");
    FleetOptions o = scenarioFleet(center.port(), 5, R"(
messages:
  - {name: status, frame: "7E 40 41", every: 30ms, jitter: 5ms}
)");
    RunningFleet fleet(o);
    ASSERT_TRUE(waitFor([&] { return center.stats().ruleHits[status] >= 50; }));
    const Report r = fleet.stop();
    ASSERT_TRUE(waitFor([&] { return center.stats().open == 0; }));
    EXPECT_EQ(message(r, "status").sent, center.stats().ruleHits[status]);
}

// Churn: terminals leave by an orderly close or a reset, as the center sees
// them, and come back; the counts are those the center saw.
TEST(Scenario, ChurnLeavesAndReturnsAsTheCenterSees)
{
    LoadCenter center({.first = kFirst, .count = 0});
    const std::uint64_t n = 16;
    FleetOptions o = scenarioFleet(center.port(), n, R"(
churn: {per_minute: 30000%, leave: {close: 1, reset: 1}, back_after: 1h}
)");
    RunningFleet fleet(o);
    ASSERT_TRUE(waitFor([&] { return fleet.status().left == n; }));
    ASSERT_TRUE(waitFor([&] {
        const CenterStats c = center.stats();
        return c.endsSeen + c.resetsSeen == n;
    }));
    const CenterStats during = center.stats();
    const Report r = fleet.stop();
    EXPECT_EQ(r.leftClosed, during.endsSeen);
    EXPECT_EQ(r.leftReset, during.resetsSeen);
    EXPECT_GT(r.leftClosed, 0u);
    EXPECT_GT(r.leftReset, 0u);
    EXPECT_EQ(r.returned, 0u);
    EXPECT_EQ(r.drops, 0u);

    // Back after a short wait: every return is a new connection and a login.
    LoadCenter again({.first = kFirst, .count = 0});
    FleetOptions o2 = scenarioFleet(again.port(), n, R"(
churn: {per_minute: 30000%, leave: close, back_after: {uniform: [5ms, 20ms]}}
)");
    RunningFleet fleet2(o2);
    ASSERT_TRUE(waitFor([&] { return fleet2.status().returned >= 2 * n; }));
    const Report r2 = fleet2.stop();
    ASSERT_TRUE(waitFor([&] { return again.stats().open == 0; }));
    // A return still connecting when the run ended may reach the center
    // without its login: the center's logins are the exact count.
    std::uint64_t logins = 0;
    for (const auto &c : again.connections())
        logins += c.loginOk ? 1 : 0;
    EXPECT_EQ(logins, n + r2.returned);
    EXPECT_GE(again.stats().connections, n + r2.returned);
    EXPECT_EQ(r2.logins, n + r2.returned);
    EXPECT_EQ(r2.drops, 0u);
    EXPECT_EQ(r2.reconnects, 0u); // a return is not a reconnect: the center dropped nothing
    EXPECT_GE(r2.leftClosed, r2.returned);
    EXPECT_LE(r2.leftClosed - r2.returned, n); // those still away at the end
}

// A vanished terminal neither closes nor resets its link: the center keeps it
// open and hears nothing more from it.
TEST(Scenario, AVanishedTerminalSendsNoFin)
{
    LoadCenter center({.first = kFirst, .count = 0});
    const std::uint64_t n = 8;
    const std::size_t beats = center.answer("\x7E\x00", "");
    FleetOptions o = scenarioFleet(center.port(), n, R"(
messages:
  - {name: beat, frame: "7E 00", every: 10ms}
churn: {per_minute: 30000%, leave: vanish, back_after: 1h}
)");
    RunningFleet fleet(o);
    ASSERT_TRUE(waitFor([&] { return fleet.status().vanished == n; }));
    settle(100); // what was on its way before
    const std::uint64_t heard = center.stats().ruleHits[beats];
    settle(200);
    const CenterStats c = center.stats();
    EXPECT_EQ(c.open, n);
    EXPECT_EQ(c.endsSeen + c.resetsSeen, 0u);
    EXPECT_EQ(c.ruleHits[beats], heard); // no beat since
    EXPECT_EQ(fleet.status().loggedIn, 0u);
    const Report r = fleet.stop();
    EXPECT_EQ(r.vanished, n);
}

// With shards, every row of the devices file logs in, each exactly once, with
// its own device number.
TEST(Scenario, DevicesFileRowsSplitOverShardsExactlyOnce)
{
    LoadCenter center({.first = 0, .count = 0});
    const std::vector<std::uint64_t> numbers = {31, 7, 99999999999ULL, 12345, 500, 4, 88};
    std::string csv = "device,zone\n";
    for (std::uint64_t n : numbers)
        csv += std::to_string(n) + ",north\n";
    const std::string path = writeTemp("devices.csv", csv);
    const int shards = 3;
    std::vector<FleetProcess> runs;
    for (int i = 0; i < shards; ++i)
        runs.push_back(startFleetExe({"--center", "127.0.0.1:" + std::to_string(center.port()),
                                      "--devices", path, "--shard",
                                      std::to_string(i) + "/" + std::to_string(shards),
                                      "--duration", "0", "--threads", "2"}));
    for (auto &p : runs) {
        const ExeResult r = finishFleetExe(p);
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    std::multiset<std::string> seen;
    for (const auto &c : center.connections())
        seen.insert(c.device);
    std::multiset<std::string> expected;
    for (std::uint64_t n : numbers)
        expected.insert(deviceNumber(n));
    EXPECT_EQ(seen, expected);
    std::filesystem::remove(path);
}

// A devices file that is not one is refused with its line.
TEST(Scenario, RefusesBadDevicesFiles)
{
    const std::pair<const char *, const char *> cases[] = {
        {"number,zone\n1,a\n", "line 1:"},
        {"device,zone\n1,a\n2\n", "line 3: 1 fields"},
        {"device\n1\n1\n", "line 3: device 1 is in the file twice"},
        {"device\n123456789012\n", "line 2:"},
        {"device\n", "no devices"},
        {"device,zone\n1,\"a\n", "line 2: a quote"},
    };
    for (const auto &[text, why] : cases) {
        scenario::Devices d;
        std::string error;
        EXPECT_FALSE(scenario::parseDevicesCsv(text, d, &error)) << text;
        EXPECT_NE(error.find(why), std::string::npos) << error;
    }
    scenario::Devices d;
    std::string error;
    ASSERT_TRUE(scenario::parseDevicesCsv("device, zone ,x\r\n7,\"a,b\",\"q\"\"\"\n\n8,c,d\n", d, &error))
        << error;
    EXPECT_EQ(d.columns, (std::vector<std::string>{"zone", "x"}));
    EXPECT_EQ(d.numbers, (std::vector<std::uint64_t>{7, 8}));
    EXPECT_EQ(d.values[0], (std::vector<std::string>{"a,b", "q\""}));
}

// Thresholds on a message's latency and counts; a message the run did not
// have is missed.
TEST(Scenario, ThresholdsOnAMessage)
{
    Report r;
    MessageResult m;
    m.name = "status-1";
    m.sent = 10;
    m.answered = 8;
    m.timedOut = 2;
    for (int k = 0; k < 8; ++k)
        m.latency.record(40000); // 40 ms
    r.messages.push_back(m);
    const std::pair<const char *, bool> cases[] = {
        {"msg.status-1.p99 < 100ms", true},   {"msg.status-1.p99 < 10ms", false},
        {"msg.status-1.timeouts == 0", false}, {"msg.status-1.timeouts <= 2", true},
        {"msg.status-1.sent == 10", true},    {"msg.status-1.answered >= 8", true},
        {"msg.other.sent >= 0", false},
    };
    for (const auto &[text, pass] : cases) {
        std::string why;
        const auto t = Threshold::parse(text, &why);
        ASSERT_TRUE(t) << text << ": " << why;
        const auto verdicts = judge({*t}, r);
        EXPECT_EQ(verdicts[0].pass, pass) << text;
    }
    const char *bad[] = {"msg.status.p99 < 100", "msg.status.count == 1", "msg..p99 < 1ms"};
    for (const char *text : bad) {
        std::string why;
        EXPECT_FALSE(Threshold::parse(text, &why)) << text;
    }
}

// merge adds the messages up by name, totals and seconds; the JSON report
// carries them there and back.
TEST(Scenario, MergeAddsMessagesByName)
{
    auto shard = [](std::uint64_t sent, std::uint64_t late, const char *extra) {
        Report r;
        r.terminals = 1;
        MessageResult a;
        a.name = "status";
        a.sent = sent;
        a.timedOut = late;
        a.answered = sent - late;
        a.latency.record(1000 * sent);
        r.messages.push_back(a);
        MessageResult b;
        b.name = extra;
        b.sent = 1;
        r.messages.push_back(b);
        SeriesSample s;
        s.t = 100;
        s.messages.push_back({"status", sent, sent - late, late, 0, a.latency.buckets()});
        r.series.push_back(s);
        return r;
    };
    std::string why;
    const auto one = reportFromJson(toJson(shard(5, 1, "hello")), &why);
    ASSERT_TRUE(one) << why;
    const auto two = reportFromJson(toJson(shard(7, 0, "bye")), &why);
    ASSERT_TRUE(two) << why;
    EXPECT_EQ(one->series, shard(5, 1, "hello").series);
    const Report m = merge({*one, *two});
    ASSERT_EQ(m.messages.size(), 3u);
    EXPECT_EQ(m.messages[0].name, "status");
    EXPECT_EQ(m.messages[0].sent, 12u);
    EXPECT_EQ(m.messages[0].answered, 11u);
    EXPECT_EQ(m.messages[0].timedOut, 1u);
    EXPECT_EQ(m.messages[0].latency.count(), 2u);
    EXPECT_EQ(m.messages[1].name, "hello");
    EXPECT_EQ(m.messages[2].name, "bye");
    ASSERT_EQ(m.series.size(), 1u);
    ASSERT_EQ(m.series[0].messages.size(), 1u);
    EXPECT_EQ(m.series[0].messages[0].sent, 12u);
    EXPECT_EQ(m.series[0].messages[0].latency.size(), 2u);
}

// The live metrics carry a series per message under its label.
TEST(Scenario, MetricsLabelEachMessage)
{
    LiveMetrics live;
    MessageResult a;
    a.name = "status";
    a.sent = 3;
    a.timedOut = 1;
    a.latency.record(2000);
    live.messages.push_back(a);
    const std::string text = toPrometheusText(live);
    EXPECT_NE(text.find("velkor_fleet_message_sent_total{message=\"status\"} 3\n"),
              std::string::npos);
    EXPECT_NE(text.find("velkor_fleet_message_timeouts_total{message=\"status\"} 1\n"),
              std::string::npos);
    EXPECT_NE(text.find("velkor_fleet_message_latency_seconds_bucket{message=\"status\",le="
                        "\"0.0025\"} 1\n"),
              std::string::npos);
    EXPECT_NE(text.find("velkor_fleet_message_latency_seconds_count{message=\"status\"} 1\n"),
              std::string::npos);
}

namespace {

// The documented scenarios' status acknowledgement, its counter to be echoed.
const std::string kStatusAck("\x7E\x03\x90\x00\x00\x3C\xC3", 7);

std::string docsScenario(const char *name)
{
    std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/docs/scenarios/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The example at a small scale: `count` terminals, every time in it times `time`
// but the answers' timeouts, which stay as generous as written.
scenario::Scenario scaled(const std::string &yaml, double time, std::uint64_t count)
{
    scenario::Scenario s = parsed(yaml);
    const double share = static_cast<double>(count) / static_cast<double>(*s.count);
    s.count = count;
    for (auto &st : s.stages) {
        st.seconds *= time;
        if (st.target)
            st.target = static_cast<std::uint64_t>(std::llround(*st.target * share));
    }
    auto messages = [time](std::vector<scenario::Message> &list) {
        for (auto &m : list) {
            m.everyMs *= time;
            m.jitterMs *= time;
            if (m.think) {
                m.think->ms *= time;
                m.think->maxMs *= time;
            }
        }
    };
    messages(s.messages);
    for (auto &p : s.profiles)
        messages(p.messages);
    if (s.churn) {
        s.churn->percentPerMinute /= time;
        s.churn->backAfter.ms *= time;
        s.churn->backAfter.maxMs *= time;
    }
    return s;
}

// CRC-16/MODBUS bit by bit, as the catalogue defines it.
std::uint16_t crc16modbus(const std::string &bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

} // namespace

// The LED fleet of docs/: its status frames reach the center whole, with
// the device number, a count and a good CRC, are acknowledged, and every
// update is answered.
TEST(ExampleScenarios, LedFleet)
{
    LoadCenter center({.first = kFirst, .count = 0});
    // Acknowledged as the file says: 7E 03 [90, the status's counter], a CRC.
    const std::size_t statuses = center.answer("\x7E\x0F\x10", kStatusAck, {{9, 3, 2}});
    const std::uint64_t n = 20;
    FleetOptions o = smallFleet(center.port(), n);
    o.scenario = std::make_shared<scenario::Scenario>(
        scaled(docsScenario("led-fleet.yaml"), 1.0 / 300, n));
    EXPECT_TRUE(scenarioWarnings(*o.scenario).empty());
    RunningFleet fleet(o);
    ASSERT_TRUE(waitFor([&] { return center.stats().ruleHits[statuses] >= n; }));
    for (const auto &c : center.connections()) {
        ASSERT_GE(c.head.size(), 15u + 19u);
        const std::string status = c.head.substr(15, 19); // 7E, length, 15 bytes, CRC
        EXPECT_EQ(status.substr(0, 3), std::string("\x7E\x0F\x10", 3));
        const std::string device = c.device; // its BCD: a leading 0, then the 11 digits
        std::string bcd;
        const std::string digits = "0" + device;
        for (std::size_t k = 0; k < digits.size(); k += 2)
            bcd += static_cast<char>(((digits[k] - '0') << 4) | (digits[k + 1] - '0'));
        EXPECT_EQ(status.substr(3, 6), bcd);
        EXPECT_EQ(status.substr(9, 2), std::string("\x00\x00", 2)); // the first count
        const std::uint16_t crc = crc16modbus(status.substr(2, 15));
        EXPECT_EQ(static_cast<unsigned char>(status[17]), crc & 0xFF);
        EXPECT_EQ(static_cast<unsigned char>(status[18]), crc >> 8);
    }
    for (int update = 0; update < 3; ++update) {
        const std::uint64_t before = center.stats().replies;
        // An update, 7E 02 [20 00] and its CRC, in two writes: found whole.
        center.sendToAll(std::string("\x7E\x02\x20", 3));
        center.sendToAll(std::string("\x00\x5A\xA5", 3));
        ASSERT_TRUE(waitFor([&] { return center.stats().replies == before + n; }))
            << before << " " << center.stats().replies;
    }
    const Report r = fleet.stop();
    const MessageResult &status = message(r, "status");
    EXPECT_EQ(status.sent, center.stats().ruleHits[statuses]);
    EXPECT_EQ(status.timedOut, 0u);
    EXPECT_GE(status.answered + n, status.sent); // at most one a terminal awaited at the end
    EXPECT_EQ(message(r, "update-ok").sent, 3 * n);
    EXPECT_EQ(center.stats().replies, 3 * n);
}

// The restart storm of docs/: the whole fleet closes at once and comes back.
TEST(ExampleScenarios, CenterRestartStorm)
{
    LoadCenter center({.first = kFirst, .count = 0});
    // The hello's ack echoes its device number, the status's its counter.
    const std::size_t hellos = center.answer(
        "\x7E\x07\x11", std::string("\x7E\x07\x91\0\0\0\0\0\0\xC3\x3C", 11), {{3, 3, 6}});
    center.answer("\x7E\x0F\x10", kStatusAck, {{9, 3, 2}});
    const std::uint64_t n = 20;
    FleetOptions o = smallFleet(center.port(), n);
    o.scenario = std::make_shared<scenario::Scenario>(
        scaled(docsScenario("center-restart-storm.yaml"), 1.0 / 60, n));
    Fleet fleet(o);
    const Report r = fleet.run();
    EXPECT_EQ(r.peakLoggedIn, n);
    EXPECT_EQ(r.logins, 2 * n);
    EXPECT_EQ(r.drops, 0u);
    EXPECT_TRUE(r.everyTerminalLoggedIn());
    EXPECT_EQ(message(r, "hello").sent, 2 * n);
    EXPECT_EQ(center.stats().ruleHits[hellos], 2 * n);
    EXPECT_EQ(message(r, "hello").answered, 2 * n);
    // Those awaiting their answer when every link closed count as timed out.
    EXPECT_LE(message(r, "status").timedOut, n);
    EXPECT_GT(message(r, "status").answered, 0u);
    EXPECT_TRUE(waitFor([&] { return center.stats().endsSeen == 2 * n; }));
}

// The churn soak of docs/: terminals of both kinds leave in all three ways and
// come back, each return a new connection and login.
TEST(ExampleScenarios, ChurnSoak)
{
    LoadCenter center({.first = kFirst, .count = 0});
    const std::uint64_t n = 20;
    FleetOptions o = smallFleet(center.port(), n);
    o.scenario = std::make_shared<scenario::Scenario>(
        scaled(docsScenario("churn-soak.yaml"), 1.0 / 1800, n));
    Fleet fleet(o);
    const Report r = fleet.run();
    EXPECT_GT(r.leftClosed + r.leftReset + r.vanished, 0u);
    EXPECT_GT(r.returned, 0u);
    EXPECT_EQ(r.logins, n + r.returned);
    // A return still connecting when the run ended may reach the center
    // without its login: the logins are the exact count.
    EXPECT_TRUE(waitFor([&] {
        std::uint64_t logins = 0;
        for (const auto &c : center.connections())
            logins += c.loginOk ? 1 : 0;
        return logins == r.logins;
    }));
    EXPECT_NE(findMessage(r.messages, "update-ok"), nullptr);
    EXPECT_NE(findMessage(r.messages, "arrivals-ok"), nullptr);
    EXPECT_GT(message(r, "status").sent, 0u);
}

// The fleet warns at its start of what would count answers wrong: two
// messages of one terminal whose expectations can take each other's answers
// with no tie on each, and answers awaited with no framing.
TEST(Scenario, WarnsOfAnswersItMayCreditWrong)
{
    struct Case
    {
        const char *name;
        const char *yaml;
        std::vector<std::string> says; // none: no warning
    };
    const std::string framing = "framing: {size: 3}\n";
    const Case cases[] = {
        {"one pattern within another", R"(messages:
  - {name: a, frame: "7E 10", every: 1s, expect: {hex: "90 01", within: 1s}}
  - {name: b, frame: "7E 11", every: 1s, expect: {hex_any: "90 ??", within: 1s}}
)",
         {"messages \"a\" and \"b\" expect answers that either may take"}},
        {"the same answer", R"(messages:
  - {name: a, frame: "7E 10", every: 1s, expect: {text: "OK", within: 1s}}
  - {name: b, frame: "7E 11", every: 1s, expect: {text: "OK", within: 1s}}
)",
         {"messages \"a\" and \"b\""}},
        {"a tie on only one", R"(messages:
  - {name: a, frame: "7E 10 01", every: 1s, expect: {hex: "90", within: 1s, tie: {sent_at: 2, answer_at: 1, size: 1}}}
  - {name: b, frame: "7E 11", every: 1s, expect: {hex: "90", within: 1s}}
)",
         {"messages \"a\" and \"b\""}},
        {"a tie on each", R"(messages:
  - {name: a, frame: "7E 10 01", every: 1s, expect: {hex: "90", within: 1s, tie: {sent_at: 2, answer_at: 1, size: 1}}}
  - {name: b, frame: "7E 11 01", every: 1s, expect: {hex: "90", within: 1s, tie: {sent_at: 2, answer_at: 1, size: 1}}}
)",
         {}},
        {"answers apart", R"(messages:
  - {name: a, frame: "7E 10", every: 1s, expect: {hex: "90 01", within: 1s}}
  - {name: b, frame: "7E 11", every: 1s, expect: {hex: "90 02", within: 1s}}
)",
         {}},
        {"of two kinds of terminal", R"(profiles:
  - {name: p, messages: [{name: a, frame: "7E 10", every: 1s, expect: {hex: "90", within: 1s}}]}
  - {name: q, messages: [{name: b, frame: "7E 11", every: 1s, expect: {hex: "90", within: 1s}}]}
)",
         {}},
        {"nothing awaited", R"(messages:
  - {name: a, frame: "7E 10", every: 1s}
)",
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto warnings = scenarioWarnings(parsed(framing + c.yaml));
        ASSERT_EQ(warnings.size(), c.says.size());
        for (std::size_t k = 0; k < c.says.size(); ++k)
            EXPECT_NE(warnings[k].find(c.says[k]), std::string::npos) << warnings[k];
    }
    const auto unframed = scenarioWarnings(parsed(R"(messages:
  - {name: a, frame: "7E 10", every: 1s, expect: {hex: "90 01", within: 1s}}
)"));
    ASSERT_EQ(unframed.size(), 1u);
    EXPECT_NE(unframed[0].find("has no framing"), std::string::npos);
    EXPECT_TRUE(scenarioWarnings(parsed("messages:\n  - {name: a, frame: \"7E 10\", every: 1s}\n"))
                    .empty());

    // Every documented scenario accounts right: no warning.
    for (const char *file : {"led-fleet.yaml", "led-fleet-job.yaml", "churn-soak.yaml",
                             "center-restart-storm.yaml"}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(scenarioWarnings(parsed(docsScenario(file))).empty());
    }
}
