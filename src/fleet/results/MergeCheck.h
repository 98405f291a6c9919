#pragma once

#include "Report.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fleet {

// What `merge` checks before it adds reports up.

// Which count of these reports would add up past 2^64, or nullopt.
std::optional<std::string> mergeOverflow(const std::vector<Report> &reports);
// Pairs (i, j), i < j, of reports that are one and the same report: given
// twice, its counts would be summed twice.
std::vector<std::pair<std::size_t, std::size_t>> sameReports(const std::vector<Report> &reports);

} // namespace fleet
