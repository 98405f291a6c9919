#include "Commands.h"

#include "CommandLine.h"
#include "Fleet.h"
#include "JUnit.h"
#include "MergeCheck.h"
#include "MetricsServer.h"
#include "PageCommand.h"
#include "Report.h"
#include "ShardSet.h"
#include "SourceCheck.h"
#include "StatusLine.h"
#include "ScenarioWarnings.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace fleet {

namespace {

bool writeFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// A missed threshold is the verdict asked for, so it wins over a terminal
// that never logged in; a run ended early by --abort-on-fail missed one.
int exitCode(const Report &report)
{
    if (!everyThresholdMet(report.thresholds) || !report.aborted.empty())
        return 3;
    // Stages that started no terminal tested nothing: not a pass.
    if (report.started && *report.started == 0) {
        std::cerr << "velkor-fleet: the stages started no terminal\n";
        return 1;
    }
    return report.everyTerminalLoggedIn() ? 0 : 1;
}

// "--json -" puts the report on standard output: the summary then goes to
// standard error, so that the output parses.
bool jsonToStdout(const std::string &path)
{
    return path == "-";
}

// The report's outputs: the summary, --json, --junit. 2 when one cannot be
// written, else 0.
int writeOutputs(const std::string &who, const Report &report, const std::string &jsonPath,
                 const std::string &junitPath)
{
    printSummary(jsonToStdout(jsonPath) ? std::cerr : std::cout, report);
    if (jsonToStdout(jsonPath)) {
        std::cout << toJson(report) << std::flush;
    } else if (!jsonPath.empty() && !writeFile(jsonPath, toJson(report))) {
        std::cerr << who << ": --json: cannot write " << jsonPath << "\n";
        return 2;
    }
    if (!junitPath.empty() && !writeFile(junitPath, junitXml(report))) {
        std::cerr << who << ": --junit: cannot write " << junitPath << "\n";
        return 2;
    }
    return 0;
}

void addCommandLineOptions(Report &report, const Command &cmd)
{
    std::string gates;
    for (const Threshold &t : cmd.thresholds)
        gates += (gates.empty() ? "" : "; ") + t.text();
    if (!gates.empty())
        report.options.emplace_back("--threshold", gates);
    if (cmd.abortOnFail)
        report.options.emplace_back("--abort-on-fail", "on");
    const FleetOptions &o = cmd.run;
    if (!o.runId.empty())
        report.options.emplace_back("--run-id", o.runId);
    if (!o.jsonPath.empty())
        report.options.emplace_back("--json", o.jsonPath);
    if (!o.htmlPath.empty())
        report.options.emplace_back("--html", o.htmlPath);
    if (!cmd.junitPath.empty())
        report.options.emplace_back("--junit", cmd.junitPath);
    if (o.metrics) {
        std::ostringstream at;
        at << *o.metrics;
        report.options.emplace_back("--metrics", at.str());
    }
}

int runMerge(const Command &cmd)
{
    const std::string who = "velkor-fleet merge";
    std::vector<Report> reports;
    for (const std::string &path : cmd.mergeInputs) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::cerr << who << ": cannot read " << path << "\n";
            return 2;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::string why;
        auto report = reportFromJson(text.str(), &why);
        if (!report) {
            std::cerr << who << ": " << path << " is not a fleet report (" << why << ")\n";
            return 2;
        }
        reports.push_back(std::move(*report));
    }
    if (const auto why = mergeOverflow(reports)) {
        std::cerr << who << ": " << *why << "\n";
        return 2;
    }
    const std::vector<std::string> problems = shardSetProblems(reports, cmd.mergeInputs);
    if (!problems.empty() && !cmd.allowPartial) {
        for (const std::string &p : problems)
            std::cerr << who << ": " << p << "\n";
        std::cerr << who
                  << ": refused: these are not all the shards of one run (--allow-partial "
                     "merges them anyway)\n";
        return 2;
    }
    for (const std::string &p : problems)
        std::cerr << who << ": warning: " << p << "; merged anyway (--allow-partial)\n";
    for (std::size_t k = 0; k < reports.size(); ++k)
        if (reports[k].schema < 2)
            std::cerr << who << ": warning: " << cmd.mergeInputs[k]
                      << " names no run (a report of schema " << reports[k].schema
                      << "): which run it is of is not checked\n";
    for (const auto &[first, again] : sameReports(reports))
        std::cerr << who << ": warning: " << cmd.mergeInputs[again]
                  << " is the same report as " << cmd.mergeInputs[first]
                  << "; its counts are added twice\n";
    Report merged = merge(reports);
    merged.partial.insert(merged.partial.end(), problems.begin(), problems.end());
    std::vector<std::string> names;
    for (const MessageResult &m : merged.messages)
        names.push_back(m.name);
    if (const auto why = unknownMessage(cmd.thresholds, names)) {
        std::cerr << who << ": --threshold: " << *why << "\n";
        return 2;
    }
    merged.thresholds = judge(cmd.thresholds, merged);
    if (const int failed = writeOutputs(who, merged, cmd.mergeJson, cmd.junitPath))
        return failed;
    printMissed(std::cerr, merged.thresholds);
    return exitCode(merged);
}

