#pragma once

#include "FleetWorker.h"
#include "LiveMetrics.h"

#include <memory>
#include <vector>

namespace fleet {

// The one sum of the workers' counters, gauges and histograms: what the
// status line, /metrics, the series and the report all read.
LiveMetrics tally(const std::vector<std::unique_ptr<Worker>> &workers, const Plan &plan);

} // namespace fleet
