#pragma once

#include <string>

namespace fleet {

// The program: parses the command line, runs what it asks for and returns
// the exit code. `jobIndex` is JOB_COMPLETION_INDEX, or null.
int fleetMain(int argc, const char *const *argv, const std::string &version, const char *jobIndex);

} // namespace fleet
