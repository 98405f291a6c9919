#pragma once

#include "Scenario.h"

#include <string>
#include <vector>

namespace fleet {

// What in a scenario that runs would make its answers count wrong, said at
// the start: two messages of one terminal whose expectations can take each
// other's answers with no tie to tell them apart, and answers awaited
// without a framing, where an answer split over two reads goes unseen.
std::vector<std::string> scenarioWarnings(const scenario::Scenario &s);

} // namespace fleet
