#pragma once

#include "Options.h"
#include "Threshold.h"

#include <string>
#include <vector>

namespace fleet {

// What the command line asks for.
struct Command
{
    enum class Kind { Run, Merge, Print, Page };
    Kind kind = Kind::Print;
    FleetOptions run;
    std::vector<std::string> mergeInputs;
    std::string mergeJson;
    bool allowPartial = false; // merge shards that do not add up, and say so
    std::string junitPath;     // JUnit XML of the verdicts, of a run or a merge
    bool abortOnFail = false;  // end the run once a threshold can no longer be met
    std::vector<Threshold> thresholds; // of a run or of a merge
    std::vector<std::string> pageInputs; // `report`: JSON reports to draw
    std::string pageOutput;
    int exitCode = 0;   // for Print
    // --print-scenario: Print the effective scenario (after every check) and exit 0.
    std::string output; // for Print: help or version to stdout, or a one-line error to stderr
};

// A run's id from what every shard of it is given alike: 16 hex digits.
std::string runIdOf(const FleetOptions &o, const std::string &scenarioYaml,
                    const std::string &devicesText, bool seedGiven);

// Never throws. A bad command line gives Kind::Print, exit code 2 and a
// one-line message naming the option. `jobIndex` is JOB_COMPLETION_INDEX.
Command parseCommandLine(int argc, const char *const *argv, const std::string &version,
                         const char *jobIndex);

} // namespace fleet
