/*
 * Reads gates such as "connect.p99 < 5ms" and judges them against a Report. Threshold::parse()
 * splits the text into metric, operator, value and unit, and refuses unknown metrics, wrong units
 * and gates that could never pass. The later steps lean on that: measure() picks the figure by the
 * metric's name without checking it again, and holds() compares it with the value. judge() does
 * both for a finished report, while lostForGood() asks of a report still growing whether the gate
 * can yet be met.
 */
#include "Threshold.h"

#include "Report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace fleet {

namespace {

// Decides the unit parse() demands: ms for a latency, % for a share, none for a count.
enum class Kind { Latency, Share, Count };

struct MetricInfo
{
    const char *name;
    Kind kind;
};

// The names parse() accepts. A new one needs a branch in measure() as well, whose last cases take
// an unmatched family for "reply" and an unmatched figure for p99.
constexpr MetricInfo kMetrics[] = {
    {"connect.p50", Kind::Latency},    {"connect.p95", Kind::Latency},
    {"connect.p99", Kind::Latency},    {"connect.max", Kind::Latency},
    {"first_byte.p50", Kind::Latency}, {"first_byte.p95", Kind::Latency},
    {"first_byte.p99", Kind::Latency}, {"first_byte.max", Kind::Latency},
    {"reply.p50", Kind::Latency},      {"reply.p95", Kind::Latency},
    {"reply.p99", Kind::Latency},      {"reply.max", Kind::Latency},
    {"logged_in", Kind::Share},        {"drops", Kind::Count},
    {"reconnects", Kind::Count},       {"failed_connects", Kind::Count},
};

// msg.NAME.FIGURE: a named message's latency percentile or one of its counts.
constexpr MetricInfo kMessageMetrics[] = {
    {"p50", Kind::Latency},  {"p95", Kind::Latency},      {"p99", Kind::Latency},
    {"max", Kind::Latency},  {"sent", Kind::Count},       {"answered", Kind::Count},
    {"timeouts", Kind::Count}, {"not_sent", Kind::Count}, {"late", Kind::Count},
    {"pending", Kind::Count},
};

// The figure follows the last dot, so a message's name may hold dots itself: "msg.a.b.p99" is p99
// of "a.b". With "msg." being four characters, a last dot at 4 or before means there is no name,
// as in "msg.p50" or "msg..p50". Whether the message exists is left to unknownMessage().
const MetricInfo *findMessageMetric(const std::string &name)
{
    const auto dot = name.rfind('.');
    if (name.rfind("msg.", 0) != 0 || dot == std::string::npos || dot <= 4)
        return nullptr;
    for (const MetricInfo &m : kMessageMetrics)
        if (name.compare(dot + 1, std::string::npos, m.name) == 0)
            return &m;
    return nullptr;
}

const MetricInfo *findMetric(const std::string &name)
{
    for (const MetricInfo &m : kMetrics)
        if (name == m.name)
            return &m;
    return findMessageMetric(name);
}

struct OpInfo
{
    const char *text;
    Threshold::Op op;
};

// Two-character operators first, so that "<=" is not read as "<".
constexpr OpInfo kOps[] = {{"<=", Threshold::Op::LessOrEqual},
                           {">=", Threshold::Op::GreaterOrEqual},
                           {"==", Threshold::Op::Equal},
                           {"<", Threshold::Op::Less},
                           {">", Threshold::Op::Greater}};

// A gate may come from a file or a YAML block, with its line feed.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Where a metric's name ends: at a blank or the first character of an operator.
bool endsMetric(char c)
{
    // '!' is no operator here, but ending the name at it makes "drops!=0" fail for its operator
    // and not as an unknown metric "drops!".
    return isBlank(c) || c == '<' || c == '>' || c == '=' || c == '!';
}

void skipSpaces(const std::string &s, std::size_t &at)
{
    while (at < s.size() && isBlank(s[at]))
        ++at;
}

} // namespace

