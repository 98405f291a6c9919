#include "HtmlReport.h"

#include "Report.h"
#include "ReportAssets.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace fleet {

namespace {

using Json = nlohmann::ordered_json;

// The histogram in bins of an eighth of an octave, as [middle in ms, count]
// for the page's log axes: the report's own 64 buckets per octave are too fine
// to read. Samples under 1 us count in the first bin.
Json latencyPoints(const Histogram &h)
{
    constexpr int kPerOctave = 8;
    std::map<int, std::uint64_t> bins;
    for (const auto &[index, count] : h.buckets()) {
        const double micros = std::max<double>(1.0, static_cast<double>(Histogram::valueOf(index)));
        bins[static_cast<int>(std::floor(std::log2(micros) * kPerOctave))] += count;
    }
    Json points = Json::array();
    for (const auto &[bin, count] : bins)
        points.push_back({std::exp2((bin + 0.5) / kPerOctave) / 1000.0, count});
    return points;
}

// JSON that cannot end the <script> element it sits in nor open a comment in
// it: every '<' and '>' (and '&', for good measure) as a JSON escape.
std::string scriptSafe(const std::string &json)
{
    std::string out;
    out.reserve(json.size() + json.size() / 16);
    for (const char c : json) {
        switch (c) {
        case '<':
            out += "\\u003c";
            break;
        case '>':
            out += "\\u003e";
            break;
        case '&':
            out += "\\u0026";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

std::optional<std::string> htmlReport(const std::vector<PageRun> &runs, std::string *error)
{
    Json data = Json::array();
    for (const PageRun &run : runs) {
        std::string why;
        const auto report = reportFromJson(run.json, &why);
        if (!report) {
            if (error)
                *error = run.name + " is not a fleet report (" + why + ")";
            return std::nullopt;
        }
        // The report as it came, so that what this version does not know of
        // (thresholds, other counts) still reaches the page.
        Json entry = {{"name", run.name}, {"report", Json::parse(run.json)}};
        // As text: a 64-bit seed is past what a script's numbers hold exactly.
        if (report->seed)
            entry["seed"] = std::to_string(*report->seed);
        entry["latency"] = {{"connect", latencyPoints(report->connect)},
                            {"first_byte", latencyPoints(report->firstByte)},
                            {"reply", latencyPoints(report->reply)}};
        data.push_back(std::move(entry));
    }
    // Invalid UTF-8 in a name or a report is shown as U+FFFD, not refused.
    const std::string json = scriptSafe(data.dump(-1, ' ', false, Json::error_handler_t::replace));

    std::string page;
    page.reserve(json.size() + kUplotJs.size() + 16384);
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            // Nothing of the page may reach out: scripts and styles are inline.
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<title>velkor-fleet report</title>\n<style>\n";
    page += kUplotCss;
    page += "\n</style>\n<style>\n";
    page += kReportCss;
    page += "\n</style>\n</head>\n<body>\n<h1>velkor-fleet report</h1>\n"
            "<p class=\"runs\" id=\"runs\"></p>\n<p class=\"runs\" id=\"scenario\"></p>\n"
            "<ul id=\"errors\"></ul>\n"
            "<h2>Over time</h2>\n<div class=\"charts\" id=\"charts\"></div>\n"
            "<h2>Latency histograms</h2>\n<div class=\"charts\" id=\"histograms\"></div>\n"
            "<h2>Summary</h2>\n<div id=\"summary\"></div>\n"
            "<h2>Thresholds</h2>\n<div id=\"thresholds\"></div>\n"
            "<h2>Options</h2>\n<div id=\"options\"></div>\n"
            "<script type=\"application/json\" id=\"fleet-data\">";
    page += json;
    page += "</script>\n<script>\n";
    page += kUplotJs;
    page += "\n</script>\n<script>\n";
    page += kReportJs;
    page += "\n</script>\n</body>\n</html>\n";
    return page;
}

} // namespace fleet
