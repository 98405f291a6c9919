#include "Messages.h"


#include <cstdio>
#include <limits>
#include <ostream>

namespace fleet {

namespace {

std::string millis(std::uint64_t micros)
{
    // Three decimals keep every microsecond: 1500 becomes 1.500.
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(micros) / 1000.0);
    return text;
}

bool addCount(std::uint64_t &into, std::uint64_t more)
{
    // Tests the room first, as unsigned addition wraps silently; when there is too little, `into`
    // keeps its value.
    if (more > std::numeric_limits<std::uint64_t>::max() - into)
        return false;
    into += more;
    return true;
}

} // namespace

nlohmann::ordered_json messagesJson(const MessageResults &messages)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const MessageResult &m : messages)
        out.push_back({{"name", m.name},
                       {"sent", m.sent},
                       {"answered", m.answered},
                       {"late", m.late},
                       {"timed_out", m.timedOut},
                       {"not_sent", m.notSent},
                       {"pending", m.pending},
                       {"bad", m.bad},
                       {"unmatched", m.unmatched},
                       {"expects", m.expects},
                       {"latency_us", histogramJson(m.latency)},
                       {"late_latency_us", histogramJson(m.lateLatency)}});
    return out;
}

bool messagesFromJson(const nlohmann::json &j, MessageResults &out, std::string *why)
{
    auto fail = [why](const std::string &reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (!j.is_array())
        return fail("\"messages\" is not a list");
    MessageResults messages;
    for (std::size_t i = 0; i < j.size(); ++i) {
        const auto &item = j[i];
        const std::string where = "\"messages\" item " + std::to_string(i);
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string())
            return fail(where + " has no name");
        MessageResult m;
        m.name = item["name"].get<std::string>();
        if (findMessage(messages, m.name))
            return fail(where + " names \"" + m.name + "\" a second time");
        const std::pair<const char *, std::uint64_t *> counts[] = {
            {"sent", &m.sent}, {"answered", &m.answered}, {"timed_out", &m.timedOut},
            {"not_sent", &m.notSent}};
        for (const auto &[key, field] : counts) {
            if (!item.contains(key) || !item[key].is_number_unsigned())
                return fail(where + " has no count \"" + key + "\"");
            *field = item[key].get<std::uint64_t>();
        }
        // Reports written before late answers and pending sends were told
        // apart have neither: zero.
        const std::pair<const char *, std::uint64_t *> newer[] = {
            {"late", &m.late}, {"pending", &m.pending}, {"bad", &m.bad}, {"unmatched", &m.unmatched}};
        for (const auto &[key, field] : newer) {
            if (!item.contains(key))
                continue;
            if (!item[key].is_number_unsigned())
                return fail(where + " has a bad count \"" + key + "\"");
            *field = item[key].get<std::uint64_t>();
        }
        if (item.contains("expects")) {
            if (!item["expects"].is_boolean())
                return fail(where + " has a bad \"expects\"");
            m.expects = item["expects"].get<bool>();
        } else { // older reports: only a message that awaits answers has any of these
            m.expects = m.answered + m.late + m.timedOut + m.pending > 0;
        }
        std::string bad;
        if (!item.contains("latency_us") || !histogramFromJson(item["latency_us"], m.latency, bad))
            return fail(where + " has a bad latency histogram" + (bad.empty() ? "" : ": " + bad));
        if (item.contains("late_latency_us") &&
            !histogramFromJson(item["late_latency_us"], m.lateLatency, bad))
            return fail(where + " has a bad late latency histogram" +
                        (bad.empty() ? "" : ": " + bad));
        messages.push_back(std::move(m));
    }
    out = std::move(messages);
    return true;
}

void addMessages(MessageResults &into, const MessageResults &more)
{
    for (const MessageResult &m : more) {
        MessageResult *to = nullptr;
        for (MessageResult &have : into)
            if (have.name == m.name)
                to = &have;
        if (!to) {
            into.push_back(m);
            continue;
        }
        // Past 2^64 the merge refuses the reports before it gets here.
        addCount(to->sent, m.sent);
        addCount(to->answered, m.answered);
        addCount(to->late, m.late);
        addCount(to->timedOut, m.timedOut);
        addCount(to->notSent, m.notSent);
        addCount(to->pending, m.pending);
        addCount(to->bad, m.bad);
        addCount(to->unmatched, m.unmatched);
        to->expects = to->expects || m.expects;
        to->latency.merge(m.latency);
        to->lateLatency.merge(m.lateLatency);
    }
}

const MessageResult *findMessage(const MessageResults &messages, const std::string &name)
{
    // The pointer leads into the caller's list and holds only until that list changes.
    for (const MessageResult &m : messages)
        if (m.name == name)
            return &m;
    return nullptr;
}

void printMessages(std::ostream &out, const MessageResults &messages)
{
    if (messages.empty())
        return;
    char line[240];
    std::snprintf(line, sizeof line, "\n%-16s %10s %10s %10s %10s %10s %10s %10s %10s %10s\n",
                  "message", "sent", "answered", "late", "timed out", "not sent", "pending",
                  "p50 ms", "p99 ms", "max ms");
    out << line;
    for (const MessageResult &m : messages) {
        const bool any = m.latency.count() > 0;
        auto cell = [any](std::uint64_t v) { return any ? millis(v) : std::string("-"); };
        std::snprintf(line, sizeof line,
                      "%-16s %10llu %10llu %10llu %10llu %10llu %10llu %10s %10s %10s\n",
                      m.name.c_str(), static_cast<unsigned long long>(m.sent),
                      static_cast<unsigned long long>(m.answered),
                      static_cast<unsigned long long>(m.late),
                      static_cast<unsigned long long>(m.timedOut),
                      static_cast<unsigned long long>(m.notSent),
                      static_cast<unsigned long long>(m.pending),
                      cell(m.latency.percentile(50)).c_str(),
                      cell(m.latency.percentile(99)).c_str(), cell(m.latency.max()).c_str());
        out << line;
    }
    for (const MessageResult &m : messages)
        if (m.bad + m.unmatched > 0) {
            std::snprintf(line, sizeof line,
                          "%-16s %llu bad (wrong checksum or length), %llu unmatched (awaited by no send)\n",
                          m.name.c_str(), static_cast<unsigned long long>(m.bad),
                          static_cast<unsigned long long>(m.unmatched));
            out << line;
        }
}

} // namespace fleet