// Moves `at` through the text from left to right, each part starting where the one before it
// ended. On failure the reason goes to `error`, which may be null; on success `error` is not
// touched.
std::optional<Threshold> Threshold::parse(const std::string &text, std::string *error)
{
    auto fail = [error](const std::string &why) -> std::optional<Threshold> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    std::string known;
    for (const MetricInfo &m : kMetrics)
        known += std::string(known.empty() ? "" : ", ") + m.name;
    known += ", msg.NAME.p50|p95|p99|max|sent|answered|late|timeouts|not_sent|pending";

    Threshold t;
    std::size_t at = 0;
    skipSpaces(text, at);
    const std::size_t metricStart = at;
    while (at < text.size() && !endsMetric(text[at]))
        ++at;
    t.metric_ = text.substr(metricStart, at - metricStart);
    if (t.metric_.empty())
        return fail("expected METRIC OP VALUE, as in \"connect.p99 < 5ms\"");
    const MetricInfo *metric = findMetric(t.metric_);
    if (!metric) {
        std::string lower = t.metric_;
        // tolower() is undefined for negative values other than EOF, hence the unsigned char.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The hint appears only if lower case alone would make the name known, as for
        // "Connect.P99".
        const std::string hint =
            findMetric(lower) ? "; names are in lower case: \"" + lower + "\"" : "";
        return fail("unknown metric \"" + printable(t.metric_) + "\" (one of " + known + ")" +
                    hint);
    }

    skipSpaces(text, at);
    const OpInfo *op = nullptr;
    for (const OpInfo &o : kOps) {
        // At the end of the text this compares an empty string and matches nothing, so a missing
        // operator is reported below.
        if (text.compare(at, std::char_traits<char>::length(o.text), o.text) == 0) {
            op = &o;
            break;
        }
    }
    if (!op)
        return fail("expected an operator <, <=, >, >= or == after \"" + t.metric_ + "\"");
    t.op_ = op->op;
    at += std::char_traits<char>::length(op->text);

    skipSpaces(text, at);
    const char *begin = text.data() + at;
    const char *end = text.data() + text.size();
    // from_chars would also take "-5", "inf" and "nan"; asking for a digit or a dot first keeps
    // them out and leaves the value at 0 or more.
    if (begin == end || !((*begin >= '0' && *begin <= '9') || *begin == '.'))
        return fail("expected a number of 0 or more after \"" + std::string(op->text) + "\"");
    const auto [stop, ec] = std::from_chars(begin, end, t.value_);
    if (ec != std::errc() || !std::isfinite(t.value_))
        // Appended, not "\"" + std::string(...): GCC 12 at -O3 warns of a false overlap there.
        return fail(std::string("\"")
                        .append(printable(std::string(begin, end)))
                        .append("\" is not a number"));
    // The number as written is kept for messages and for text_, so "5.0" is not reprinted in
    // another form.
    const std::string valueText(begin, stop);
    at = static_cast<std::size_t>(stop - text.data());

    skipSpaces(text, at);
    // Only the ends are trimmed: "5 ms" followed by a line feed has the unit "ms", while "5 m s"
    // keeps its inner blank and is refused.
    std::size_t unitEnd = text.size();
    while (unitEnd > at && isBlank(text[unitEnd - 1]))
        --unitEnd;
    t.unit_ = text.substr(at, unitEnd - at);
    // Every figure is 0 or more, a share at most 100 %, a count whole: a
    // gate beyond those bounds would be missed whatever the run did.
    const std::string written = t.metric_ + " " + op->text + " " + valueText;
    // The value is not negative here, so this means "< 0"; "<= 0" can still be met by a figure of
    // 0.
    const bool below = t.op_ == Op::Less && t.value_ <= 0;
    switch (metric->kind) {
    case Kind::Latency:
        if (t.unit_ != "ms")
            return fail(t.metric_ + " is a latency: give it in ms, as in \"" + written + "ms\"");
        if (below)
            return fail("\"" + written + "ms\" can never pass: a latency is never below 0 ms");
        break;
    case Kind::Share:
        if (t.unit_ != "%")
            return fail(t.metric_ + " is a share of the terminals: give it in %, as in \"" +
                        written + "%\"");
        // Refused with any operator, so even "<= 150%", which would always pass, is an error.
        if (t.value_ > 100)
            return fail(valueText + "% is more than 100%");
        // "> 100%" is out of reach, while ">= 100%" is met when all have logged in.
        if (below || (t.op_ == Op::Greater && t.value_ >= 100))
            return fail("\"" + written +
                        "%\" can never pass: the share logged in is from 0% to 100%");
        break;
    case Kind::Count:
        if (!t.unit_.empty())
            return fail(t.metric_ + " is a count: a plain number, without \"" +
                        printable(t.unit_) + "\"");
        if (std::floor(t.value_) != t.value_)
            return fail(t.metric_ + " is a count: a whole number, not " + valueText);
        if (below)
            return fail("\"" + written + "\" can never pass: a count is never below 0");
        break;
    }
    // A normal form with single blanks and no gap before the unit: "connect.p99<5 ms" becomes
    // "connect.p99 < 5ms".
    t.text_ = written + t.unit_;
    return t;
}

