#pragma once

#include "Report.h"

#include <string>

namespace fleet {

// The report's verdicts as JUnit XML, the format CI servers read: a suite of
// one test case per threshold, and a suite of one per message that awaits
// answers (failed when any send of it was late, timed out or not sent).
// Each failure gives its figures.
std::string junitXml(const Report &report);

} // namespace fleet
