#pragma once

#include "Messages.h"

#include <string>

namespace fleet {

// The named messages' counters and latency histograms, one series per
// message under the label message="NAME", in Prometheus' text format.
std::string messagesPrometheusText(const MessageResults &messages);

} // namespace fleet
