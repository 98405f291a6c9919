#pragma once

#include <nlohmann/json_fwd.hpp>

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace fleet {

// A threshold judged against one report. A figure without samples is
// missed: nothing shows that it was met.
struct ThresholdVerdict
{
    std::string text;
    std::string metric;
    std::string op;
    double value = 0;
    std::string unit;
    std::optional<double> measured;
    bool pass = false;
};

bool everyThresholdMet(const std::vector<ThresholdVerdict> &verdicts);

// The verdicts as a table under the summary; nothing when there are none.
void printVerdicts(std::ostream &out, const std::vector<ThresholdVerdict> &verdicts);
// One line on `out` per missed threshold, naming it and what was measured.
void printMissed(std::ostream &out, const std::vector<ThresholdVerdict> &verdicts);
// The measured figure as printed: "0.221 ms", "99.5 %", "3", or "no samples".
std::string measuredText(const ThresholdVerdict &verdict);

nlohmann::ordered_json verdictsToJson(const std::vector<ThresholdVerdict> &verdicts);
// False for anything but an array of verdicts in that shape.
bool verdictsFromJson(const nlohmann::json &j, std::vector<ThresholdVerdict> &out);

} // namespace fleet
