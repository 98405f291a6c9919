#pragma once

#include "Options.h"

#include <string>
#include <utility>
#include <vector>

namespace fleet {

// A run's options as the command line names them, each with its value as
// text, for the report's reader.
std::vector<std::pair<std::string, std::string>> describeOptions(const FleetOptions &o);

} // namespace fleet
