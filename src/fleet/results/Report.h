#pragma once

#include "Histogram.h"
#include "Messages.h"
#include "Series.h"
#include "Verdict.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fleet {

// The JSON report's shape: 2 added "schema", "run_id", "seed" and "partial"
// (reports without "schema" are of 1, which still reads).
constexpr int kReportSchema = 2;

// What a run (or the merge of several shard runs) reports.
struct Report
{
    int schema = kReportSchema; // as read; written as kReportSchema
    // The same for every shard of one run (see --run-id); empty in reports
    // of schema 1.
    std::string runId;
    std::optional<std::uint64_t> seed; // the run's dice, where known
    // A merge of shards that do not add up, made anyway: what is wrong.
    std::vector<std::string> partial;
    std::string aborted; // why the run was ended before its time, if it was
    std::uint64_t terminals = 0;
    std::uint64_t first = 0; // device numbers first..last
    std::uint64_t last = 0;
    std::string shard = "0/1"; // "I/N", or "merged from N" after a merge
    std::uint64_t loggedInOnce = 0;
    std::uint64_t peakLoggedIn = 0; // after a merge: the sum of the shards' peaks
    std::uint64_t logins = 0;
    std::uint64_t failedConnects = 0;
    std::uint64_t drops = 0;
    std::uint64_t reconnects = 0;
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    std::uint64_t repliesSent = 0;
    std::uint64_t notSent = 0;               // writes skipped: the center was not reading
    // What the centers sent, as frames: those found, those past the frame
    // limit (skipped), and bytes that were in no frame.
    std::uint64_t frames = 0;
    std::uint64_t oversizedFrames = 0;
    std::uint64_t strayBytes = 0;
    double rampSeconds = 0;                  // until every terminal's first connect ended
    double rampCpuSeconds = 0;               // process CPU time over the ramp
    std::optional<std::uint64_t> rssStartKb; // where the platform tells
    std::optional<std::uint64_t> rssAfterRampKb;
    std::optional<std::uint64_t> rssEndKb; // before the terminals are freed
    Histogram connect;   // connect call to established
    Histogram firstByte; // login sent to the center's first byte
    Histogram reply;     // burst end (quiet gap over) to reply sent
    // --threshold gates judged on this report; a merge judges its own.
    std::vector<ThresholdVerdict> thresholds;

    MessageResults messages; // the scenario's named messages
    // Terminals the stages started; without stages, every one is.
    std::optional<std::uint64_t> started;
    // Churn: terminals that left by an orderly close, by a reset, or by
    // vanishing, and the times they came back and logged in.
    std::uint64_t leftClosed = 0;
    std::uint64_t leftReset = 0;
    std::uint64_t vanished = 0;
    std::uint64_t returned = 0;

    Series series;                   // one sample per wall-clock second
    std::optional<double> startedAt; // unix seconds, where known
    // The run's options as name and text, for the reader of the report.
    std::vector<std::pair<std::string, std::string>> options;

    bool everyTerminalLoggedIn() const { return loggedInOnce == started.value_or(terminals); }
};

std::string toJson(const Report &report); // pretty-printed
// nullopt and a reason when the text is not a report of ours.
std::optional<Report> reportFromJson(const std::string &text, std::string *error);
Report merge(const std::vector<Report> &reports);
void printSummary(std::ostream &out, const Report &report);
std::string deviceNumber(std::uint64_t number); // 11 digits, zero-padded

} // namespace fleet
