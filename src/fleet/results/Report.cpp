#include "Report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <ostream>

namespace fleet {

using nlohmann::json;

namespace {

std::string millis(std::uint64_t micros)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(micros) / 1000.0);
    return text;
}

} // namespace

std::string deviceNumber(std::uint64_t number)
{
    // Pads to eleven digits, so 42 becomes 00000000042. It goes into the JSON as a string, since a
    // number would lose the zeros.
    char text[32];
    std::snprintf(text, sizeof text, "%011llu", static_cast<unsigned long long>(number));
    return text;
}

std::string toJson(const Report &r)
{
    nlohmann::ordered_json j = {
        {"schema", kReportSchema},
        {"run_id", r.runId},
        {"terminals", r.terminals},
        {"first", deviceNumber(r.first)},
        {"last", deviceNumber(r.last)},
        {"shard", r.shard},
        {"logged_in_once", r.loggedInOnce},
        {"peak_logged_in", r.peakLoggedIn},
        {"logins", r.logins},
        {"failed_connects", r.failedConnects},
        {"drops", r.drops},
        {"reconnects", r.reconnects},
        {"bytes_in", r.bytesIn},
        {"bytes_out", r.bytesOut},
        {"replies_sent", r.repliesSent},
        {"not_sent", r.notSent},
        {"frames",
         {{"found", r.frames}, {"oversized", r.oversizedFrames}, {"stray_bytes", r.strayBytes}}},
        {"ramp_seconds", r.rampSeconds},
        {"ramp_cpu_seconds", r.rampCpuSeconds},
        {"latency_us",
         {{"connect", histogramJson(r.connect)},
          {"first_byte", histogramJson(r.firstByte)},
          {"reply", histogramJson(r.reply)}}},
    };
    if (!r.messages.empty())
        j["messages"] = messagesJson(r.messages);
    if (r.seed)
        j["seed"] = *r.seed;
    if (!r.partial.empty())
        j["partial"] = r.partial;
    if (!r.aborted.empty())
        j["aborted"] = r.aborted;
    if (r.started)
        j["started"] = *r.started;
    if (r.leftClosed || r.leftReset || r.vanished || r.returned)
        j["churn"] = {{"left_closed", r.leftClosed},
                      {"left_reset", r.leftReset},
                      {"vanished", r.vanished},
                      {"returned", r.returned}};
    if (r.rssStartKb && r.rssAfterRampKb)
        j["memory_kb"] = {{"rss_start", *r.rssStartKb}, {"rss_after_ramp", *r.rssAfterRampKb}};
    if (r.rssEndKb && j.contains("memory_kb"))
        j["memory_kb"]["rss_end"] = *r.rssEndKb;
    if (r.startedAt)
        j["started_at"] = *r.startedAt;
    if (!r.options.empty()) {
        nlohmann::ordered_json options = nlohmann::ordered_json::object();
        for (const auto &[name, value] : r.options)
            options[name] = value;
        j["options"] = options;
    }
    j["series"] = seriesJson(r.series);
    j["thresholds"] = verdictsToJson(r.thresholds);
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<Report> reportFromJson(const std::string &text, std::string *error)
{
    const json j = json::parse(text, nullptr, false);
    auto fail = [error](const std::string &why) -> std::optional<Report> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (j.is_discarded() || !j.is_object())
        return fail("not JSON");
    Report r;
    r.schema = 1; // from before the report said
    if (j.contains("schema")) {
        if (!j["schema"].is_number_unsigned())
            return fail("bad \"schema\"");
        const auto schema = j["schema"].get<std::uint64_t>();
        if (schema > static_cast<std::uint64_t>(kReportSchema))
            return fail("schema " + std::to_string(schema) + " is newer than this program reads (" +
                        std::to_string(kReportSchema) + ")");
        r.schema = static_cast<int>(schema);
    }
    if (j.contains("run_id")) {
        if (!j["run_id"].is_string())
            return fail("bad \"run_id\"");
        r.runId = j["run_id"].get<std::string>();
    }
    if (j.contains("seed")) {
        if (!j["seed"].is_number_unsigned())
            return fail("bad \"seed\"");
        r.seed = j["seed"].get<std::uint64_t>();
    }
    if (j.contains("aborted")) {
        if (!j["aborted"].is_string())
            return fail("bad \"aborted\"");
        r.aborted = j["aborted"].get<std::string>();
    }
    if (j.contains("partial")) {
        if (!j["partial"].is_array())
            return fail("bad \"partial\"");
        for (const auto &p : j["partial"]) {
            if (!p.is_string())
                return fail("bad \"partial\"");
            r.partial.push_back(p.get<std::string>());
        }
    }
    const std::pair<const char *, std::uint64_t *> counters[] = {
        {"terminals", &r.terminals},
        {"logged_in_once", &r.loggedInOnce},
        {"peak_logged_in", &r.peakLoggedIn},
        {"logins", &r.logins},
        {"failed_connects", &r.failedConnects},
        {"drops", &r.drops},
        {"reconnects", &r.reconnects},
        {"bytes_in", &r.bytesIn},
        {"bytes_out", &r.bytesOut},
        {"replies_sent", &r.repliesSent},
    };
    for (const auto &[key, field] : counters) {
        if (!j.contains(key) || !j[key].is_number_unsigned())
            return fail(std::string("no count \"") + key + "\"");
        *field = j[key].get<std::uint64_t>();
    }
    if (j.contains("not_sent")) { // reports from before it was counted lack it
        if (!j["not_sent"].is_number_unsigned())
            return fail("bad count \"not_sent\"");
        r.notSent = j["not_sent"].get<std::uint64_t>();
    }
    if (j.contains("frames")) { // nor these
        const auto &f = j["frames"];
        const std::pair<const char *, std::uint64_t *> counts[] = {
            {"found", &r.frames}, {"oversized", &r.oversizedFrames}, {"stray_bytes", &r.strayBytes}};
        if (!f.is_object())
            return fail("bad \"frames\"");
        for (const auto &[key, field] : counts) {
            if (!f.contains(key) || !f[key].is_number_unsigned())
                return fail(std::string("bad count \"frames.") + key + "\"");
            *field = f[key].get<std::uint64_t>();
        }
    }
    auto number = [&j](const char *key, std::uint64_t &out) {
        if (!j.contains(key) || !j[key].is_string())
            return false;
        const std::string s = j[key].get<std::string>();
        if (s.empty() || s.size() > 11 ||
            !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        out = std::stoull(s);
        return true;
    };
    if (!number("first", r.first) || !number("last", r.last))
        return fail("no device numbers \"first\" and \"last\"");
    if (j.contains("shard") && j["shard"].is_string())
        r.shard = j["shard"].get<std::string>();
    if (j.contains("ramp_seconds") && j["ramp_seconds"].is_number())
        r.rampSeconds = j["ramp_seconds"].get<double>();
    if (j.contains("ramp_cpu_seconds") && j["ramp_cpu_seconds"].is_number())
        r.rampCpuSeconds = j["ramp_cpu_seconds"].get<double>();
    if (!j.contains("latency_us") || !j["latency_us"].is_object())
        return fail("no \"latency_us\"");
    const json &lat = j["latency_us"];
    const std::pair<const char *, Histogram *> histograms[] = {
        {"connect", &r.connect}, {"first_byte", &r.firstByte}, {"reply", &r.reply}};
    for (const auto &[key, h] : histograms) {
        std::string why;
        if (!lat.contains(key) || !histogramFromJson(lat[key], *h, why))
            return fail(std::string("bad histogram \"") + key + "\"" +
                        (why.empty() ? "" : ": " + why));
    }
    // Reports of older versions have no series, start or options.
    std::string why;
    if (j.contains("series") && !seriesFromJson(j["series"], r.series, &why))
        return fail(why);
    if (j.contains("started_at") && j["started_at"].is_number())
        r.startedAt = j["started_at"].get<double>();
    if (j.contains("options") && j["options"].is_object()) {
        // In the order written, which is the command line's.
        const auto options = nlohmann::ordered_json::parse(text)["options"];
        for (const auto &[name, value] : options.items())
            r.options.emplace_back(name,
                                   value.is_string() ? value.get<std::string>() : value.dump());
    }
    if (j.contains("messages") && !messagesFromJson(j["messages"], r.messages, &why))
        return fail(why);
    if (j.contains("started")) {
        if (!j["started"].is_number_unsigned())
            return fail("bad count \"started\"");
        r.started = j["started"].get<std::uint64_t>();
    }
    if (j.contains("churn")) {
        const json &c = j["churn"];
        const std::pair<const char *, std::uint64_t *> churn[] = {{"left_closed", &r.leftClosed},
                                                                   {"left_reset", &r.leftReset},
                                                                   {"vanished", &r.vanished},
                                                                   {"returned", &r.returned}};
        for (const auto &[key, field] : churn) {
            if (!c.is_object() || !c.contains(key) || !c[key].is_number_unsigned())
                return fail(std::string("no churn count \"") + key + "\"");
            *field = c[key].get<std::uint64_t>();
        }
    }
    if (j.contains("thresholds") && !verdictsFromJson(j["thresholds"], r.thresholds))
        return fail("bad \"thresholds\"");
    return r;
}

Report merge(const std::vector<Report> &reports)
{
    Report m;
    if (reports.empty())
        return m;
    m.first = reports.front().first;
    m.last = reports.front().last;
    for (const Report &r : reports) {
        m.terminals += r.terminals;
        m.first = std::min(m.first, r.first);
        m.last = std::max(m.last, r.last);
        m.loggedInOnce += r.loggedInOnce;
        m.peakLoggedIn += r.peakLoggedIn;
        m.logins += r.logins;
        m.failedConnects += r.failedConnects;
        m.drops += r.drops;
        m.reconnects += r.reconnects;
        m.bytesIn += r.bytesIn;
        m.bytesOut += r.bytesOut;
        m.repliesSent += r.repliesSent;
        m.notSent += r.notSent;
        m.frames += r.frames;
        m.oversizedFrames += r.oversizedFrames;
        m.strayBytes += r.strayBytes;
        m.rampSeconds = std::max(m.rampSeconds, r.rampSeconds);
        m.rampCpuSeconds += r.rampCpuSeconds;
        m.connect.merge(r.connect);
        m.firstByte.merge(r.firstByte);
        m.reply.merge(r.reply);
        if (r.startedAt)
            m.startedAt = m.startedAt ? std::min(*m.startedAt, *r.startedAt) : *r.startedAt;
        addMessages(m.messages, r.messages);
        m.leftClosed += r.leftClosed;
        m.leftReset += r.leftReset;
        m.vanished += r.vanished;
        m.returned += r.returned;
    }
    if (std::any_of(reports.begin(), reports.end(), [](const Report &r) { return r.started; })) {
        m.started = 0;
        for (const Report &r : reports)
            *m.started += r.started.value_or(r.terminals);
    }
    std::vector<const Series *> series;
    for (const Report &r : reports)
        series.push_back(&r.series);
    m.series = mergeSeries(series);
    // The options all shards ran with, less those that describe one slice.
    for (const auto &option : reports.front().options) {
        const std::string &name = option.first;
        if (name == "--first" || name == "--count" || name == "--shard" || name == "--source")
            continue;
        if (std::all_of(reports.begin(), reports.end(), [&option](const Report &r) {
                return std::find(r.options.begin(), r.options.end(), option) != r.options.end();
            }))
            m.options.push_back(option);
    }
    m.shard = "merged from " + std::to_string(reports.size());
    m.runId = reports.front().runId;
    m.seed = reports.front().seed;
    for (const Report &r : reports) {
        if (r.runId != m.runId)
            m.runId.clear(); // of several runs: none
        if (r.seed != m.seed)
            m.seed.reset();
        m.partial.insert(m.partial.end(), r.partial.begin(), r.partial.end());
    }
    return m;
}

void printSummary(std::ostream &out, const Report &r)
{
    auto row = [&out](const char *name, const std::string &value) {
        char label[32];
        std::snprintf(label, sizeof label, "%-24s ", name);
        out << label << value << "\n"; // a value of any length, whole
    };
    auto n = [](std::uint64_t v) { return std::to_string(v); };
    row("terminals", n(r.terminals) + "  (" + deviceNumber(r.first) + " .. " +
                         deviceNumber(r.last) + ", shard " + r.shard + ")");
    if (!r.runId.empty())
        row("run", r.runId);
    if (r.seed)
        row("seed", n(*r.seed));
    for (const std::string &p : r.partial)
        row("PARTIAL", p);
    if (!r.aborted.empty())
        row("ABORTED", r.aborted);
    row("logged in at least once", n(r.loggedInOnce));
    row("peak logged in at once", n(r.peakLoggedIn));
    row("logins", n(r.logins));
    row("failed connects", n(r.failedConnects));
    row("drops", n(r.drops));
    row("reconnects", n(r.reconnects));
    row("bytes in", n(r.bytesIn));
    row("bytes out", n(r.bytesOut));
    row("replies sent", n(r.repliesSent));
    row("not sent", n(r.notSent));
    if (r.frames || r.oversizedFrames || r.strayBytes) {
        row("frames received", n(r.frames));
        row("frames past the limit", n(r.oversizedFrames));
        row("bytes in no frame", n(r.strayBytes));
    }
    if (r.started)
        row("started by the stages", n(*r.started));
    if (r.leftClosed || r.leftReset || r.vanished || r.returned) {
        row("churn: left (close)", n(r.leftClosed));
        row("churn: left (reset)", n(r.leftReset));
        row("churn: vanished", n(r.vanished));
        row("churn: came back", n(r.returned));
    }
    char ramp[64];
    std::snprintf(ramp, sizeof ramp, "%.3f s (CPU %.3f s)", r.rampSeconds, r.rampCpuSeconds);
    row("ramp", ramp);
    out << "\n";
    char line[160];
    std::snprintf(line, sizeof line, "%-24s %10s %10s %10s %10s %10s\n", "latency (ms)", "count",
                  "p50", "p95", "p99", "max");
    out << line;
    const std::pair<const char *, const Histogram *> rows[] = {
        {"connect", &r.connect},
        {"login to first byte", &r.firstByte},
        {"burst end to reply", &r.reply}};
    for (const auto &[name, h] : rows) {
        const std::uint64_t count = h->count();
        auto cell = [count](std::uint64_t v) { return count == 0 ? std::string("-") : millis(v); };
        std::snprintf(line, sizeof line, "%-24s %10llu %10s %10s %10s %10s\n", name,
                      static_cast<unsigned long long>(count), cell(h->percentile(50)).c_str(),
                      cell(h->percentile(95)).c_str(), cell(h->percentile(99)).c_str(),
                      cell(h->max()).c_str());
        out << line;
    }
    printMessages(out, r.messages);
    printVerdicts(out, r.thresholds);
}

} // namespace fleet
