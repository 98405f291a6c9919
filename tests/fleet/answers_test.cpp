// Each answer the center sends is credited once, to the send it answers, and
// the frames are found in the stream however the reads cut it: a table of
// scenarios against a recording center on loopback.

#include "FleetRun.h"
#include "MessageFrames.h"
#include "CommandLine.h"
#include "Threshold.h"
#include "RecordingCenter.h"
#include "Scenario.h"
#include "StatusLine.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

using namespace fleet;

using namespace fleettest;

namespace {

FleetOptions scenarioFleet(std::uint16_t port, std::uint64_t count, const std::string &yaml)
{
    FleetOptions o = smallFleet(port, count);
    scenario::Scenario s;
    scenario::ScenarioError e;
    EXPECT_TRUE(scenario::parseScenario(yaml, s, e, scenarioChecks()))
        << "line " << e.line << " " << e.key << ": " << e.reason;
    o.scenario = std::make_shared<scenario::Scenario>(s);
    return o;
}

// Every send that fell due is in exactly one of the figures.
void expectAddsUp(const MessageResult &m)
{
    EXPECT_EQ(m.sent, m.answered + m.late + m.timedOut + m.notSent + m.pending) << m.name;
    EXPECT_EQ(m.latency.count(), m.answered) << m.name;
    EXPECT_EQ(m.lateLatency.count(), m.late) << m.name;
}

struct Case
{
    const char *name;
    std::uint64_t terminals;
    const char *yaml;
    std::vector<RecordingCenter::Answer> answers;
    // What the center does once every terminal has logged in; then the run
    // goes on until `until` holds (or 10 s) and `settleMs` more.
    std::function<void(RecordingCenter &)> act;
    std::function<bool(RecordingCenter &, const std::vector<std::size_t> &)> until;
    int settleMs;
    std::function<void(const Report &, RecordingCenter &, const std::vector<std::size_t> &)> check;
};

} // namespace

