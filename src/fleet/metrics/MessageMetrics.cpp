/*
 * Turns the named messages' results into Prometheus text: five counters, a pending gauge and two
 * latency histograms, each with its HELP and TYPE lines followed by the messages' samples. The
 * format wants the samples of one metric together, so the outer order is by metric and the
 * messages are walked again for each. The histogram samples come from prometheusHistogram, which
 * writes no HELP or TYPE lines, so they are added here.
 */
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
    // Without messages the text is empty, rather than HELP and TYPE lines with no samples under
    // them.
    if (messages.empty())
        return {};
    std::string out;
    struct Counter
    {
        const char *name;
        const char *help;
        // Points at the member to print, so a further counter needs a row in the table below and
        // no new loop.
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
    // Sends awaiting their answer now: those that fell due and have no
    // outcome yet (at the end, the report's "pending").
    out += "# HELP velkor_fleet_message_pending Named messages awaiting their answer now.\n";
    out += "# TYPE velkor_fleet_message_pending gauge\n";
    for (const MessageResult &m : messages) {
        if (!m.expects)
            continue;
        // With 10 sent, 6 answered, 1 late and 1 timed out, 2 are pending. The counts are
        // unsigned, so outcomes that add up to more than sent must give 0 here, not a difference
        // that wraps to a huge number.
        const std::uint64_t done = m.answered + m.late + m.timedOut + m.notSent;
        out += "velkor_fleet_message_pending{" + label(m) + "} " +
               std::to_string(m.sent > done ? m.sent - done : 0) + "\n";
    }
    const std::string name = "velkor_fleet_message_latency_seconds";
    out += "# HELP " + name + " A named message sent to its answer received.\n";
    out += "# TYPE " + name + " histogram\n";
    for (const MessageResult &m : messages)
        out += prometheusHistogram(name, label(m), m.latency);
    const std::string late = "velkor_fleet_message_late_latency_seconds";
    out += "# HELP " + late + " A named message sent to an answer that came after its time-out.\n";
    out += "# TYPE " + late + " histogram\n";
    for (const MessageResult &m : messages)
        out += prometheusHistogram(late, label(m), m.lateLatency);
    return out;
}

} // namespace fleet
