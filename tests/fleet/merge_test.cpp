// merge takes only the whole of one run: every shard index of one split,
// each once, of one run, with device ranges apart. Anything else is refused
// (exit 2, naming the files) unless --allow-partial, and then said.
#include "FleetRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

using namespace fleettest;

namespace {

struct Dir
{
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("fleet-shardset-" + std::to_string(getpid()));
    Dir() { std::filesystem::create_directories(path); }
    ~Dir() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string &name) const { return (path / name).string(); }
};

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A real shard through the program: --count terminals over --shard I/N.
void runShard(const LoadCenter &center, const std::string &count, const std::string &shard,
              const std::string &json)
{
    const ExeResult r = runFleetExe({"--center", "127.0.0.1:" + std::to_string(center.port()),
                                     "--first", "12345600000", "--count", count, "--shard", shard,
                                     "--rate", "0", "--threads", "2", "--duration", "0.1",
                                     "--seed", "5", "--json", json});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

} // namespace

TEST(FleetMerge, RefusesShardsThatDoNotAddUpAndMergesThemWhenAllowed)
{
    Dir dir;
    LoadCenter center({});
    const std::string s0 = dir / "shard-0.json", s1 = dir / "shard-1.json",
                      s2 = dir / "shard-2.json", other = dir / "other-0.json",
                      wider = dir / "wider-1.json";
    runShard(center, "30", "0/3", s0);
    runShard(center, "30", "1/3", s1);
    runShard(center, "30", "2/3", s2);
    runShard(center, "20", "0/2", other);  // another run, split in two
    runShard(center, "45", "1/3", wider);  // another run, split in three

    struct Case
    {
        const char *name;
        std::vector<std::string> files;
        std::vector<std::string> says; // each on stderr; none: merged
    };
    const Case cases[] = {
        {"the whole run", {s0, s1, s2}, {}},
        {"in any order", {s2, s0, s1}, {}},
        {"a shard lost", {s0, s2}, {"shard 1/3 is missing"}},
        {"another run's shard of another split",
         {s0, s1, s2, other},
         {"shards of different splits: ", other + " is 0/2"}},
        {"another run's shard in place of one",
         {s0, wider, s2},
         {wider + " is of another run (run ",
          wider + " (12345600015..12345600029) and " + s2 + " (12345600020..12345600029) have "
                  "device numbers in common"}},
        {"a shard twice", {s0, s1, s2, s1}, {s1 + " and " + s1 + " are each shard 1/3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"merge"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        args.insert(args.end(), {"--json", dir / "merged.json"});
        std::filesystem::remove(dir / "merged.json");
        const ExeResult refused = runFleetExe(args);
        if (c.says.empty()) {
            EXPECT_EQ(refused.exitCode, 0) << refused.err;
            EXPECT_TRUE(refused.err.empty()) << refused.err;
            const auto j = nlohmann::json::parse(slurp(dir / "merged.json"));
            EXPECT_EQ(j["terminals"], 30);
            EXPECT_FALSE(j.contains("partial"));
            continue;
        }
        EXPECT_EQ(refused.exitCode, 2) << refused.err;
        for (const std::string &s : c.says)
            EXPECT_NE(refused.err.find(s), std::string::npos) << s << "\n" << refused.err;
        EXPECT_NE(refused.err.find("--allow-partial merges them anyway"), std::string::npos);
        EXPECT_TRUE(refused.out.empty()) << refused.out;
        EXPECT_FALSE(std::filesystem::exists(dir / "merged.json"));

        // Allowed: merged, and the result says what does not add up.
        args.push_back("--allow-partial");
        const ExeResult allowed = runFleetExe(args);
        EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
        EXPECT_NE(allowed.err.find("; merged anyway (--allow-partial)"), std::string::npos)
            << allowed.err;
        for (const std::string &s : c.says) {
            EXPECT_NE(allowed.err.find(s), std::string::npos) << allowed.err;
            EXPECT_NE(allowed.out.find(s), std::string::npos) << allowed.out;
        }
        EXPECT_NE(allowed.out.find("PARTIAL"), std::string::npos) << allowed.out;
        const auto j = nlohmann::json::parse(slurp(dir / "merged.json"));
        ASSERT_TRUE(j.contains("partial"));
        std::string partial;
        for (const auto &p : j["partial"])
            partial += p.get<std::string>() + "\n";
        for (const std::string &s : c.says)
            EXPECT_NE(partial.find(s), std::string::npos) << partial;
    }
}

// The report says its schema; merge reads the one before (no "schema", no
// run id), saying that it cannot check which run such a report is of, and
// refuses one newer than it knows.
TEST(FleetMerge, ReadsTheSchemaBeforeAndRefusesANewerOne)
{
    Dir dir;
    Report a;
    a.terminals = a.loggedInOnce = a.logins = 2;
    a.first = kFirst;
    a.last = kFirst + 1;
    a.shard = "0/2";
    a.runId = "run-a";
    Report b = a;
    b.shard = "1/2";
    b.first = kFirst + 2;
    b.last = kFirst + 3;
    auto j = nlohmann::json::parse(toJson(a));
    EXPECT_EQ(j["schema"], kReportSchema);
    EXPECT_EQ(j["run_id"], "run-a");
    std::ofstream(dir / "a.json") << toJson(a);
    j = nlohmann::json::parse(toJson(b));
    j.erase("schema");
    j.erase("run_id");
    j.erase("seed");
    std::ofstream(dir / "b.json") << j.dump(2);
    ExeResult r = runFleetExe({"merge", dir / "a.json", dir / "b.json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: " + (dir / "b.json") +
                         " names no run (a report of schema 1): which run it is of is not checked"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("logins                   4"), std::string::npos) << r.out;

    j["schema"] = kReportSchema + 1;
    std::ofstream(dir / "b.json") << j.dump(2);
    r = runFleetExe({"merge", dir / "a.json", dir / "b.json"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("b.json is not a fleet report (schema 3 is newer than this program "
                         "reads (2))"),
              std::string::npos)
        << r.err;
}

// A second's messages are a list by name, as the report's own are; a report
// of schema 1 has them as an object by name, and reads the same.
TEST(FleetMerge, ReadsASeriesOfEitherSchema)
{
    Report r;
    r.terminals = r.loggedInOnce = 1;
    r.first = r.last = kFirst;
    SeriesSample s;
    s.t = 1000;
    MessageSample m;
    m.name = "status";
    m.sent = 3;
    m.answered = 2;
    m.late = 1;
    m.latency = {{Histogram::bucketOf(20000), 2}};
    s.messages = {m};
    m.name = "beat";
    m.answered = m.late = 0;
    m.latency.clear();
    s.messages.push_back(m);
    r.series = {s};

    auto j = nlohmann::json::parse(toJson(r));
    ASSERT_TRUE(j["series"][0]["messages"].is_array());
    EXPECT_EQ(j["series"][0]["messages"][0]["name"], "status");
    EXPECT_EQ(j["series"][0]["messages"][1]["name"], "beat");
    std::string why;
    const auto now = reportFromJson(j.dump(), &why);
    ASSERT_TRUE(now) << why;
    EXPECT_EQ(now->series, r.series);

    // As schema 1 wrote it.
    nlohmann::json byName = nlohmann::json::object();
    for (auto item : j["series"][0]["messages"]) {
        const std::string name = item["name"];
        item.erase("name");
        byName[name] = item;
    }
    j["series"][0]["messages"] = byName;
    j.erase("schema");
    const auto before = reportFromJson(j.dump(), &why);
    ASSERT_TRUE(before) << why;
    ASSERT_EQ(before->series.size(), 1u);
    ASSERT_EQ(before->series[0].messages.size(), 2u);
    for (const MessageSample &want : r.series[0].messages) {
        const auto got = std::find_if(before->series[0].messages.begin(),
                                      before->series[0].messages.end(),
                                      [&](const MessageSample &x) { return x.name == want.name; });
        ASSERT_NE(got, before->series[0].messages.end()) << want.name;
        EXPECT_EQ(*got, want);
    }
}