TEST(FleetAnswers, EachAnswerIsCreditedOnceToTheSendItAnswers)
{
    const Case cases[] = {
        {"two messages expect the same answer; the center answers only the first", 10, R"(
framing: {size: 3}
messages:
  - {name: a, frame: "7E 10", on: login, expect: {hex: "7E 01 90", within: 200ms}}
  - {name: b, frame: "7E 20", on: login, expect: {hex: "7E 01 90", within: 200ms}}
)",
         {{"\x7E\x10", "\x7E\x01\x90"}},
         {},
         [](RecordingCenter &c, const auto &rule) { return c.answersSent(rule[0]) == 10; },
         600, // past both time-outs and the late window
         [](const Report &r, RecordingCenter &, const auto &) {
             EXPECT_EQ(message(r, "a").answered, 10u);
             EXPECT_EQ(message(r, "b").answered, 0u);
             EXPECT_EQ(message(r, "b").late, 0u);
             EXPECT_EQ(message(r, "b").timedOut, 10u);
         }},
        {"a tie tells the answers of two periodic messages apart", 4, R"(
framing: {size: 4}
messages:
  - name: a
    frame: "7E 10 AA"
    every: 20ms
    expect: {hex: "7E 01 90", within: 300ms, tie: {sent_at: 2, answer_at: 3, size: 1}}
  - name: b
    frame: "7E 20 BB"
    every: 20ms
    expect: {hex: "7E 01 90", within: 300ms, tie: {sent_at: 2, answer_at: 3, size: 1}}
)",
         {{"\x7E\x10\xAA", "\x7E\x01\x90\xAA"}},
         {},
         [](RecordingCenter &c, const auto &rule) { return c.answersSent(rule[0]) >= 100; },
         0,
         [](const Report &r, RecordingCenter &c, const auto &rule) {
             const MessageResult &a = message(r, "a");
             // All the center sent, but for a few on their way at the stop.
             EXPECT_GE(a.answered + 4 * 4, c.answersSent(rule[0]));
             EXPECT_LE(a.answered, c.answersSent(rule[0]));
             EXPECT_EQ(a.late, 0u);
             EXPECT_EQ(message(r, "b").answered + message(r, "b").late, 0u);
         }},
        {"answers after the time-out are late, and credit nothing else", 4, R"(
framing: {size: 3}
messages:
  - {name: st, frame: "7E 10", every: 100ms, expect: {hex: "7E 01 90", within: 400ms}}
)",
         {{"\x7E\x10", "\x7E\x01\x90", 500}},
         {},
         [](RecordingCenter &c, const auto &rule) { return c.answersSent(rule[0]) >= 40; },
         50,
         [](const Report &r, RecordingCenter &, const auto &) {
             const MessageResult &st = message(r, "st");
             EXPECT_EQ(st.answered, 0u);
             EXPECT_GE(st.late, 30u) << st.sent << " " << st.timedOut << " " << st.pending << " "
                                     << st.notSent;
             EXPECT_GE(st.lateLatency.percentile(50), 490000u);
             EXPECT_GT(st.pending, 0u); // sent in the last 400 ms
         }},
        {"two answers in one read are two answers", 4, R"(
framing: {size: 2}
messages:
  - {name: st, frame: "7E 10", every: 20ms, expect: {hex: "7E 11", within: 2s}}
)",
         {{"\x7E\x10", "\x7E\x11", 0, 1, 1, 1, 2}},
         {},
         [](RecordingCenter &c, const auto &rule) { return c.answersSent(rule[0]) >= 200; },
         0,
         [](const Report &r, RecordingCenter &c, const auto &rule) {
             const MessageResult &st = message(r, "st");
             EXPECT_EQ(st.late + st.timedOut, 0u);
             // Those the center sent, less a few pairs per terminal on their way
             // at the stop; one answer a read would make it half.
             EXPECT_GE(st.answered + 8 * 4, c.answersSent(rule[0]));
             EXPECT_LE(st.answered, c.answersSent(rule[0]));
         }},
        {"an answer split over two writes is found whole", 6, R"(
framing: {header_length: "7E {len:1} [...] ?? ??"}
messages:
  - {name: st, frame: "7E 10", on: login, expect: {hex: "7E 02 90", within: 2s}}
)",
         {{"\x7E\x10", std::string("\x7E\x02\x90\xAA\x12\x34", 6), 0, 1, 2, 20}},
         {},
         [](RecordingCenter &c, const auto &rule) { return c.answersSent(rule[0]) == 6; },
         100,
         [](const Report &r, RecordingCenter &, const auto &) {
             EXPECT_EQ(message(r, "st").answered, 6u);
             EXPECT_EQ(r.frames, 6u);
         }},
        {"a hundred frames in one read each get their answer", 3, R"(
framing: {size: 3}
messages:
  - {name: ack, frame: "7E 01 01", answer: {hex: "7E 02"}}
)",
         {{"\x7E\x01\x01", ""}},
         [](RecordingCenter &c) {
             std::string hundred;
             for (int k = 0; k < 100; ++k)
                 hundred += std::string("\x7E\x02\x00", 3);
             c.writeAll(hundred);
         },
         [](RecordingCenter &c, const auto &rule) { return c.seen(rule[0]) == 300; },
         100,
         [](const Report &r, RecordingCenter &c, const auto &rule) {
             EXPECT_EQ(message(r, "ack").sent, 300u);
             EXPECT_EQ(c.seen(rule[0]), 300u);
             EXPECT_EQ(r.frames, 300u);
         }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        RecordingCenter center;
        std::vector<std::size_t> rules;
        for (const auto &a : k.answers)
            rules.push_back(center.answer(a));
        RunningFleet fleet(scenarioFleet(center.port(), k.terminals, k.yaml));
        ASSERT_TRUE(waitFor([&] {
            std::uint64_t in = 0;
            for (const auto &l : center.links())
                in += l.device.empty() ? 0 : 1;
            return in == k.terminals;
        }));
        if (k.act)
            k.act(center);
        EXPECT_TRUE(waitFor([&] { return k.until(center, rules); }));
        settle(k.settleMs);
        const Report r = fleet.stop();
        for (const MessageResult &m : r.messages)
            if (m.name != "ack") // expects no answer
                expectAddsUp(m);
        k.check(r, center, rules);
    }
}

