#include "MessageMetrics.h"

#include "PrometheusHistogram.h"

namespace fleet {

namespace {

// Names are letters, digits, _ and - (the scenario checks), so the label
// value needs no escaping.
std::string label(const MessageResult &m)
{
    return "message=\"" + m.name + "\"";
}

} // namespace

std::string messagesPrometheusText(const MessageResults &messages)
{
    if (messages.empty())
        return {};
    std::string out;
    struct Counter
    {
        const char *name;
        const char *help;
        std::uint64_t MessageResult::*field;
    };
    const Counter counters[] = {
        {"velkor_fleet_message_sent_total", "Named messages due to be sent.", &MessageResult::sent},
        {"velkor_fleet_message_answered_total", "Named messages whose answer came in time.",
         &MessageResult::answered},
        {"velkor_fleet_message_late_total",
         "Named messages whose answer came after their time-out.", &MessageResult::late},
        {"velkor_fleet_message_timeouts_total",
         "Named messages whose answer did not come.", &MessageResult::timedOut},
        {"velkor_fleet_message_not_sent_total",
         "Named messages skipped while the center was not reading.", &MessageResult::notSent},
    };
    for (const Counter &c : counters) {
        out += std::string("# HELP ") + c.name + " " + c.help + "\n";
        out += std::string("# TYPE ") + c.name + " counter\n";
        for (const MessageResult &m : messages)
            out += std::string(c.name) + "{" + label(m) + "} " + std::to_string(m.*c.field) + "\n";
    }
    const std::string name = "velkor_fleet_message_latency_seconds";
    out += "# HELP " + name + " A named message sent to its answer received.\n";
    out += "# TYPE " + name + " histogram\n";
    for (const MessageResult &m : messages)
        out += prometheusHistogram(name, label(m), m.latency);
    return out;
}

} // namespace fleet