int runFleet(const Command &cmd)
{
    const FleetOptions &o = cmd.run;
    if (const auto limit = raiseOpenFileLimit()) {
        const std::uint64_t reserve =
            filesBesidesTerminals(ioThreads(o)) + (o.metrics ? MetricsServer::kFiles : 0);
        const std::uint64_t fit = *limit > reserve ? *limit - reserve : 0;
        if (o.count > fit) {
            std::cerr << "velkor-fleet: --count: " << o.count
                      << " terminals do not fit under the open-file limit of " << *limit
                      << "; at most " << fit
                      << " fit in one process: use --shard I/N over several processes or raise the "
                         "hard limit\n";
            return 2;
        }
    }
    // A bind that cannot work would otherwise be retried for ever, link by link.
    if (const auto why = unusableSource(o.sources)) {
        std::cerr << "velkor-fleet: --source: " << *why << "\n";
        return 2;
    }
    // Every output file is tried before the run, not found unwritable after it.
    const std::pair<const char *, std::string> outputs[] = {
        {"--json", jsonToStdout(o.jsonPath) ? std::string() : o.jsonPath},
        {"--html", o.htmlPath},
        {"--junit", cmd.junitPath}};
    for (const auto &[option, path] : outputs)
        if (!path.empty() && !writeFile(path, "")) {
            std::cerr << "velkor-fleet: " << option << ": cannot write " << path << "\n";
            return 2;
        }
    for (const std::string &w : scenarioWarnings(*o.scenario))
        std::cerr << "velkor-fleet: warning: " << w << "\n";

    Fleet fleet(o);
    if (o.metrics) {
        std::string why;
        const auto at = fleet.serveMetrics(*o.metrics, &why);
        if (!at) {
            std::cerr << "velkor-fleet: --metrics: cannot listen on " << *o.metrics << ": " << why
                      << "\n";
            return 2;
        }
        std::cerr << "velkor-fleet: metrics at http://" << *at << "/metrics\n";
    }
    if (cmd.abortOnFail) {
        fleet.abortWhen([&cmd](const Report &soFar) -> std::optional<std::string> {
            for (const Threshold &t : cmd.thresholds)
                if (t.lostForGood(soFar))
                    return "--abort-on-fail: threshold " + t.text() +
                           " can no longer be met (measured " +
                           measuredText(judge({t}, soFar).front()) + ")";
            return std::nullopt;
        });
    }
    StatusLine line(stderr);
    Report report = fleet.run([&line](const Status &s) { line.show(s); }, true);
    line.finish();
    if (!report.aborted.empty())
        std::cerr << "velkor-fleet: " << report.aborted << ": the run was ended early\n";
    addCommandLineOptions(report, cmd);
    report.thresholds = judge(cmd.thresholds, report);
    if (const int failed = writeOutputs("velkor-fleet", report, o.jsonPath, cmd.junitPath))
        return failed;
    std::string why;
    const std::string title =
        o.jsonPath.empty() || jsonToStdout(o.jsonPath) ? "velkor-fleet run" : o.jsonPath;
    if (!o.htmlPath.empty() && !writeHtmlReport(o.htmlPath, {{title, toJson(report)}}, &why)) {
        std::cerr << "velkor-fleet: --html: " << why << "\n";
        return 2;
    }
    printMissed(std::cerr, report.thresholds);
    return exitCode(report);
}

} // namespace

int fleetMain(int argc, const char *const *argv, const std::string &version, const char *jobIndex)
{
    const Command cmd = parseCommandLine(argc, argv, version, jobIndex);
    switch (cmd.kind) {
    case Command::Kind::Print:
        (cmd.exitCode == 0 ? std::cout : std::cerr)
            << cmd.output << (cmd.exitCode == 0 ? "" : "\n");
        return cmd.exitCode;
    case Command::Kind::Merge:
        return runMerge(cmd);
    case Command::Kind::Page:
        return runReportCommand(cmd.pageInputs, cmd.pageOutput, std::cerr);
    case Command::Kind::Run:
        break;
    }
    return runFleet(cmd);
}

} // namespace fleet
