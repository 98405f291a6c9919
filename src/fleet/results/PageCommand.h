#pragma once

#include "HtmlReport.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace fleet {

// Writes the HTML page of these runs to `path`; false and the reason, naming
// the file, when a run is not a report or the file cannot be written.
bool writeHtmlReport(const std::string &path, const std::vector<PageRun> &runs, std::string *error);

// `velkor-fleet report RUN.json [MORE.json ...] -o PAGE.html`: the exit code,
// 0 when written, 2 with a one-line message on `err` otherwise.
int runReportCommand(const std::vector<std::string> &inputs, const std::string &output,
                     std::ostream &err);

} // namespace fleet
