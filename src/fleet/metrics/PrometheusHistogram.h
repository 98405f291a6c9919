#pragma once

#include "Histogram.h"

#include <string>

namespace fleet {

// A latency histogram's samples in Prometheus' text format, in seconds, on
// the usual 1-2.5-5 bounds from 0.1 ms to a minute: each bucket counts only
// the samples its bound certainly covers (those of our buckets that lie
// wholly at or below it, the histogram's 1 %). `labels` go before `le`, as
// `message="status"`, or are empty.
std::string prometheusHistogram(const std::string &name, const std::string &labels,
                                const Histogram &h);

} // namespace fleet
