// What CI reads of a run: JUnit XML (validated against the format's schema
// by libxml2's xmllint and read back), the JSON report on standard output
// with the summary on standard error, and a run ended early once a
// threshold is lost.
#include "FleetRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

using namespace fleettest;

namespace {

struct Dir
{
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("fleet-ci-" + std::to_string(getpid()));
    Dir() { std::filesystem::create_directories(path); }
    ~Dir() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string &name) const { return (path / name).string(); }
};

const std::string kSchema = std::string(VELKOR_SOURCE_DIR) + "/tests/fleet/junit.xsd";

struct Shell
{
    int code = -1;
    std::string out;
};

// A command's exit code and standard output (its errors with it).
Shell shell(const std::string &command)
{
    Shell s;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return s;
    std::array<char, 4096> chunk{};
    std::size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), p)) > 0)
        s.out.append(chunk.data(), n);
    const int status = pclose(p);
    s.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return s;
}

// The file valid against the JUnit schema, by xmllint; its complaint if not.
Shell validate(const std::string &file)
{
    return shell("xmllint --noout --schema '" + kSchema + "' '" + file + "'");
}

std::string xpath(const std::string &file, const std::string &expression)
{
    std::string out = shell("xmllint --xpath \"" + expression + "\" '" + file + "'").out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string at(const LoadCenter &center)
{
    return "127.0.0.1:" + std::to_string(center.port());
}

} // namespace

