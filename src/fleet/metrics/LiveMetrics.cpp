#include "LiveMetrics.h"

#include "MessageMetrics.h"

#include <charconv>

namespace {

// Upper bounds of the exposed latency buckets: the usual 1-2.5-5 steps from
// 0.1 ms to a minute, in microseconds and as Prometheus reads them.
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

class Writer
{
public:
    void family(const char *name, const char *type, const char *help)
    {
        out_ += std::string("# HELP ") + name + " " + help + "\n";
        out_ += std::string("# TYPE ") + name + " " + type + "\n";
    }
    void sample(const std::string &name, std::uint64_t value)
    {
        out_ += name + " " + std::to_string(value) + "\n";
    }
    void gauge(const char *name, const char *help, std::uint64_t value)
    {
        family(name, "gauge", help);
        sample(name, value);
    }
    void counter(const char *name, const char *help, std::uint64_t value)
    {
        family(name, "counter", help);
        sample(name, value);
    }
    // A bucket counts only the samples its bound certainly covers: those of
    // our buckets that lie wholly at or below it (the histogram's 1 %).
    void histogram(const char *name, const char *help, const Histogram &h)
    {
        family(name, "histogram", help);
        const auto buckets = h.buckets();
        std::uint64_t total = 0;
        double sum = 0;
        for (const auto &[index, count] : buckets) {
            total += count;
            sum += static_cast<double>(count) * static_cast<double>(Histogram::valueOf(index));
        }
        const std::string base = name;
        for (const Bound &b : kBounds) {
            const int firstAbove = Histogram::bucketOf(b.micros + 1);
            std::uint64_t below = 0;
            for (const auto &[index, count] : buckets)
                if (index < firstAbove)
                    below += count;
            out_ += base + "_bucket{le=\"" + b.seconds + "\"} " + std::to_string(below) + "\n";
        }
        out_ += base + "_bucket{le=\"+Inf\"} " + std::to_string(total) + "\n";
        out_ += base + "_sum " + text(sum / 1e6) + "\n";
        out_ += base + "_count " + std::to_string(total) + "\n";
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

} // namespace

std::string toPrometheusText(const LiveMetrics &m)
{
    Writer w;
    w.gauge("velkor_fleet_terminals", "Terminals this process runs.", m.terminals);
    w.gauge("velkor_fleet_logged_in", "Terminals logged in now.", m.loggedIn);
    w.gauge("velkor_fleet_connecting", "Terminals queued for a connect or in one.", m.connecting);
    w.gauge("velkor_fleet_waiting_to_retry", "Terminals waiting to retry a failed connect.",
            m.waiting);
    w.gauge("velkor_fleet_peak_logged_in", "Most terminals logged in at once so far.",
            m.peakLoggedIn);
    w.gauge("velkor_fleet_logged_in_once", "Terminals that logged in at least once.",
            m.loggedInOnce);
    w.counter("velkor_fleet_logins_total", "Logins, first ones and after a reconnect.", m.logins);
    w.counter("velkor_fleet_failed_connects_total", "Connects that failed.", m.failedConnects);
    w.counter("velkor_fleet_drops_total", "Links the center closed or reset.", m.drops);
    w.counter("velkor_fleet_reconnects_total", "Logins after a drop.", m.reconnects);
    w.counter("velkor_fleet_received_bytes_total", "Bytes received from the center.", m.bytesIn);
    w.counter("velkor_fleet_sent_bytes_total", "Bytes sent to the center.", m.bytesOut);
    w.counter("velkor_fleet_replies_total", "Update replies sent.", m.replies);
    w.counter("velkor_fleet_not_sent_total",
              "Heartbeats and replies skipped while the center was not reading.", m.notSent);
    w.histogram("velkor_fleet_connect_seconds", "Connect call to link established.", m.connect);
    w.histogram("velkor_fleet_first_byte_seconds", "Login sent to the center's first byte.",
                m.firstByte);
    w.histogram("velkor_fleet_reply_seconds", "End of a burst (quiet gap over) to reply sent.",
                m.reply);
    return w.take() + messagesPrometheusText(m.messages);
}
