#include "Verdict.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace fleet {

namespace {

// Cut, never rounded up, to `decimals`, trailing zeros dropped: a share just
// under 100 % never reads "100". The small allowance keeps 99.999, which a
// double holds as 99.99899..., from reading 99.998.
std::string cut(double v, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, std::floor(v * scale + 1e-6) / scale);
    std::string s = text;
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
    }
    return s;
}

// A whole number as a JSON integer, anything else as a JSON float.
nlohmann::ordered_json number(double v)
{
    if (std::floor(v) == v && std::fabs(v) < 9007199254740992.0)
        return static_cast<std::int64_t>(v);
    return v;
}

} // namespace

bool everyThresholdMet(const std::vector<ThresholdVerdict> &verdicts)
{
    return std::all_of(verdicts.begin(), verdicts.end(),
                       [](const ThresholdVerdict &v) { return v.pass; });
}

std::string measuredText(const ThresholdVerdict &v)
{
    if (!v.measured)
        return "no samples";
    if (v.unit == "ms") {
        char text[64];
        std::snprintf(text, sizeof text, "%.3f ms", *v.measured);
        return text;
    }
    if (v.unit == "%")
        return cut(*v.measured, 3) + " %";
    return cut(*v.measured, 0);
}

void printVerdicts(std::ostream &out, const std::vector<ThresholdVerdict> &verdicts)
{
    if (verdicts.empty())
        return;
    char line[256];
    out << "\n";
    std::snprintf(line, sizeof line, "%-34s %14s  %s\n", "threshold", "measured", "verdict");
    out << line;
    for (const ThresholdVerdict &v : verdicts) {
        std::snprintf(line, sizeof line, "%-34s %14s  %s\n", v.text.c_str(),
                      measuredText(v).c_str(), v.pass ? "pass" : "MISSED");
        out << line;
    }
}

void printMissed(std::ostream &out, const std::vector<ThresholdVerdict> &verdicts)
{
    for (const ThresholdVerdict &v : verdicts)
        if (!v.pass)
            out << "velkor-fleet: threshold missed: " << v.text << " (measured " << measuredText(v)
                << ")\n";
}

nlohmann::ordered_json verdictsToJson(const std::vector<ThresholdVerdict> &verdicts)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const ThresholdVerdict &v : verdicts) {
        array.push_back({{"text", v.text},
                         {"metric", v.metric},
                         {"op", v.op},
                         {"value", number(v.value)},
                         {"unit", v.unit},
                         {"measured", v.measured ? number(*v.measured) : nullptr},
                         {"pass", v.pass}});
    }
    return array;
}

bool verdictsFromJson(const nlohmann::json &j, std::vector<ThresholdVerdict> &out)
{
    if (!j.is_array())
        return false;
    std::vector<ThresholdVerdict> read;
    for (const auto &e : j) {
        if (!e.is_object())
            return false;
        auto isString = [&e](const char *key) { return e.contains(key) && e[key].is_string(); };
        if (!isString("text") || !isString("metric") || !isString("op") || !isString("unit") ||
            !e.contains("value") || !e["value"].is_number() || !e.contains("measured") ||
            !(e["measured"].is_number() || e["measured"].is_null()) || !e.contains("pass") ||
            !e["pass"].is_boolean())
            return false;
        ThresholdVerdict v;
        v.text = e["text"].get<std::string>();
        v.metric = e["metric"].get<std::string>();
        v.op = e["op"].get<std::string>();
        v.value = e["value"].get<double>();
        v.unit = e["unit"].get<std::string>();
        if (e["measured"].is_number())
            v.measured = e["measured"].get<double>();
        v.pass = e["pass"].get<bool>();
        read.push_back(std::move(v));
    }
    out = std::move(read);
    return true;
}

} // namespace fleet
