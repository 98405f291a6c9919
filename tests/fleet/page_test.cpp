#include "FleetRun.h"
#include "HtmlReport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

using namespace fleet;

using namespace fleettest;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

int occurrences(const std::string &text, const std::string &what)
{
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A folder of its own for each test, removed at the end.
struct Scratch
{
    fs::path dir = fs::temp_directory_path() /
                   ("fleet-page-" + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Scratch()
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Scratch() { fs::remove_all(dir); }
};

// The page as headless Chromium has it once loaded and its scripts have run:
// a browser that is never allowed to reach anything but the file.
std::string domOf(const fs::path &page, const fs::path &scratch)
{
    const fs::path profile = scratch / "chromium-profile";
    const fs::path out = scratch / "dom.html";
    fs::create_directories(profile);
    const std::string command =
        "chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
        "--disable-background-networking --disable-component-update --disable-sync "
        "--user-data-dir='" +
        profile.string() + "' --window-size=1400,2000 --dump-dom 'file://" + page.string() +
        "' > '" + out.string() + "' 2> /dev/null";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "chromium failed (scripts/install-deps.sh installs it): " << command;
    return slurp(out);
}

std::string attribute(const std::string &dom, const std::string &element, const std::string &name)
{
    const std::regex pattern("<" + element + "[^>]*\\s" + name + "=\"([^\"]*)\"");
    std::smatch m;
    return std::regex_search(dom, m, pattern) ? m[1].str() : std::string();
}

// A drawn page: every chart drawn, no script error reported.
void expectDrawn(const std::string &dom)
{
    EXPECT_EQ(attribute(dom, "body", "data-drawn"), "7 charts");
    EXPECT_EQ(attribute(dom, "body", "data-errors"), "");
    EXPECT_NE(dom.find("<ul id=\"errors\"></ul>"), std::string::npos);
    EXPECT_EQ(occurrences(dom, "<canvas"), 7);
}

// The value of attribute `name` in the element's opening tag that starts
// `html`, unescaped; empty when it has none.
std::string attributeOf(const std::string &html, const std::string &name)
{
    const std::string tag = html.substr(0, html.find('>'));
    std::smatch m;
    if (!std::regex_search(tag, m, std::regex("\\s" + name + "=\"([^\"]*)\"")))
        return {};
    std::string value = m[1].str();
    for (const auto &[from, to] : std::vector<std::pair<std::string, std::string>>{
             {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", " "}, {"&amp;", "&"}}) {
        for (auto at = value.find(from); at != std::string::npos; at = value.find(from, at + 1))
            value.replace(at, from.size(), to);
    }
    return value;
}

// Each chart's box in the drawn page: its title, and its markup from its
// opening tag to the next box or heading.
std::map<std::string, std::string> chartBoxes(const std::string &dom)
{
    std::map<std::string, std::string> boxes;
    const std::string open = "<div class=\"chart\"";
    for (auto at = dom.find(open); at != std::string::npos;) {
        const auto next = dom.find(open, at + 1);
        const auto end = std::min(next, dom.find("<h2>", at));
        const std::string box = dom.substr(at, end == std::string::npos ? end : end - at);
        const auto h3 = box.find("<h3>");
        boxes[box.substr(h3 + 4, box.find("</h3>") - h3 - 4)] = box;
        at = next;
    }
    return boxes;
}

// The legend entries of a piece of the page: each swatch's dash pattern and
// the name beside it.
std::vector<std::pair<std::string, std::string>> swatches(const std::string &html)
{
    std::vector<std::pair<std::string, std::string>> out;
    const std::regex entry("<svg class=\"swatch\" data-dash=\"([^\"]*)\"[^>]*>.*?</svg>([^<]*)<");
    for (std::sregex_iterator it(html.begin(), html.end(), entry), end; it != end; ++it)
        out.emplace_back((*it)[1].str(), (*it)[2].str());
    return out;
}

} // namespace

// Two runs overlaid, as a reader sees them: the legend says which line is
// which run (each entry's swatch has its run's dash pattern, and the runs are
// named beside theirs above the charts); the marks of each run's ramp end and
// run end are labelled above the plot, clear of the data, the axes and one
// another; bytes out, a fiftieth of bytes in, has an axis of its own; a
// histogram with no samples says so.
TEST(FleetPage, OverlaidRunsAreToldApartAndMarked)
{
    Scratch scratch;
    auto report = [](double startedAt, double ramp, int seconds, bool replies) {
        Report r;
        r.terminals = r.loggedInOnce = 100;
        r.startedAt = startedAt;
        r.rampSeconds = ramp;
        const auto t0 = static_cast<std::int64_t>(startedAt);
        for (int i = 0; i < seconds; ++i) {
            SeriesSample s;
            s.t = t0 + i;
            s.loggedIn = i + 1 < seconds ? std::min(100, 40 * (i + 1)) : 0;
            s.logins = i < 3 ? 40 : 0;
            s.bytesIn = 5000 * s.loggedIn;
            s.bytesOut = 100 * s.loggedIn;
            r.bytesIn += s.bytesIn;
            r.bytesOut += s.bytesOut;
            r.logins += s.logins;
            r.series.push_back(s);
        }
        for (int k = 0; k < 100; ++k)
            r.connect.record(100 + 7 * k);
        if (replies)
            r.reply.record(2000);
        return toJson(r);
    };
    std::string why;
    const auto page = htmlReport(
        {{"before", report(1000.25, 2.5, 9, true)}, {"after", report(2000.5, 1.2, 6, false)}},
        &why);
    ASSERT_TRUE(page) << why;
    const fs::path file = scratch.dir / "overlaid.html";
    spit(file, *page);
    const std::string dom = domOf(file, scratch.dir);
    expectDrawn(dom);

    // Above the charts, each run's name beside its dash pattern; the patterns differ.
    const auto runsAt = dom.find("id=\"runs\"");
    ASSERT_NE(runsAt, std::string::npos);
    const auto key = swatches(dom.substr(runsAt, dom.find("</p>", runsAt) - runsAt));
    ASSERT_EQ(key.size(), 2u) << dom.substr(runsAt, 600);
    EXPECT_EQ(key[0].second, "before");
    EXPECT_EQ(key[1].second, "after");
    EXPECT_NE(key[0].first, key[1].first);
    const std::map<std::string, std::string> dashOf = {{"before", key[0].first},
                                                       {"after", key[1].first}};

    const auto boxes = chartBoxes(dom);
    ASSERT_EQ(boxes.size(), 7u);
    for (const auto &[title, box] : boxes) {
        SCOPED_TRACE(title);
        // Every line in the legend: its run's name and that run's pattern.
        std::map<std::string, int> perRun;
        for (const auto &[dash, name] : swatches(box)) {
            const std::string run = name.substr(0, name.find(": "));
            ASSERT_TRUE(dashOf.count(run)) << name;
            EXPECT_EQ(dash, dashOf.at(run)) << name;
            ++perRun[run];
        }
        EXPECT_GE(perRun["before"], 1);
        EXPECT_EQ(perRun["before"], perRun["after"]);
    }

    const std::set<std::string> expectedMarks = {"before: ramp end", "before: run end, links closed",
                                                 "after: ramp end", "after: run end, links closed"};
    for (const char *title : {"Terminals over time", "Logins, drops, reconnects per second",
                              "Bytes per second", "Latency per second (ms)"}) {
        SCOPED_TRACE(title);
        ASSERT_TRUE(boxes.count(title));
        const std::string &box = boxes.at(title);
        const std::string plotText = attributeOf(box, "data-plot");
        const std::string marksText = attributeOf(box, "data-marks");
        ASSERT_FALSE(plotText.empty() || marksText.empty()) << box.substr(0, 300);
        const auto plot = nlohmann::json::parse(plotText);
        const auto marks = nlohmann::json::parse(marksText);
        std::set<std::string> texts;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            const auto &m = marks[i];
            texts.insert(m["text"].get<std::string>());
            SCOPED_TRACE(m.dump());
            EXPECT_LE(m["bottom"].get<double>(), plot["top"].get<double>()); // above the data
            EXPECT_GE(m["top"].get<double>(), 0.0);
            EXPECT_GE(m["left"].get<double>(), plot["left"].get<double>()); // clear of the axes
            EXPECT_LE(m["right"].get<double>(), plot["right"].get<double>() + 0.5);
            for (std::size_t j = 0; j < i; ++j) {
                const auto &o = marks[j];
                const bool apart = m["right"] <= o["left"] || o["right"] <= m["left"] ||
                                   m["bottom"] <= o["top"] || o["bottom"] <= m["top"];
                EXPECT_TRUE(apart) << o.dump();
            }
        }
        EXPECT_EQ(texts, expectedMarks);
    }

    // Bytes out on its own axis, whose range fits bytes out, not bytes in.
    const auto axes = nlohmann::json::parse(attributeOf(boxes.at("Bytes per second"), "data-axes"));
    ASSERT_TRUE(axes.contains("y") && axes.contains("out")) << axes.dump();
    EXPECT_GE(axes["out"][1].get<double>(), 100.0 * 100);
    EXPECT_LT(axes["out"][1].get<double>(), axes["y"][1].get<double>() / 10);
    EXPECT_GE(axes["y"][1].get<double>(), 5000.0 * 100);
    EXPECT_NE(attributeOf(boxes.at("Bytes per second"), "aria-label").find("right axis: bytes out"),
              std::string::npos);

    // No run has a first byte: that chart says so; one run has no reply.
    const std::string empty = "<p class=\"empty\">no samples</p>";
    for (const auto &[title, box] : boxes)
        EXPECT_EQ(box.find(empty) != std::string::npos, title.starts_with("Login to first byte"))
            << title;
    const std::string &reply = boxes.at("Burst end to reply (samples per 1/8 octave, log axes)");
    EXPECT_NE(reply.find("after: count (no samples)"), std::string::npos);
    EXPECT_EQ(reply.find("before: count (no samples)"), std::string::npos);
}

// The page a real run writes with --html opens in a browser with its charts
// drawn and no script error; given to `report` beside another run, both are
// drawn over each other.
TEST(FleetPage, RealRunOpensWithItsChartsDrawn)
{
    Scratch scratch;
    LoadCenter center({.first = kFirst, .count = 30});
    center.broadcast(100, 200);
    const fs::path json = scratch.dir / "before.json";
    const fs::path page = scratch.dir / "before.html";
    const ExeResult run = runFleetExe({"--center", "127.0.0.1:" + std::to_string(center.port()),
                                       "--first", std::to_string(kFirst), "--count", "30", "--rate",
                                       "0", "--duration", "1.5", "--reply", "ok", "--quiet-gap",
                                       "20", "--json", json.string(), "--html", page.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const std::string html = slurp(page);
    EXPECT_EQ(html.find("http://"), std::string::npos); // nothing to fetch
    EXPECT_EQ(html.find("https://"), html.find("https://github.com/leeoniya/uPlot")); // its banner
    std::string dom = domOf(page, scratch.dir);
    expectDrawn(dom);
    EXPECT_NE(dom.find("logged in at least once</th><td>30</td>"), std::string::npos);
    EXPECT_NE(dom.find("Run: " + json.string()), std::string::npos);
    EXPECT_NE(dom.find(">--count</th><td class=\"text\">30</td>"), std::string::npos);

    const fs::path after = scratch.dir / "after.json";
    fs::copy_file(json, after);
    const fs::path both = scratch.dir / "both.html";
    const ExeResult report =
        runFleetExe({"report", json.string(), after.string(), "-o", both.string()});
    ASSERT_EQ(report.exitCode, 0) << report.err;
    dom = domOf(both, scratch.dir);
    expectDrawn(dom);
    EXPECT_NE(dom.find(json.string() + ": logged in"), std::string::npos);
    EXPECT_NE(dom.find(after.string() + ": logged in"), std::string::npos);
}

// What a report holds is data: text that looks like markup, in a run's name,
// its shard, its options or a threshold, is shown as that text and runs
// nothing.
TEST(FleetPage, ShowsMarkupInAReportAsText)
{
    Scratch scratch;
    const std::string hostile = "</script><script>document.body.dataset.pwned=1</script>"
                                "<img src=x onerror=\"document.body.dataset.pwned=2\"><!--";
    Report r;
    r.terminals = r.loggedInOnce = 1;
    r.shard = hostile;
    r.options = {{"--center", hostile}};
    r.series.resize(2);
    r.series[0].t = 1000;
    r.series[1].t = 1001;
    r.series[1].loggedIn = 1;
    r.connect.record(120);
    auto j = nlohmann::json::parse(toJson(r));
    j["thresholds"] = nlohmann::json::array({{{"text", hostile},
                                              {"metric", "connect.p99"},
                                              {"op", "<"},
                                              {"value", 5},
                                              {"unit", "ms"},
                                              {"measured", 0.12},
                                              {"pass", true}}});
    std::string why;
    const auto page = htmlReport({{hostile, j.dump()}}, &why);
    ASSERT_TRUE(page) << why;
    const fs::path file = scratch.dir / "hostile.html";
    spit(file, *page);

    const std::string dom = domOf(file, scratch.dir);
    expectDrawn(dom);
    EXPECT_EQ(attribute(dom, "body", "data-pwned"), "");
    EXPECT_EQ(occurrences(dom, "<img"), 0);
    // Shown as text: as run name, shard, option and threshold.
    const std::string shown = "&lt;/script&gt;&lt;script&gt;document.body.dataset.pwned=1";
    EXPECT_GE(occurrences(dom, shown), 4) << dom;
    EXPECT_NE(dom.find("<td class=\"pass\">pass</td>"), std::string::npos);
}

// A file that cannot be read or is not a report: exit 2, naming it, and no page.
TEST(FleetPage, RefusesWhatIsNotAReport)
{
    Scratch scratch;
    const fs::path good = scratch.dir / "good.json";
    Report r;
    r.terminals = 1;
    spit(good, toJson(r));
    const fs::path bad = scratch.dir / "bad.json";
    spit(bad, "{\"terminals\": 1}");
    const fs::path missing = scratch.dir / "missing.json";
    struct Case
    {
        fs::path input;
        std::string message;
    };
    const Case cases[] = {
        {bad, bad.string() + " is not a fleet report (no count \"logged_in_once\")"},
        {missing, "cannot read " + missing.string()},
    };
    for (const Case &c : cases) {
        const fs::path out = scratch.dir / "page.html";
        const ExeResult e =
            runFleetExe({"report", good.string(), c.input.string(), "-o", out.string()});
        EXPECT_EQ(e.exitCode, 2);
        EXPECT_EQ(e.err, "velkor-fleet report: " + c.message + "\n");
        EXPECT_FALSE(fs::exists(out));
    }
    const ExeResult ok =
        runFleetExe({"report", good.string(), "-o", (scratch.dir / "p.html").string()});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_TRUE(fs::exists(scratch.dir / "p.html"));
}

// A page that cannot be written is found out before anything connects.
TEST(FleetPage, RefusesAnUnwritablePageBeforeConnecting)
{
    LoadCenter center({.first = kFirst, .count = 1});
    const std::string page = "/nonexistent-folder/run.html";
    const ExeResult e =
        runFleetExe({"--center", "127.0.0.1:" + std::to_string(center.port()), "--first",
                     std::to_string(kFirst), "--count", "1", "--duration", "0", "--html", page});
    EXPECT_EQ(e.exitCode, 2);
    EXPECT_EQ(e.err, "velkor-fleet: --html: cannot write " + page + "\n");
    settle();
    EXPECT_EQ(center.stats().connections, 0u);
}

// A run with named messages draws a chart for each of them beside the others,
// and their counts in the summary.
TEST(FleetPage, DrawsAChartPerMessage)
{
    Scratch scratch;
    LoadCenter center({.first = kFirst, .count = 10});
    center.answer("\x7E\x10", "\x7E\x11");
    const fs::path scenario = scratch.dir / "messages.yaml";
    spit(scenario, "messages:\n"
                   "  - {name: ping, frame: \"7E 10\", every: 100ms, expect: {hex: \"7E 11\", within: 1s}}\n"
                   "  - {name: hello, frame: \"7E 20\", on: login}\n");
    const fs::path json = scratch.dir / "run.json";
    const fs::path page = scratch.dir / "run.html";
    const ExeResult run = runFleetExe({"--center", "127.0.0.1:" + std::to_string(center.port()),
                                       "--first", std::to_string(kFirst), "--count", "10", "--rate",
                                       "0", "--duration", "1.5", "--scenario", scenario.string(),
                                       "--json", json.string(), "--html", page.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string dom = domOf(page, scratch.dir);
    // Each message's counts per second, and the latency of the one that awaits answers.
    EXPECT_EQ(attribute(dom, "body", "data-drawn"), "10 charts");
    EXPECT_EQ(attribute(dom, "body", "data-errors"), "");
    EXPECT_EQ(occurrences(dom, "<canvas"), 10);
    EXPECT_NE(dom.find("<h3>Message ping per second</h3>"), std::string::npos);
    EXPECT_NE(dom.find("<h3>Message ping latency (ms)</h3>"), std::string::npos);
    EXPECT_NE(dom.find("<h3>Message hello per second</h3>"), std::string::npos);
    EXPECT_EQ(dom.find("<h3>Message hello latency (ms)</h3>"), std::string::npos);
    EXPECT_NE(dom.find("hello, sent</th><td>10</td>"), std::string::npos);
    // It names the scenario, and shows what else was counted.
    EXPECT_NE(dom.find(">Scenario: " + scenario.string() + "</p>"), std::string::npos);
    EXPECT_NE(dom.find("ping, late answer p99 (ms)</th><td>-</td>"), std::string::npos);
    EXPECT_NE(dom.find("ping, pending at the end</th>"), std::string::npos);
    EXPECT_NE(dom.find(">frames found</th>"), std::string::npos);
    EXPECT_NE(dom.find(">bytes in no frame</th><td>0</td>"), std::string::npos);
    EXPECT_NE(dom.find(">churn: came back</th><td>0</td>"), std::string::npos);
    EXPECT_NE(dom.find(">churn: not back by the end</th><td>0</td>"), std::string::npos);
    const auto report = nlohmann::json::parse(slurp(json));
    EXPECT_NE(dom.find(">seed</th><td>" + std::to_string(report["seed"].get<std::uint64_t>()) +
                       "</td>"),
              std::string::npos);
    EXPECT_NE(dom.find(">partial</th><td>-</td>"), std::string::npos);
}