// Writes control characters as visible escapes, so that quoted input stays on one line of an error
// message: a line feed becomes \n and byte 0x1b becomes \x1b.
std::string printable(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // count as control characters; as it is, UTF-8 text passes unchanged.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
                out += hex;
            } else {
                out += c;
            }
        }
    }
    return out;
}

const char *Threshold::opText() const
{
    for (const OpInfo &o : kOps)
        if (o.op == op_)
            return o.text;
    return "?";
}

// The figure in the gate's own unit: milliseconds, percent or a plain count. nullopt means there
// is nothing to judge, which judge() counts as a failure and lostForGood() as still open.
std::optional<double> Threshold::measure(const Report &r) const
{
    if (metric_.rfind("msg.", 0) == 0) {
        const auto dot = metric_.rfind('.');
        const MessageResult *m = findMessage(r.messages, metric_.substr(4, dot - 4));
        if (!m) // a message the run did not have: nothing shows it was met
            return std::nullopt;
        const std::string figure = metric_.substr(dot + 1);
        if (figure == "sent")
            return static_cast<double>(m->sent);
        if (figure == "answered")
            return static_cast<double>(m->answered);
        if (figure == "timeouts")
            return static_cast<double>(m->timedOut);
        if (figure == "not_sent")
            return static_cast<double>(m->notSent);
        if (figure == "late")
            return static_cast<double>(m->late);
        if (figure == "pending")
            return static_cast<double>(m->pending);
        // Comes after the counts, since those are valid figures even when no latency was recorded.
        if (m->latency.count() == 0)
            return std::nullopt;
        const std::uint64_t micros = figure == "max"   ? m->latency.max()
                                     : figure == "p50" ? m->latency.percentile(50)
                                     : figure == "p95" ? m->latency.percentile(95)
                                                       : m->latency.percentile(99);
        return static_cast<double>(micros) / 1000.0;
    }
    if (metric_ == "logged_in") {
        // Of the terminals the run started, as the exit code judges.
        if (r.started.value_or(r.terminals) == 0)
            return std::nullopt;
        // With 1000 terminals of which the stages started 950, and 950 logged in, this is 100 and
        // not 95.
        return 100.0 * static_cast<double>(r.loggedInOnce) /
               static_cast<double>(r.started.value_or(r.terminals));
    }
    if (metric_ == "drops")
        return static_cast<double>(r.drops);
    if (metric_ == "reconnects")
        return static_cast<double>(r.reconnects);
    if (metric_ == "failed_connects")
        return static_cast<double>(r.failedConnects);

    // The names left at this point have a single dot, between family and figure.
    const auto dot = metric_.find('.');
    const std::string family = metric_.substr(0, dot);
    const std::string figure = metric_.substr(dot + 1);
    const Histogram &h = family == "connect"      ? r.connect
                         : family == "first_byte" ? r.firstByte
                                                  : r.reply;
    // An empty histogram has no latency to show, so "connect.p99 < 5ms" is not met by a run in
    // which no connect was timed.
    if (h.count() == 0)
        return std::nullopt;
    const std::uint64_t micros = figure == "max"   ? h.max()
                                 : figure == "p50" ? h.percentile(50)
                                 : figure == "p95" ? h.percentile(95)
                                                   : h.percentile(99);
    return static_cast<double>(micros) / 1000.0;
}

