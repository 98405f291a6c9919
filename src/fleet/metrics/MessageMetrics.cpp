#include "MessageMetrics.h"

#include <charconv>

namespace {

// The same bounds as the fleet's other latencies, in microseconds and seconds.
struct Bound
{
    std::uint64_t micros;
    const char *seconds;
};
constexpr Bound kBounds[] = {
    {100, "0.0001"},  {250, "0.00025"}, {500, "0.0005"},  {1000, "0.001"},  {2500, "0.0025"},
    {5000, "0.005"},  {10000, "0.01"},  {25000, "0.025"}, {50000, "0.05"},  {100000, "0.1"},
    {250000, "0.25"}, {500000, "0.5"},  {1000000, "1"},   {2500000, "2.5"}, {5000000, "5"},
    {10000000, "10"}, {30000000, "30"}, {60000000, "60"},
};

std::string text(double v)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, end) : std::string("NaN");
}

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
        {"velkor_fleet_message_sent_total", "Named messages sent.", &MessageResult::sent},
        {"velkor_fleet_message_answered_total", "Named messages whose answer came in time.",
         &MessageResult::answered},
        {"velkor_fleet_message_timeouts_total",
         "Named messages whose answer did not come in time.", &MessageResult::timedOut},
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
    for (const MessageResult &m : messages) {
        // A bucket counts what its bound certainly covers, as the other latencies.
        const auto buckets = m.latency.buckets();
        std::uint64_t total = 0;
        double sum = 0;
        for (const auto &[index, count] : buckets) {
            total += count;
            sum += static_cast<double>(count) * static_cast<double>(Histogram::valueOf(index));
        }
        for (const Bound &b : kBounds) {
            const int firstAbove = Histogram::bucketOf(b.micros + 1);
            std::uint64_t below = 0;
            for (const auto &[index, count] : buckets)
                if (index < firstAbove)
                    below += count;
            out += name + "_bucket{" + label(m) + ",le=\"" + b.seconds + "\"} " +
                   std::to_string(below) + "\n";
        }
        out += name + "_bucket{" + label(m) + ",le=\"+Inf\"} " + std::to_string(total) + "\n";
        out += name + "_sum{" + label(m) + "} " + text(sum / 1e6) + "\n";
        out += name + "_count{" + label(m) + "} " + std::to_string(total) + "\n";
    }
    return out;
}
