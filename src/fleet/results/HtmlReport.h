#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fleet {

// One run's report as the page takes it: a name for the legend and the JSON
// text of the report.
struct PageRun
{
    std::string name;
    std::string json;
};

// A self-contained HTML page with the runs' charts and tables, drawn with
// uPlot from within the page; several runs overlay. Needs no network: the
// script and styles are embedded at build time. nullopt and the reason, naming
// the run, when one is not a fleet report.
std::optional<std::string> htmlReport(const std::vector<PageRun> &runs, std::string *error);

} // namespace fleet
