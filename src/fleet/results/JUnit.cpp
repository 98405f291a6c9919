#include "JUnit.h"

#include "Threshold.h"

#include <cstdio>
#include <ctime>
#include <sstream>

namespace fleet {

namespace {

// Text for an attribute or element: markup escaped, and the control
// characters XML 1.0 cannot carry written out as escapes.
std::string xmlText(const std::string &raw)
{
    std::string out;
    for (const char c : printable(raw)) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string millis(std::uint64_t micros)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(micros) / 1000.0);
    return text;
}

std::string figures(const MessageResult &m)
{
    std::string s = "sent " + std::to_string(m.sent) + ", answered " + std::to_string(m.answered) +
                    ", late " + std::to_string(m.late) + ", timed out " +
                    std::to_string(m.timedOut) + ", not sent " + std::to_string(m.notSent) +
                    ", pending " + std::to_string(m.pending);
    if (m.latency.count() > 0)
        s += "; latency p50 " + millis(m.latency.percentile(50)) + ", p99 " +
             millis(m.latency.percentile(99)) + ", max " + millis(m.latency.max());
    return s;
}

struct Case
{
    std::string name;
    std::string failure; // empty: passed
    std::string details;
};

void suite(std::ostringstream &out, const std::string &name, const std::vector<Case> &cases,
           const std::string &timestamp, double seconds)
{
    std::size_t failures = 0;
    for (const Case &c : cases)
        failures += c.failure.empty() ? 0 : 1;
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", seconds);
    out << "  <testsuite name=\"" << xmlText(name) << "\" tests=\"" << cases.size()
        << "\" failures=\"" << failures << "\" errors=\"0\" skipped=\"0\" time=\"" << time << "\"";
    if (!timestamp.empty())
        out << " timestamp=\"" << timestamp << "\"";
    out << ">\n";
    for (const Case &c : cases) {
        out << "    <testcase classname=\"" << xmlText(name) << "\" name=\"" << xmlText(c.name)
            << "\" time=\"0\">\n";
        if (!c.failure.empty())
            out << "      <failure message=\"" << xmlText(c.failure) << "\" type=\"missed\">"
                << xmlText(c.details) << "</failure>\n";
        out << "      <system-out>" << xmlText(c.details) << "</system-out>\n";
        out << "    </testcase>\n";
    }
    out << "  </testsuite>\n";
}

} // namespace

std::string junitXml(const Report &r)
{
    std::string timestamp;
    if (r.startedAt) {
        const auto t = static_cast<std::time_t>(*r.startedAt);
        std::tm utc{};
#ifdef _WIN32
        gmtime_s(&utc, &t);
#else
        gmtime_r(&t, &utc);
#endif
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
        timestamp = text;
    }
    double seconds = 0;
    if (r.series.size() > 1)
        seconds = static_cast<double>(r.series.back().t - r.series.front().t + 1);

    std::vector<Case> thresholds;
    for (const ThresholdVerdict &v : r.thresholds) {
        Case c;
        c.name = v.text;
        c.details = v.text + ": measured " + measuredText(v);
        if (!v.pass)
            c.failure = "measured " + measuredText(v);
        thresholds.push_back(std::move(c));
    }
    std::vector<Case> messages;
    for (const MessageResult &m : r.messages) {
        if (!m.expects)
            continue;
        Case c;
        c.name = m.name;
        c.details = figures(m);
        if (m.late + m.timedOut + m.notSent > 0)
            c.failure = std::to_string(m.late) + " late, " + std::to_string(m.timedOut) +
                        " timed out, " + std::to_string(m.notSent) + " not sent of " +
                        std::to_string(m.sent);
        messages.push_back(std::move(c));
    }
    std::size_t tests = thresholds.size() + messages.size(), failures = 0;
    for (const auto *list : {&thresholds, &messages})
        for (const Case &c : *list)
            failures += c.failure.empty() ? 0 : 1;

    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out << "<testsuites name=\"velkor-fleet\" tests=\"" << tests << "\" failures=\"" << failures
        << "\" errors=\"0\">\n";
    suite(out, "velkor-fleet.thresholds", thresholds, timestamp, seconds);
    suite(out, "velkor-fleet.messages", messages, timestamp, seconds);
    out << "</testsuites>\n";
    return out.str();
}

} // namespace fleet