// A test case per threshold and per message that awaits answers; the missed
// ones and the message whose answers never came fail, with their figures.
TEST(FleetCi, WritesJUnitThatValidatesAndReadsBack)
{
    Dir dir;
    LoadCenter center({});
    center.answer(std::string("\x7E\x40\x41", 3), std::string("\x7E\x01\x01", 3));
    std::ofstream(dir / "s.yaml") << R"(framing: {size: 3}
messages:
  - {name: status, frame: "7E 40 41", every: 50ms, expect: {hex: "7E 01 01", within: 2s}}
  - {name: lost, frame: "7E 40 42", every: 50ms, expect: {hex: "7E 09 09", within: 40ms}}
  - {name: beat, frame: "7E 40 43", every: 50ms}
)";
    const ExeResult r = runFleetExe(
        {"--center", at(center), "--first", "12345600000", "--count", "4", "--rate", "0",
         "--threads", "2", "--duration", "0.6", "--scenario", dir / "s.yaml", "--threshold",
         "drops == 0", "--threshold", "msg.status.sent < 1", "--json", dir / "run.json",
         "--junit", dir / "run.xml"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    const std::string xml = dir / "run.xml";
    const Shell valid = validate(xml);
    EXPECT_EQ(valid.code, 0) << valid.out;

    EXPECT_EQ(xpath(xml, "string(/testsuites/@tests)"), "4"); // 2 thresholds, 2 messages
    EXPECT_EQ(xpath(xml, "string(/testsuites/@failures)"), "2");
    EXPECT_EQ(xpath(xml, "count(//testsuite[@name='velkor-fleet.thresholds']/testcase)"), "2");
    EXPECT_EQ(xpath(xml, "count(//testcase[@name='drops == 0']/failure)"), "0");
    const std::string missed =
        xpath(xml, "string(//testcase[@name='msg.status.sent < 1']/failure/@message)");
    EXPECT_EQ(missed.rfind("measured ", 0), 0u) << missed;
    EXPECT_EQ(xpath(xml, "count(//testcase[@name='status']/failure)"), "0");
    EXPECT_EQ(xpath(xml, "count(//testcase[@name='beat'])"), "0"); // awaits nothing
    const std::string lost = xpath(xml, "string(//testcase[@name='lost']/failure/@message)");
    EXPECT_NE(lost.find(" timed out"), std::string::npos) << lost;
    const std::string figures = xpath(xml, "string(//testcase[@name='status']/system-out)");
    EXPECT_NE(figures.find("answered "), std::string::npos) << figures;
    EXPECT_NE(figures.find("latency p50 "), std::string::npos) << figures;

    // The merge writes its own, judged on the merged fleet.
    const ExeResult m = runFleetExe({"merge", dir / "run.json", "--threshold", "drops == 0",
                                     "--junit", dir / "merged.xml"});
    EXPECT_EQ(m.exitCode, 0) << m.err;
    EXPECT_EQ(validate(dir / "merged.xml").code, 0);
    EXPECT_EQ(xpath(dir / "merged.xml", "string(/testsuites/@failures)"), "1"); // "lost"

    // And its report alone on standard output with --json -.
    const ExeResult out = runFleetExe({"merge", dir / "run.json", "--json", "-"});
    EXPECT_EQ(out.exitCode, 0) << out.err;
    const auto merged = nlohmann::json::parse(out.out, nullptr, false);
    ASSERT_FALSE(merged.is_discarded()) << out.out;
    EXPECT_EQ(merged["shard"], "merged from 1");
    EXPECT_NE(out.err.find("logged in at least once  4"), std::string::npos) << out.err;

    // The schema is not a formality: a case without a name is refused.
    std::ofstream(dir / "bad.xml")
        << "<testsuites><testsuite name=\"x\" tests=\"1\"><testcase/></testsuite></testsuites>";
    EXPECT_NE(validate(dir / "bad.xml").code, 0);
}

// --json - writes the report, and only it, to standard output: it parses
// whole; the summary goes to standard error.
TEST(FleetCi, WritesTheJsonReportToStandardOutputAndTheSummaryToStandardError)
{
    LoadCenter center({});
    const ExeResult r =
        runFleetExe({"--center", at(center), "--first", "12345600000", "--count", "3", "--rate",
                     "1048576", "--threads", "1", "--duration", "0.1", "--seed", "9", "--json", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    EXPECT_EQ(j["terminals"], 3);
    EXPECT_EQ(j["seed"], 9);
    EXPECT_EQ(j["schema"], kReportSchema);
    EXPECT_EQ(j["options"]["--json"], "-");
    EXPECT_EQ(j["options"]["--rate"], "1048576"); // as given, not 1.04858e+06
    EXPECT_EQ(j["options"]["--seed"], "9");
    EXPECT_NE(r.err.find("logged in at least once  3"), std::string::npos) << r.err;
}

// With --abort-on-fail a run ends as soon as a threshold can no longer be
// met (a count past its bound), exit 3, and its report says why; without a
// threshold the option is refused.
TEST(FleetCi, AbortOnFailEndsTheRunOnceAThresholdIsLost)
{
    Dir dir;
    LoadCenter center({});
    center.stopListening(); // every connect fails
    const ExeResult r = runFleetExe(
        {"--center", at(center), "--first", "12345600000", "--count", "2", "--rate", "0",
         "--threads", "1", "--retry", "20", "--duration", "120", "--threshold",
         "failed_connects < 3", "--threshold", "connect.p99 < 5ms", "--abort-on-fail", "--json",
         dir / "run.json"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("--abort-on-fail: threshold failed_connects < 3 can no longer be met"),
              std::string::npos)
        << r.err;
    std::ifstream in(dir / "run.json");
    const auto j = nlohmann::json::parse(in);
    EXPECT_NE(j["aborted"].get<std::string>().find("failed_connects < 3"), std::string::npos);
    EXPECT_EQ(j["options"]["--abort-on-fail"], "on");
    EXPECT_EQ(j["options"]["--threshold"], "failed_connects < 3; connect.p99 < 5ms");

    const ExeResult bare = runFleetExe({"--center", at(center), "--first", "12345600000",
                                        "--count", "2", "--abort-on-fail"});
    EXPECT_EQ(bare.exitCode, 2);
    EXPECT_NE(bare.err.find("--abort-on-fail: needs a --threshold"), std::string::npos) << bare.err;
}

// Stages that start no terminal test nothing: the run does not pass (exit
// 1, said), where it once exited 0; one terminal started and logged in passes.
TEST(FleetCi, StagesThatStartNoTerminalDoNotPass)
{
    Dir dir;
    LoadCenter center({});
    std::ofstream(dir / "none.yaml") << "stages: [{duration: 200ms, target: 0}]\n";
    std::ofstream(dir / "one.yaml") << "stages: [{duration: 200ms, target: 1}]\n";
    for (const auto &[file, code] : {std::pair{"none.yaml", 1}, std::pair{"one.yaml", 0}}) {
        SCOPED_TRACE(file);
        const ExeResult r =
            runFleetExe({"--center", at(center), "--first", "12345600000", "--count", "2",
                         "--rate", "0", "--threads", "1", "--scenario", dir / file});
        EXPECT_EQ(r.exitCode, code) << r.err;
        EXPECT_EQ(r.err.find("the stages started no terminal") != std::string::npos, code == 1)
            << r.err;
    }
}
