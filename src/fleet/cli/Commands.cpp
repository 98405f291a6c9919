#include "Commands.h"

#include "CommandLine.h"
#include "Fleet.h"
#include "MergeCheck.h"
#include "MetricsServer.h"
#include "PageCommand.h"
#include "Report.h"
#include "SourceCheck.h"
#include "StatusLine.h"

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
// that never logged in.
int exitCode(const Report &report)
{
    if (!everyThresholdMet(report.thresholds))
        return 3;
    return report.everyTerminalLoggedIn() ? 0 : 1;
}

int runMerge(const Command &cmd)
{
    std::vector<Report> reports;
    for (const std::string &path : cmd.mergeInputs) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::cerr << "velkor-fleet merge: cannot read " << path << "\n";
            return 2;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::string why;
        auto report = reportFromJson(text.str(), &why);
        if (!report) {
            std::cerr << "velkor-fleet merge: " << path << " is not a fleet report (" << why
                      << ")\n";
            return 2;
        }
        reports.push_back(std::move(*report));
    }
    if (const auto why = mergeOverflow(reports)) {
        std::cerr << "velkor-fleet merge: " << *why << "\n";
        return 2;
    }
    for (const auto &[first, again] : sameReports(reports))
        std::cerr << "velkor-fleet merge: warning: " << cmd.mergeInputs[again]
                  << " is the same report as " << cmd.mergeInputs[first]
                  << "; its counts are added twice\n";
    Report merged = merge(reports);
    std::vector<std::string> names;
    for (const MessageResult &m : merged.messages)
        names.push_back(m.name);
    if (const auto why = unknownMessage(cmd.thresholds, names)) {
        std::cerr << "velkor-fleet merge: --threshold: " << *why << "\n";
        return 2;
    }
    merged.thresholds = judge(cmd.thresholds, merged);
    printSummary(std::cout, merged);
    if (!cmd.mergeJson.empty() && !writeFile(cmd.mergeJson, toJson(merged))) {
        std::cerr << "velkor-fleet merge: cannot write " << cmd.mergeJson << "\n";
        return 2;
    }
    printMissed(std::cerr, merged.thresholds);
    return exitCode(merged);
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
    if (!o.jsonPath.empty() && !writeFile(o.jsonPath, "")) {
        std::cerr << "velkor-fleet: --json: cannot write " << o.jsonPath << "\n";
        return 2;
    }

    if (!o.htmlPath.empty() && !writeFile(o.htmlPath, "")) {
        std::cerr << "velkor-fleet: --html: cannot write " << o.htmlPath << "\n";
        return 2;
    }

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
    StatusLine line(stderr);
    Report report = fleet.run([&line](const Status &s) { line.show(s); }, true);
    line.finish();
    report.thresholds = judge(cmd.thresholds, report);
    printSummary(std::cout, report);
    if (!o.jsonPath.empty() && !writeFile(o.jsonPath, toJson(report))) {
        std::cerr << "velkor-fleet: --json: cannot write " << o.jsonPath << "\n";
        return 2;
    }
    std::string why;
    if (!o.htmlPath.empty() &&
        !writeHtmlReport(o.htmlPath,
                         {{o.jsonPath.empty() ? "velkor-fleet run" : o.jsonPath, toJson(report)}},
                         &why)) {
        std::cerr << "velkor-fleet: --html: " << why << "\n";
        return 2;
    }
    printMissed(std::cerr, report.thresholds);
    return exitCode(report);
}

} // namespace fleet
