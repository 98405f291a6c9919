#include "FleetRun.h"
#include "Report.h"
#include "Threshold.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

using namespace fleet;

using namespace fleettest;
using nlohmann::json;

namespace {

std::string slurp(const std::filesystem::path &path)
{
    std::stringstream s;
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
}

// A scratch folder of this test process, gone at the end of the test.
struct ScratchDir
{
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("fleet-thresholds-" + std::to_string(getpid()));
    ScratchDir() { std::filesystem::create_directories(path); }
    ~ScratchDir() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string &name) const { return (path / name).string(); }
};

// Connects of 1.004, 2.008 and 5 ms, replies of 0.402 and 8 ms (each the value
// its histogram bucket reports, or the maximum), no first byte; 3 of 4 logged in.
Report sampleReport()
{
    Report r;
    r.terminals = 4;
    r.loggedInOnce = 3;
    r.drops = 7;
    r.reconnects = 6;
    r.failedConnects = 2;
    for (const std::uint64_t us : {1004, 2008, 5000})
        r.connect.record(us);
    for (const std::uint64_t us : {402, 8000})
        r.reply.record(us);
    return r;
}

} // namespace

// What a user types is read as metric, operator, value and unit, spaces or not.
TEST(FleetThreshold, ReadsMetricOperatorValueAndUnit)
{
    struct Case
    {
        const char *text;
        const char *normalised;
        const char *metric;
        Threshold::Op op;
        double value;
        const char *unit;
    };
    using Op = Threshold::Op;
    const Case cases[] = {
        {"connect.p99 < 5ms", "connect.p99 < 5ms", "connect.p99", Op::Less, 5, "ms"},
        {"connect.p50<=0.25ms", "connect.p50 <= 0.25ms", "connect.p50", Op::LessOrEqual, 0.25,
         "ms"},
        {"  first_byte.max  >  1500 ms ", "first_byte.max > 1500ms", "first_byte.max", Op::Greater,
         1500, "ms"},
        {"reply.p95 >= 1e3ms", "reply.p95 >= 1e3ms", "reply.p95", Op::GreaterOrEqual, 1000, "ms"},
        {"logged_in >= 99.5%", "logged_in >= 99.5%", "logged_in", Op::GreaterOrEqual, 99.5, "%"},
        {"logged_in==100 %", "logged_in == 100%", "logged_in", Op::Equal, 100, "%"},
        {"drops == 0", "drops == 0", "drops", Op::Equal, 0, ""},
        {"reconnects<10", "reconnects < 10", "reconnects", Op::Less, 10, ""},
        {"failed_connects <= 3", "failed_connects <= 3", "failed_connects", Op::LessOrEqual, 3, ""},
    };
    for (const Case &kase : cases) {
        SCOPED_TRACE(kase.text);
        std::string why;
        const auto t = Threshold::parse(kase.text, &why);
        ASSERT_TRUE(t) << why;
        EXPECT_EQ(t->text(), kase.normalised);
        EXPECT_EQ(t->metric(), kase.metric);
        EXPECT_EQ(t->op(), kase.op);
        EXPECT_EQ(t->value(), kase.value);
        EXPECT_EQ(t->unit(), kase.unit);
    }
}

// A malformed gate is refused with a reason that says what is wrong.
TEST(FleetThreshold, RefusesMalformedGatesWithAReason)
{
    const std::pair<const char *, const char *> cases[] = {
        {"", "expected METRIC OP VALUE"},
        {"connect.p99", "expected an operator"},
        {"connect.p99 = 5ms", "expected an operator"},
        {"connect.p99 =< 5ms", "expected an operator"},
        {"connect.p99 <", "expected a number"},
        {"connect.p99 < ms", "expected a number"},
        {"connect.p99 < -5ms", "expected a number of 0 or more"},
        {"connect.p99 < inf ms", "expected a number"},
        {"connect.p99 < nan ms", "expected a number"},
        {"connect.p99 < 1e999ms", "is not a number"},
        {"connect.p99 < 5", "give it in ms"},
        {"connect.p99 < 5s", "give it in ms"},
        {"connect.p99 < 5ms;rm", "give it in ms"},
        {"connect.p90 < 5ms", "unknown metric \"connect.p90\""},
        {"Connect.p99 < 5ms", "unknown metric \"Connect.p99\""},
        {"latency < 5ms", "unknown metric \"latency\""},
        {"logged_in > 99", "give it in %"},
        {"logged_in > 101%", "more than 100%"},
        {"drops < 5ms", "is a count"},
        {"drops < 5%", "is a count"},
        {"drops < 5 5", "is a count"},
    };
    for (const auto &[text, reason] : cases) {
        SCOPED_TRACE(text);
        std::string why;
        EXPECT_FALSE(Threshold::parse(text, &why));
        EXPECT_NE(why.find(reason), std::string::npos) << why;
    }
}