// The live line counts the answers as the report does: in time, late and
// timed out, each summed over the messages.
TEST(FleetAnswers, TheStatusLineCountsLateAnswersAsTheReportDoes)
{
    RecordingCenter center;
    const std::uint64_t n = 3;
    // Answered 600 ms after a 400 ms time-out: late, with room either side
    // for a loaded machine (an answer is late until twice the time-out).
    const std::size_t slow = center.answer({"\x7E\x20", "\x7E\x21", 600});
    center.answer({"\x7E\x10", "\x7E\x11"});
    RunningFleet fleet(scenarioFleet(center.port(), n, R"(
framing: {size: 2}
messages:
  - {name: ok, frame: "7E 10", on: login, expect: {hex: "7E 11", within: 1s}}
  - {name: slow, frame: "7E 20", on: login, expect: {hex: "7E 21", within: 400ms}}
  - {name: lost, frame: "7E 30", on: login, expect: {hex: "7E 31", within: 400ms}}
)"));
    ASSERT_TRUE(waitFor([&] {
        const Status s = fleet.status();
        return center.answersSent(slow) == n && s.late == n && s.timedOut == n;
    }));
    settle(100);
    const Status s = fleet.status();
    const std::string line = StatusLine::format(s);
    EXPECT_NE(line.find(" | answered 3 | late 3 | timed out 3"), std::string::npos) << line;
    const Report r = fleet.stop();
    std::uint64_t answered = 0, late = 0, timedOut = 0;
    for (const MessageResult &m : r.messages) {
        expectAddsUp(m);
        answered += m.answered;
        late += m.late;
        timedOut += m.timedOut;
    }
    EXPECT_EQ(s.answered, answered);
    EXPECT_EQ(s.late, late);
    EXPECT_EQ(s.timedOut, timedOut);
    EXPECT_EQ(message(r, "slow").late, n);
    EXPECT_EQ(message(r, "lost").timedOut, n);

    // A run awaiting no answer keeps the line it had.
    EXPECT_EQ(StatusLine::format(Status{}).find("answered"), std::string::npos);
}

// A center flooding frames at terminals whose answer thinks a long while:
// what waits is capped per terminal, the excess counted as not sent.
TEST(FleetFlood, AnswersWaitingOutALongThinkAreCapped)
{
    RecordingCenter center;
    const std::uint64_t n = 4;
    RunningFleet fleet(scenarioFleet(center.port(), n, R"(
framing: {size: 3}
messages:
  - {name: answer, frame: "7E 01 01", answer: {hex: "7E 02"}, think: 30s}
)"));
    ASSERT_TRUE(waitFor([&] {
        std::uint64_t in = 0;
        for (const auto &l : center.links())
            in += l.device.empty() ? 0 : 1;
        return in == n;
    }));
    std::string burst;
    for (int k = 0; k < 1000; ++k)
        burst += std::string("\x7E\x02\x00", 3);
    for (int k = 0; k < 20; ++k) {
        center.writeAll(burst);
        settle(5);
    }
    ASSERT_TRUE(waitFor([&] { return fleet.status().bytesIn == 20 * burst.size() * n; }));
    const Report r = fleet.stop();
    const MessageResult &m = *findMessage(r.messages, "answer");
    EXPECT_EQ(r.frames, 20 * 1000 * n);
    EXPECT_EQ(m.sent, 20 * 1000 * n);
    EXPECT_EQ(m.pending, 64 * n); // each terminal's waiting ones, none gone yet
    EXPECT_EQ(m.sent, m.notSent + m.pending);
}

// A message still thinking when its link goes is not sent, and says so: the
// sends still add up once its think time has run out over the dead link.
TEST(FleetFlood, AMessageThinkingWhenItsLinkDropsIsNotSent)
{
    auto center = std::make_unique<RecordingCenter>();
    const std::uint64_t n = 3;
    RunningFleet fleet(scenarioFleet(center->port(), n, R"(
framing: {size: 2}
messages:
  - {name: slow, frame: "7E 01", on: login, think: 600ms, expect: {hex: "7E 02", within: 1s}}
)"));
    ASSERT_TRUE(waitFor([&] {
        std::uint64_t in = 0;
        for (const auto &l : center->links())
            in += l.device.empty() ? 0 : 1;
        return in == n;
    }));
    center.reset(); // every link ends while its message thinks; none comes back
    // Generous: on a machine busy with other tests the drops can be slow to be seen.
    ASSERT_TRUE(waitFor([&] { return fleet.status().drops >= n; }, 60000))
        << "drops " << fleet.status().drops << " of " << n;
    settle(800); // past the think time: each fell due over a link that is gone
    const Report r = fleet.stop();
    const MessageResult &m = message(r, "slow");
    EXPECT_EQ(m.sent, n);
    EXPECT_EQ(m.notSent, n);
    expectAddsUp(m);
}

// A terminal that vanishes keeps its old link open and silent; when it comes
// back, the center meets the new login while the old link still stands, even
// as the center writes to it.
TEST(FleetChurn, VanishHoldsTheOldLinkWhileTheTerminalLogsInAnew)
{
    RecordingCenter center;
    const std::uint64_t n = 6;
    RunningFleet fleet(scenarioFleet(center.port(), n, R"(
churn: {per_minute: 30000%, leave: vanish, back_after: 30ms}
)"));
    auto loginsSeen = [&center] {
        std::uint64_t logins = 0;
        for (const auto &l : center.links())
            logins += l.device.empty() ? 0 : 1;
        return logins;
    };
    ASSERT_TRUE(waitFor([&] {
        center.writeAll(std::string(200, 'x'));
        return loginsSeen() >= 3 * n; // every terminal's first, and 2n returns
    }));
    const auto during = center.links();
    const Report r = fleet.stop();
    std::uint64_t returns = 0, metOld = 0, oldOpen = 0;
    for (const auto &l : during) {
        if (l.device.empty())
            continue;
        returns += 1;
        metOld += l.olderStillOpen ? 1 : 0;
        oldOpen += l.open ? 1 : 0;
    }
    returns -= n; // the first logins
    EXPECT_GE(returns, 2 * n);
    EXPECT_EQ(metOld, returns);
    // Each terminal holds the link it last vanished from and its live one at most.
    EXPECT_LE(oldOpen, 2 * n);
    for (const auto &l : during)
        EXPECT_FALSE(!l.open && !l.reset && !l.device.empty()) << "a vanished link was closed in order " << l.device << " " << l.olderStillOpen;
    EXPECT_EQ(r.drops, 0u);
}

// A staged file is the whole fleet's: each shard takes its slice of every
// target and rate, so the shards add up to the file; --duration is the whole
// run, stages included; logged_in judges the terminals started, as the exit
// code does.
TEST(FleetShards, ShardsOfAStagedFileAddUpAndStopAtTheDuration)
{
    RecordingCenter center;
    const int shards = 3;
    struct Case
    {
        const char *name;
        const char *yaml;
        std::uint64_t whole;                   // terminals the whole fleet starts
        std::function<std::uint64_t(int)> own; // of them, shard i's
    };
    const Case cases[] = {
        {"targets", R"(
stages:
  - {duration: 200ms, target: 7}
  - {duration: 10m, target: 7}
)",
         7, [](int i) { return shardSlice(0, 7, i, shards).second; }},
        // 24 a second for 250 ms: 6 in all, 2 a shard; left whole, each shard
        // would start 6 of its own.
        {"arrival rates", R"(
stages:
  - {duration: 250ms, arrival_rate: 24}
)",
         6, [](int) { return std::uint64_t{2}; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t started = 0, peak = 0;
        for (int i = 0; i < shards; ++i) {
            SCOPED_TRACE(i);
            FleetOptions o = scenarioFleet(center.port(), 20, c.yaml);
            std::tie(o.first, o.count) = shardSlice(kFirst, 20, i, shards);
            o.shardIndex = i;
            o.shardCount = shards;
            o.duration = 0.6; // far inside the last stage, or after the stages
            Fleet fleet(o);
            auto run = std::async(std::launch::async, [&] { return fleet.run(); });
            if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                fleet.stop();
                ADD_FAILURE() << "the run did not end at its --duration";
            }
            const Report r = run.get();
            ASSERT_TRUE(r.started);
            EXPECT_EQ(*r.started, c.own(i));
            started += *r.started;
            peak += r.peakLoggedIn;
            const auto gate = Threshold::parse("logged_in == 100%", nullptr);
            ASSERT_TRUE(gate);
            EXPECT_TRUE(everyThresholdMet(judge({*gate}, r))) << "judged against the terminals started";
            EXPECT_TRUE(r.everyTerminalLoggedIn());
        }
        EXPECT_EQ(started, c.whole);
        EXPECT_EQ(peak, c.whole);
    }
}

// The documented Job runs its whole fleet for the ten minutes it says: the
// scenario it mounts targets --count, and its stages last --duration.
TEST(FleetShards, TheDocumentedJobRunsItsWholeFleetForItsDuration)
{
    auto read = [](const std::string &path) {
        std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/" + path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string job = read("docs/fleet-job.yaml");
    auto option = [&job](const std::string &name) {
        const auto at = job.find(name + " ");
        EXPECT_NE(at, std::string::npos) << name;
        return std::stod(job.substr(at + name.size() + 1));
    };
    const double count = option("--count"), duration = option("--duration");
    const auto file = job.find("--from-file=fleet.yaml=");
    ASSERT_NE(file, std::string::npos);
    const std::string path = job.substr(file + 23, job.find('\n', file) - file - 23);
    scenario::Scenario s;
    scenario::ScenarioError e;
    ASSERT_TRUE(scenario::parseScenario(read(path), s, e, scenarioChecks())) << path;
    ASSERT_FALSE(s.stages.empty());
    double seconds = 0;
    for (const auto &st : s.stages) {
        seconds += st.seconds;
        ASSERT_TRUE(st.target);
        EXPECT_LE(*st.target, count);
    }
    EXPECT_EQ(*s.stages.back().target, count);
    EXPECT_EQ(seconds, duration);
}

// Each of these is refused before anything connects, exit 2, naming the file,
// the line and the key.
TEST(FleetProgram, RefusesBadScenariosEarlyNamingThePlace)
{
    RecordingCenter center;
    const auto dir = std::filesystem::temp_directory_path();
    auto write = [&](const std::string &name, const std::string &text) {
        const std::string path = (dir / ("velkor-refuse-" + std::to_string(::getpid()) + "-" + name)).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };
    std::string manyMessages = "count: 3\nmessages:\n";
    for (int k = 0; k < 1001; ++k)
        manyMessages += "  - {name: m" + std::to_string(k) + ", frame: \"7E\", on: login}\n";
    std::string deep = "count: 3\nmessages: " + std::string(40, '[') + std::string(40, ']') + "\n";
    std::string big = "# " + std::string(1 << 20, 'x') + "\ncount: 3\n";
    const std::string csv = write("devices.csv", "device,zone\n1,north\n2,south\n");
    struct Case
    {
        const char *name;
        std::string yaml;
        std::vector<std::string> extra; // options
        std::string expected;           // after the file's path
    };
    const std::string status = "count: 3\nmessages:\n  - {name: status, frame: \"7E 10\", every: 1s}\n";
    const Case cases[] = {
        {"unknown message in a threshold", status, {"--threshold", "msg.sta.p99 < 300ms"},
         "--threshold: \"msg.sta.p99\" names no message \"sta\""},
        {"duplicate key", "count: 3\ncount: 4\n", {}, ":2: count: given a second time"},
        {"duplicate key in a message",
         "messages:\n  - name: a\n    frame: \"7E\"\n    frame: \"7F\"\n    on: login\n", {},
         ":4: messages[0].frame: given a second time"},
        {"over the size cap", big, {}, ":1: larger than 1 MiB"},
        {"nested too deep", deep, {}, ":2: nested deeper than 16 levels"},
        {"empty file", "# nothing\n", {}, ":1: the file is empty"},
        {"a stage above the count", "count: 5\nstages:\n  - {duration: 1s, target: 9}\n", {},
         ":3: stages[0].target: 9 is more than the 5 terminals"},
        {"{var} without its column",
         "count: 3\nmessages:\n  - {name: a, frame: \"7E {var:zone}\", on: login}\n", {},
         ":3: frame: message \"a\" uses {var:zone}: give the values with --devices"},
        {"more than 1000 messages", manyMessages, {}, ":1003: messages: more than 1000 messages"},
        {"--first with --devices", "count: 2\n", {"--devices", csv},
         "--first: the device numbers come from --devices"},
        // The frame engine's own words, in the command line's language.
        {"a frame that does not parse",
         "count: 3\nmessages:\n  - {name: a, frame: \"7E {cnt:3be}\", on: login}\n", {},
         ":3: messages[0].frame: the frame does not parse: position 9: a counter is 1, 2, 4 or 8 "
         "bytes wide"},
        {"an answer that does not parse",
         "count: 3\nmessages:\n  - name: a\n    frame: \"7E\"\n    on: login\n"
         "    expect: {hex: \"7E 0\", within: 2s}\n", {},
         ":6: messages[0].expect.hex: the match does not parse: position 4: hex digits come in "
         "pairs"},
        {"a framing that does not parse", "count: 3\nframing: {header_length: \"7E [...]\"}\n",
         {},
         ":2: framing.header_length: the framing does not parse: position 5: \"...\" needs a "
         "{len:...} and a \"[\" before it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("case.yaml", c.yaml);
        std::vector<std::string> args = {"--center", "127.0.0.1:" + std::to_string(center.port()),
                                         "--first", std::to_string(kFirst), "--scenario", path,
                                         "--duration", "1"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ExeResult r = runFleetExe(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        const bool placed = c.expected.rfind("--", 0) == 0;
        EXPECT_NE(r.err.find(placed ? c.expected : path + c.expected), std::string::npos) << r.err;
        // The command line speaks English: not a byte of another script.
        EXPECT_TRUE(std::all_of(r.err.begin(), r.err.end(),
                                [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
            << r.err;
        std::filesystem::remove(path);
    }
    settle(100);
    EXPECT_TRUE(center.links().empty());
    std::filesystem::remove(csv);
}
