#pragma once

#include "FleetWorker.h"
#include "LiveMetrics.h"

#include <memory>
#include <vector>

namespace fleet {

// The one sum of the workers' counters, gauges and histograms: what the
// status line, /metrics, the series and the report all read. Without
// `histograms`, the counts and gauges only (the histograms stay empty).
LiveMetrics tally(const std::vector<std::unique_ptr<Worker>> &workers, const Plan &plan,
                  bool histograms = true);

} // namespace fleet
