#include "LiveMetrics.h"

#include "MessageMetrics.h"
#include "PrometheusHistogram.h"

namespace fleet {

namespace {

// Its gauge, counter and histogram methods write the head and then the samples, so the lines of a
// family stay together as the format wants.
class Writer
{
public:
    void family(const char *name, const char *type, const char *help)
    {
        // The help text goes out unescaped, so it must hold no backslash or line break.
        out_ += std::string("# HELP ") + name + " " + help + "\n";
        out_ += std::string("# TYPE ") + name + " " + type + "\n";
    }
    void sample(const std::string &name, std::uint64_t value)
    {
        // A drops figure of 3 gives the line "velkor_fleet_drops_total 3".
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
    void histogram(const char *name, const char *help, const Histogram &h)
    {
        family(name, "histogram", help);
        // With empty labels the buckets carry le alone, and the sum and count lines have no
        // braces.
        out_ += prometheusHistogram(name, {}, h);
    }
    // Moves the text out, so it has to be the last call on a Writer.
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
    w.counter("velkor_fleet_frames_total", "Frames found in what the center sent.", m.frames);
    w.counter("velkor_fleet_oversized_frames_total",
              "Frames past the frame limit, counted and skipped.", m.oversizedFrames);
    w.counter("velkor_fleet_stray_bytes_total", "Bytes the center sent that were in no frame.",
              m.strayBytes);
    w.family("velkor_fleet_churn_left_total", "counter",
             "Terminals that left by churn, by the way they left.");
    w.sample("velkor_fleet_churn_left_total{how=\"close\"}", m.leftClosed);
    w.sample("velkor_fleet_churn_left_total{how=\"reset\"}", m.leftReset);
    w.sample("velkor_fleet_churn_left_total{how=\"vanish\"}", m.vanished);
    w.counter("velkor_fleet_churn_returned_total", "Terminals back from churn and logged in.",
              m.returned);
    w.gauge("velkor_fleet_churn_away", "Terminals left by churn and not back yet.", m.away);
    w.histogram("velkor_fleet_connect_seconds", "Connect call to link established.", m.connect);
    w.histogram("velkor_fleet_first_byte_seconds", "Login sent to the center's first byte.",
                m.firstByte);
    w.histogram("velkor_fleet_reply_seconds", "End of a burst (quiet gap over) to reply sent.",
                m.reply);
    return w.take() + messagesPrometheusText(m.messages);
}

} // namespace fleet