// A gate read from a file or a YAML block keeps its line feed; blanks of any
// kind around it and between its parts are no part of it.
TEST(FleetThreshold, IgnoresBlanksAroundAGate)
{
    const std::pair<const char *, const char *> cases[] = {
        {"drops == 0\n", "drops == 0"},
        {"connect.p99 < 5ms\r\n", "connect.p99 < 5ms"},
        {"\n\tlogged_in == 100%\n\n", "logged_in == 100%"},
        {"reply.p50\t<\v1 ms \f\n", "reply.p50 < 1ms"},
        {"reconnects\n<=\n3\n", "reconnects <= 3"},
    };
    for (const auto &[text, normalised] : cases) {
        SCOPED_TRACE(printable(text));
        std::string why;
        const auto t = Threshold::parse(text, &why);
        ASSERT_TRUE(t) << why;
        EXPECT_EQ(t->text(), normalised);
    }
}

// A metric name that is not one of ours is named as unknown, however it is
// spelled; the reason is one line whatever the text holds.
TEST(FleetThreshold, NamesAnUnknownMetric)
{
    const std::pair<const char *, const char *> cases[] = {
        {"Connect.P99 < 5ms", "unknown metric \"Connect.P99\""},
        {"CONNECT.p99<5ms", "unknown metric \"CONNECT.p99\""},
        {"connect-p99 < 5ms", "unknown metric \"connect-p99\""},
        {"connect.p99x<5ms", "unknown metric \"connect.p99x\""},
        {"logged in == 100%", "unknown metric \"logged\""},
        {"drops\x01 == 0", "unknown metric \"drops\\x01\""},
    };
    for (const auto &[text, reason] : cases) {
        SCOPED_TRACE(printable(text));
        std::string why;
        EXPECT_FALSE(Threshold::parse(text, &why));
        EXPECT_NE(why.find(reason), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    }
    std::string why;
    Threshold::parse("Connect.P99 < 5ms", &why);
    EXPECT_NE(why.find("lower case: \"connect.p99\""), std::string::npos) << why;
}

// A gate that no run could ever meet is refused rather than missed at the
// end of the run: a share beyond 0-100 %, a figure below 0, a count that is
// not whole. Those at the very bounds can be met and are kept.
TEST(FleetThreshold, RefusesGatesThatCanNeverPass)
{
    const std::pair<const char *, const char *> refused[] = {
        {"logged_in > 100%", "can never pass"},
        {"logged_in >= 100.5%", "more than 100%"},
        {"logged_in == 101%", "more than 100%"},
        {"logged_in < 0%", "can never pass"},
        {"connect.p99 < 0ms", "can never pass"},
        {"reply.max < 0ms", "can never pass"},
        {"first_byte.p50 < -1ms", "0 or more"},
        {"drops < 0", "can never pass"},
        {"reconnects < 0", "can never pass"},
        {"failed_connects < -3", "0 or more"},
        {"drops == 0.5", "a whole number"},
        {"drops < 2.5", "a whole number"},
    };
    for (const auto &[text, reason] : refused) {
        SCOPED_TRACE(text);
        std::string why;
        EXPECT_FALSE(Threshold::parse(text, &why));
        EXPECT_NE(why.find(reason), std::string::npos) << why;
    }
    for (const char *text : {"logged_in >= 100%", "logged_in == 100%", "logged_in > 99.9%",
                             "logged_in <= 0%", "logged_in == 0%", "logged_in < 0.1%",
                             "connect.p99 <= 0ms", "connect.p99 < 0.001ms", "drops <= 0",
                             "drops == 0", "drops < 1", "drops < 1e2", "reply.max > 0ms"}) {
        std::string why;
        EXPECT_TRUE(Threshold::parse(text, &why)) << text << ": " << why;
    }
}

// Each metric reads its figure of the report in the gate's unit; a latency
// without samples has no figure and is missed; the operators compare as written.
TEST(FleetThreshold, MeasuresItsFigureAndComparesIt)
{
    const Report r = sampleReport();
    struct Case
    {
        const char *text;
        std::optional<double> measured;
        bool pass;
    };
    const Case cases[] = {
        {"connect.p50 == 2.008ms", 2.008, true},
        {"connect.p99 < 5ms", 5.0, false},
        {"connect.p99 <= 5ms", 5.0, true},
        {"connect.p95 > 5ms", 5.0, false},
        {"connect.p95 >= 5ms", 5.0, true},
        {"connect.max < 4.999ms", 5.0, false},
        {"reply.p50 < 0.5ms", 0.402, true},
        {"reply.max >= 8ms", 8.0, true},
        {"first_byte.p99 < 1000000ms", std::nullopt, false},
        {"logged_in >= 75%", 75.0, true},
        {"logged_in > 75%", 75.0, false},
        {"drops == 7", 7.0, true},
        {"drops < 7", 7.0, false},
        {"reconnects <= 6", 6.0, true},
        {"failed_connects > 2", 2.0, false},
    };
    std::vector<Threshold> gates;
    for (const Case &kase : cases) {
        std::string why;
        const auto t = Threshold::parse(kase.text, &why);
        ASSERT_TRUE(t) << kase.text << ": " << why;
        gates.push_back(*t);
    }
    const auto verdicts = judge(gates, r);
    ASSERT_EQ(verdicts.size(), std::size(cases));
    for (std::size_t k = 0; k < verdicts.size(); ++k) {
        SCOPED_TRACE(cases[k].text);
        EXPECT_EQ(verdicts[k].text, cases[k].text);
        EXPECT_EQ(verdicts[k].measured, cases[k].measured);
        EXPECT_EQ(verdicts[k].pass, cases[k].pass);
    }
    EXPECT_FALSE(everyThresholdMet(verdicts));
    EXPECT_TRUE(everyThresholdMet({}));

    Report none;
    EXPECT_FALSE(Threshold::parse("logged_in >= 0%", nullptr)->measure(none));
}

// A share just under a bound is never printed as the bound itself.
TEST(FleetThreshold, PrintsAShareWithoutRoundingItUp)
{
    Report r;
    r.terminals = 100000;
    r.loggedInOnce = 99999;
    const auto v = judge({*Threshold::parse("logged_in == 100%", nullptr)}, r);
    EXPECT_FALSE(v[0].pass);
    EXPECT_EQ(measuredText(v[0]), "99.999 %");
    r.loggedInOnce = r.terminals;
    EXPECT_EQ(measuredText(judge({*Threshold::parse("logged_in == 100%", nullptr)}, r)[0]),
              "100 %");
    // Shares whose decimals a double cannot hold exactly read as they are.
    for (std::uint64_t n = 1; n <= 2000; ++n) {
        r.terminals = 2000;
        r.loggedInOnce = n;
        const double share = 100.0 * static_cast<double>(n) / 2000.0; // multiples of 0.05
        char expected[32];
        std::snprintf(expected, sizeof expected, "%.2f", share);
        std::string text = expected;
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
        EXPECT_EQ(measuredText(judge({*Threshold::parse("logged_in >= 0%", nullptr)}, r)[0]),
                  text + " %")
            << n;
    }
}

// The verdicts go into the JSON report in the agreed shape and come back from
// it; a "thresholds" entry of another shape makes the file not a report.
TEST(FleetThreshold, WritesAndReadsTheVerdictsInTheReport)
{
    Report r = sampleReport();
    r.thresholds = judge({*Threshold::parse("connect.p99 < 5ms", nullptr),
                          *Threshold::parse("first_byte.p50 < 9ms", nullptr),
                          *Threshold::parse("logged_in >= 75%", nullptr)},
                         r);
    const json j = json::parse(toJson(r));
    ASSERT_TRUE(j["thresholds"].is_array());
    ASSERT_EQ(j["thresholds"].size(), 3u);
    const json &first = j["thresholds"][0];
    EXPECT_EQ(first["text"], "connect.p99 < 5ms");
    EXPECT_EQ(first["metric"], "connect.p99");
    EXPECT_EQ(first["op"], "<");
    EXPECT_EQ(first["value"], 5);
    EXPECT_EQ(first["unit"], "ms");
    EXPECT_EQ(first["measured"], 5);
    EXPECT_EQ(first["pass"], false);
    EXPECT_TRUE(j["thresholds"][1]["measured"].is_null());
    EXPECT_EQ(j["thresholds"][2]["unit"], "%");
    EXPECT_EQ(j["thresholds"][2]["pass"], true);

    std::string why;
    const auto back = reportFromJson(toJson(r), &why);
    ASSERT_TRUE(back) << why;
    ASSERT_EQ(back->thresholds.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(back->thresholds[k].text, r.thresholds[k].text);
        EXPECT_EQ(back->thresholds[k].measured, r.thresholds[k].measured);
        EXPECT_EQ(back->thresholds[k].pass, r.thresholds[k].pass);
    }
    EXPECT_EQ(toJson(*back), toJson(r));

    for (const char *bad : {R"({"text": "x"})", R"([{"text": 1}])", R"([3])"}) {
        json broken = j;
        broken["thresholds"] = json::parse(bad);
        EXPECT_FALSE(reportFromJson(broken.dump(), &why)) << bad;
        EXPECT_NE(why.find("thresholds"), std::string::npos) << why;
    }
    json older = j; // reports written before there were thresholds
    older.erase("thresholds");
    const auto read = reportFromJson(older.dump(), &why);
    ASSERT_TRUE(read) << why;
    EXPECT_TRUE(read->thresholds.empty());
}

// A run gates on its thresholds: all met exits 0 and prints each with its
// figure; one missed exits 3 and names it; a missed one wins over exit code 1,
// and met ones leave 1 its meaning.
TEST(FleetProgram, ExitsByItsThresholds)
{
    ScratchDir dir;
    LoadCenter center({.first = kFirst, .count = 10});
    const std::string at = "127.0.0.1:" + std::to_string(center.port());
    const std::vector<std::string> base = {"--center",   at,    "--first", "12345600000",
                                           "--count",    "10",  "--rate",  "0",
                                           "--threads",  "2",   "--retry", "50",
                                           "--duration", "0.3", "--json",  dir / "run.json"};
    auto with = [&base](std::vector<std::string> gates) {
        std::vector<std::string> args = base;
        for (const auto &g : gates)
            args.insert(args.end(), {"--threshold", g});
        return args;
    };

    ExeResult r = runFleetExe(with({"logged_in == 100%", "drops == 0", "connect.p99 < 60000ms"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("logged_in == 100%"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("100 %  pass"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("MISSED"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("threshold missed"), std::string::npos) << r.err;
    json j = json::parse(slurp(dir / "run.json"));
    ASSERT_EQ(j["thresholds"].size(), 3u);
    for (const auto &v : j["thresholds"])
        EXPECT_TRUE(v["pass"].get<bool>()) << v.dump();
    EXPECT_EQ(j["thresholds"][1]["measured"], 0);

    r = runFleetExe(with({"drops == 0", "reconnects >= 1"}));
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("threshold missed: reconnects >= 1 (measured 0)"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("threshold missed: drops"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("MISSED"), std::string::npos) << r.out;
    j = json::parse(slurp(dir / "run.json"));
    ASSERT_EQ(j["thresholds"].size(), 2u);
    EXPECT_TRUE(j["thresholds"][0]["pass"].get<bool>());
    EXPECT_FALSE(j["thresholds"][1]["pass"].get<bool>());

    center.stopListening();
    r = runFleetExe(with({"failed_connects == 0"}));
    EXPECT_EQ(r.exitCode, 3) << r.err;
    r = runFleetExe(with({"drops == 0"}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    r = runFleetExe(with({"logged_in >= 0%", "connect.max < 60000ms"})); // no connect: no sample
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("connect.max < 60000ms (measured no samples)"), std::string::npos)
        << r.err;
}

// A malformed threshold exits 2 naming it, before anything connects, on a run
// and on a merge.
TEST(FleetProgram, RefusesAMalformedThresholdBeforeConnecting)
{
    LoadCenter center({.first = kFirst, .count = 5});
    const std::string at = "127.0.0.1:" + std::to_string(center.port());
    const std::vector<std::string> run = {"--center", at, "--first", "12345600000", "--count", "5"};
    for (const char *gate : {"connect.p99 < 5", "drops === 0", "latency.p99 < 5ms"}) {
        SCOPED_TRACE(gate);
        auto args = run;
        args.insert(args.end(), {"--threshold", "drops == 0", "--threshold", gate});
        const ExeResult r = runFleetExe(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(std::string("--threshold \"") + gate + "\""), std::string::npos)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;

        const ExeResult m = runFleetExe({"merge", "/nonexistent/a.json", "--threshold", gate});
        EXPECT_EQ(m.exitCode, 2);
        EXPECT_NE(m.err.find(std::string("--threshold \"") + gate + "\""), std::string::npos)
            << m.err;
    }
    settle(50);
    EXPECT_EQ(center.stats().connections, 0u);
}

// A merge refuses a gate on a message none of its shards had, before it
// judges, prints or writes anything, naming the messages there are.
TEST(FleetProgram, MergeRefusesAThresholdOnAnUnknownMessage)
{
    ScratchDir dir;
    Report r;
    r.terminals = r.loggedInOnce = 2;
    r.last = 1;
    MessageResult status;
    status.name = "status";
    status.sent = status.answered = 4;
    for (int k = 0; k < 4; ++k)
        status.latency.record(20000); // 20 ms
    r.messages.push_back(status);
    r.shard = "0/2";
    std::ofstream(dir / "a.json") << toJson(r);
    r.shard = "1/2"; // the next shard
    r.first = 2;
    r.last = 3;
    std::ofstream(dir / "b.json") << toJson(r);
    const auto merged = dir / "merged.json";
    const ExeResult e =
        runFleetExe({"merge", dir / "a.json", dir / "b.json", "--json", merged, "--threshold",
                     "msg.status.p99 < 300ms", "--threshold", "msg.sta.p99 < 300ms"});
    EXPECT_EQ(e.exitCode, 2) << e.err;
    EXPECT_NE(e.err.find("velkor-fleet merge: --threshold: \"msg.sta.p99\" names no message "
                         "\"sta\" (the messages are: status)"),
              std::string::npos)
        << e.err;
    EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << e.err;
    EXPECT_TRUE(e.out.empty()) << e.out; // no summary: nothing was judged
    EXPECT_FALSE(std::filesystem::exists(merged));

    // The same merge with the message spelt right is judged as usual.
    const ExeResult ok = runFleetExe({"merge", dir / "a.json", dir / "b.json", "--json", merged,
                                      "--threshold", "msg.status.p99 < 300ms"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_TRUE(std::filesystem::exists(merged));
}

// Gates as a file or a YAML block gives them: with their line feed they are
// judged as usual; an unknown metric or a gate that can never pass exits 2
// before anything connects, with a one-line message that names it.
TEST(FleetProgram, TakesGatesWithTheirLineFeedAndRefusesImpossibleOnes)
{
    ScratchDir dir;
    Report r;
    r.terminals = r.loggedInOnce = 2;
    r.last = 1;
    std::ofstream(dir / "a.json") << toJson(r);
    ExeResult e = runFleetExe({"merge", dir / "a.json", "--json", dir / "m.json", "--threshold",
                               "drops == 0\n", "--threshold", "logged_in == 100%\r\n"});
    EXPECT_EQ(e.exitCode, 0) << e.err;
    const json j = json::parse(slurp(dir / "m.json"));
    ASSERT_EQ(j["thresholds"].size(), 2u);
    EXPECT_EQ(j["thresholds"][0]["text"], "drops == 0");
    EXPECT_EQ(j["thresholds"][1]["text"], "logged_in == 100%");

    LoadCenter center({.first = kFirst, .count = 5});
    const std::string at = "127.0.0.1:" + std::to_string(center.port());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Connect.P99 < 5ms\n", "--threshold \"Connect.P99 < 5ms\\n\": unknown metric "
                                 "\"Connect.P99\""},
        {"logged_in > 100%", "--threshold \"logged_in > 100%\": \"logged_in > 100%\" can never "
                             "pass"},
        {"drops < 0\n", "--threshold \"drops < 0\\n\": \"drops < 0\" can never pass"},
        {"drops == x\ny", "--threshold \"drops == x\\ny\": expected a number"},
    };
    for (const auto &[gate, message] : cases) {
        SCOPED_TRACE(printable(gate));
        e = runFleetExe({"--center", at, "--first", "12345600000", "--count", "5", "--threshold",
                         gate});
        EXPECT_EQ(e.exitCode, 2);
        EXPECT_NE(e.err.find(message), std::string::npos) << e.err;
        EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << e.err;
        e = runFleetExe({"merge", dir / "a.json", "--threshold", gate});
        EXPECT_EQ(e.exitCode, 2);
        EXPECT_NE(e.err.find(message), std::string::npos) << e.err;
    }
    settle(50);
    EXPECT_EQ(center.stats().connections, 0u);
}

// On a merge the thresholds are judged on the whole fleet, not on a shard;
// the verdicts a shard carries are its own and are not carried over.
TEST(FleetProgram, JudgesThresholdsOnTheMergedFleet)
{
    ScratchDir dir;
    Report a, b;
    a.terminals = a.loggedInOnce = 3;
    b.terminals = 3;
    b.loggedInOnce = 2;
    a.last = 2;
    b.first = 3;
    b.last = 5;
    a.drops = 2;
    b.drops = 3;
    for (int k = 0; k < 99; ++k)
        a.connect.record(1000); // 1 ms
    b.connect.record(9000);     // one slow connect: the merged p99 is 1 ms, the max 9 ms
    b.thresholds = judge({*Threshold::parse("drops == 0", nullptr)}, b); // the shard's own miss
    a.shard = "0/2";
    b.shard = "1/2";
    std::ofstream(dir / "a.json") << toJson(a);
    std::ofstream(dir / "b.json") << toJson(b);
    const std::vector<std::string> inputs = {"merge", dir / "a.json", dir / "b.json", "--json",
                                             dir / "merged.json"};
    auto with = [&inputs](std::vector<std::string> gates) {
        std::vector<std::string> args = inputs;
        for (const auto &g : gates)
            args.insert(args.end(), {"--threshold", g});
        return args;
    };

    ExeResult r = runFleetExe(with({"drops == 5", "connect.p95 <= 1.01ms", "connect.max >= 9ms",
                                    "logged_in > 83.333%", "logged_in < 83.334%"}));
    EXPECT_EQ(r.exitCode, 1) << r.err; // every gate met; one terminal never logged in
    json j = json::parse(slurp(dir / "merged.json"));
    ASSERT_EQ(j["thresholds"].size(), 5u);
    for (const auto &v : j["thresholds"])
        EXPECT_TRUE(v["pass"].get<bool>()) << v.dump();
    EXPECT_NE(r.out.find("83.333 %  pass"), std::string::npos) << r.out;

    r = runFleetExe(with({"drops < 5", "connect.p99 < 2ms"}));
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("threshold missed: drops < 5 (measured 5)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("connect.p99"), std::string::npos) << r.err;

    r = runFleetExe(inputs);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    j = json::parse(slurp(dir / "merged.json"));
    EXPECT_TRUE(j["thresholds"].empty()) << j["thresholds"].dump();
}
