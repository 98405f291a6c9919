#pragma once

#include "Report.h"
#include "Verdict.h"

#include <nlohmann/json_fwd.hpp>

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace fleet {

// A pass/fail gate on one figure of a report, as in "connect.p99 < 5ms":
// a latency percentile or maximum in ms, the share of terminals logged in at
// least once in %, or a count (drops, reconnects, failed_connects).
class Threshold
{
public:
    enum class Op { Less, LessOrEqual, Greater, GreaterOrEqual, Equal };

    // nullopt and the reason when the text is not such a gate.
    static std::optional<Threshold> parse(const std::string &text, std::string *error);

    const std::string &text() const { return text_; } // normalised: "METRIC OP VALUEunit"
    const std::string &metric() const { return metric_; }
    Op op() const { return op_; }
    const char *opText() const;
    double value() const { return value_; }
    const std::string &unit() const { return unit_; } // "ms", "%" or ""

    // The figure in the threshold's unit; nullopt when the report has no
    // sample of it (no connect, no reply, no terminal).
    std::optional<double> measure(const Report &report) const;
    bool holds(double measured) const;
    // Missed already, whatever the rest of the run brings: a count or a
    // maximum (which only grow) past a bound from above. False for figures
    // that may yet come right, such as percentiles and shares.
    bool lostForGood(const Report &soFar) const;

private:
    std::string text_;
    std::string metric_;
    Op op_ = Op::Less;
    double value_ = 0;
    std::string unit_;
};

std::vector<ThresholdVerdict> judge(const std::vector<Threshold> &thresholds, const Report &report);
// The first threshold that names a message not among `names`, as an error
// that lists them; nullopt when every one names a known message.
std::optional<std::string> unknownMessage(const std::vector<Threshold> &thresholds,
                                          const std::vector<std::string> &names);

// `text` for a one-line message: line feeds, tabs and other control
// characters as escapes ("\n", "\x01").
std::string printable(const std::string &text);

} // namespace fleet
