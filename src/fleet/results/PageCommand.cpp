#include "PageCommand.h"

#include <fstream>
#include <ostream>
#include <sstream>

namespace fleet {

bool writeHtmlReport(const std::string &path, const std::vector<PageRun> &runs, std::string *error)
{
    // The page is built before the file is opened, so a bad report does not truncate an existing
    // page.
    std::string why;
    const auto page = htmlReport(runs, &why);
    if (!page) {
        if (error)
            *error = why;
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << *page;
    // One test covers both a failed open and a failed write, as the stream keeps its error state.
    if (!out.flush()) {
        if (error)
            *error = "cannot write " + path;
        return false;
    }
    return true;
}

int runReportCommand(const std::vector<std::string> &inputs, const std::string &output,
                     std::ostream &err)
{
    std::vector<PageRun> runs;
    for (const std::string &path : inputs) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (!in) {
            err << "velkor-fleet report: cannot read " << path << "\n";
            return 2;
        }
        runs.push_back({path, text.str()});
    }
    std::string why;
    if (!writeHtmlReport(output, runs, &why)) {
        err << "velkor-fleet report: " << why << "\n";
        return 2;
    }
    return 0;
}

} // namespace fleet
