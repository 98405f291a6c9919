#pragma once

#include "Report.h"

#include <string>
#include <vector>

namespace fleet {

// What keeps these reports, named `names`, from being the whole of one run:
// a shard that is not "I/N", shards of different N, an index missing or
// given twice, a report of another run, device ranges that overlap. Each
// problem names the files; none when they add up.
std::vector<std::string> shardSetProblems(const std::vector<Report> &reports,
                                          const std::vector<std::string> &names);

} // namespace fleet