// Compares without tolerance, == included.
bool Threshold::holds(double measured) const
{
    switch (op_) {
    case Op::Less:
        return measured < value_;
    case Op::LessOrEqual:
        return measured <= value_;
    case Op::Greater:
        return measured > value_;
    case Op::GreaterOrEqual:
        return measured >= value_;
    case Op::Equal:
        return measured == value_;
    }
    return false;
}

// True only when no later event can make the gate pass, so it answers just for figures that cannot
// fall: a maximum, or a count other than "pending". Percentiles and the share logged in can move
// either way. An empty unit marks a count, because parse() insists on one for the other kinds.
bool Threshold::lostForGood(const Report &soFar) const
{
    const auto dot = metric_.rfind('.');
    const std::string figure = dot == std::string::npos ? metric_ : metric_.substr(dot + 1);
    // "pending" falls as answers come; the rest of the counts only rise.
    const bool grows = figure == "max" || (unit_.empty() && figure != "pending");
    // A rising figure may still reach a lower bound, so > and >= are never lost early.
    if (!grows || op_ == Op::Greater || op_ == Op::GreaterOrEqual)
        return false;
    const auto measured = measure(soFar);
    if (!measured)
        return false;
    // "drops == 3" is open at 2, since the count may yet rise, and lost at 4. "drops < 5" is lost
    // as soon as 5 is reached.
    return op_ == Op::Equal ? *measured > value_ : !holds(*measured);
}

std::vector<ThresholdVerdict> judge(const std::vector<Threshold> &thresholds, const Report &report)
{
    std::vector<ThresholdVerdict> out;
    for (const Threshold &t : thresholds) {
        ThresholdVerdict v;
        v.text = t.text();
        v.metric = t.metric();
        v.op.assign(t.opText(), std::char_traits<char>::length(t.opText())); // GCC 12 -O3: no false overlap warning
        v.value = t.value();
        v.unit = t.unit();
        v.measured = t.measure(report);
        // Requires a measurement, so a gate on a message the run did not have fails instead of
        // passing unseen.
        v.pass = v.measured && t.holds(*v.measured);
        out.push_back(std::move(v));
    }
    return out;
}

// parse() accepts any message name, so this compares the gates with the names that exist. It
// describes the first gate that matches none and returns nullopt when there is no such gate.
std::optional<std::string> unknownMessage(const std::vector<Threshold> &thresholds,
                                          const std::vector<std::string> &names)
{
    for (const Threshold &t : thresholds) {
        const std::string &metric = t.metric();
        if (metric.rfind("msg.", 0) != 0)
            continue;
        // Cuts out what lies between "msg." and the last dot, as measure() does: in
        // "msg.login.p99" that dot is at 9, leaving the 5 characters of "login".
        const std::string name = metric.substr(4, metric.rfind('.') - 4);
        if (std::find(names.begin(), names.end(), name) != names.end())
            continue;
        std::string known;
        for (const std::string &n : names)
            known += (known.empty() ? "" : ", ") + n;
        return "\"" + metric + "\" names no message \"" + name + "\" (" +
               (names.empty() ? std::string("there are no messages") : "the messages are: " + known) +
               ")";
    }
    return std::nullopt;
}

} // namespace fleet
