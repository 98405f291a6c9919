/*
 * Turns a run's per-second samples into JSON and back, and adds up the series of several shards.
 * Latencies travel as (index, count) bucket lists: seriesJson() writes them beside percentiles
 * derived from them, seriesFromJson() reads the buckets and ignores the percentiles, and
 * mergeSeries() adds them index by index. The reader refuses bucket lists that are not in rising
 * index order and addBuckets() writes them so, because histogramOf() relies on that order. The
 * plain counters go through one table, kFields, in the writer, the reader and the merge alike.
 */
#include "Series.h"

#include "Histogram.h"

#include <map>

namespace fleet {

namespace {

// Rebuilds a histogram so that percentiles can be asked of it. The list must be in rising index
// order, since its last entry is taken as the highest bucket.
Histogram histogramOf(const Buckets &buckets)
{
    Histogram h;
    for (const auto &[index, count] : buckets)
        h.addBucket(index, count);
    // The maximum within a second is not kept; the highest bucket stands in.
    if (!buckets.empty())
        h.raiseMax(Histogram::valueOf(buckets.back().first));
    return h;
}

nlohmann::ordered_json bucketsJson(const Buckets &buckets)
{
    // Starts as an array, not null, so that an empty list is written as [], which bucketsFrom()
    // accepts.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto &[index, count] : buckets)
        out.push_back({index, count});
    return out;
}

// Converts microseconds to milliseconds: 2500 becomes 2.5. Without a sample the result is JSON
// null, so that a second in which nothing was timed does not read as a latency of 0.
nlohmann::ordered_json millis(const Histogram &h, double percent)
{
    if (h.count() == 0)
        return nullptr;
    return static_cast<double>(h.percentile(percent)) / 1000.0;
}

// Appends to `out`, which the callers pass empty. On false it may hold the pairs read before the
// bad one; the callers then give up the sample.
bool bucketsFrom(const nlohmann::json &j, Buckets &out)
{
    if (!j.is_array())
        return false;
    // Starting at -1 admits index 0; after that each index must exceed the one before, so
    // [[3,1],[7,2]] is read while [[7,2],[3,1]] and a repeated index are refused.
    int previous = -1;
    for (const auto &b : j) {
        if (!b.is_array() || b.size() != 2 || !b[0].is_number_integer() ||
            !b[1].is_number_unsigned())
            return false;
        // Range-checked as 64 bits before it is narrowed: 4294967301 would otherwise become 5 in a
        // 32-bit int.
        const auto index = b[0].get<std::int64_t>();
        if (index <= previous || index >= Histogram::kBuckets)
            return false;
        previous = static_cast<int>(index);
        out.emplace_back(previous, b[1].get<std::uint64_t>());
    }
    return true;
}

// Ties a JSON key to a counter by pointer to member, so that s.*f.member reaches that counter in
// whichever sample is at hand.
struct Field
{
    const char *key;
    std::uint64_t SeriesSample::*member;
};

// A counter listed here is written, required on reading and summed in a merge. None is optional,
// so a new entry makes seriesFromJson() refuse reports written without its key.
constexpr Field kFields[] = {
    {"logged_in", &SeriesSample::loggedIn},
    {"connecting", &SeriesSample::connecting},
    {"waiting", &SeriesSample::waiting},
    {"logins", &SeriesSample::logins},
    {"drops", &SeriesSample::drops},
    {"reconnects", &SeriesSample::reconnects},
    {"failed_connects", &SeriesSample::failedConnects},
    {"bytes_in", &SeriesSample::bytesIn},
    {"bytes_out", &SeriesSample::bytesOut},
    {"replies", &SeriesSample::replies},
};

// Adds to the entry of the same name or appends a copy, so names stay in the order they first
// appear. A count added to MessageSample must be summed here too, or a merge keeps the first
// shard's value.
void addSample(std::vector<MessageSample> &into, const MessageSample &m)
{
    for (MessageSample &have : into)
        if (have.name == m.name) {
            have.sent += m.sent;
            have.answered += m.answered;
            have.late += m.late;
            have.timedOut += m.timedOut;
            have.notSent += m.notSent;
            addBuckets(have.latency, m.latency);
            return;
        }
    into.push_back(m);
}

nlohmann::ordered_json messagesJson(const std::vector<MessageSample> &messages)
{
    // A list by name, as the report's own "messages" (schema 1 wrote an object).
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const MessageSample &m : messages) {
        const Histogram latency = histogramOf(m.latency);
        out.push_back({{"name", m.name},
                       {"sent", m.sent},
                       {"answered", m.answered},
                       {"late", m.late},
                       {"timed_out", m.timedOut},
                       {"not_sent", m.notSent},
                       {"latency_p50_ms", millis(latency, 50)},
                       {"latency_p99_ms", millis(latency, 99)},
                       {"latency_buckets", bucketsJson(m.latency)}});
    }
    return out;
}

bool messagesFrom(const nlohmann::json &j, std::vector<MessageSample> &out)
{
    if (!j.is_object() && !j.is_array())
        return false;
    // A list of named items; in reports of schema 1 an object by name (in
    // the order written, not nlohmann::json's sorted one: the ordered parse
    // is done by the caller where it matters; names sort here).
    std::vector<std::pair<std::string, const nlohmann::json *>> items;
    if (j.is_array()) {
        for (const auto &item : j) {
            if (!item.is_object() || !item.contains("name") || !item["name"].is_string())
                return false;
            // Points into `j` instead of copying the item; `j` outlives the list.
            items.emplace_back(item["name"].get<std::string>(), &item);
        }
    } else {
        for (const auto &[name, item] : j.items())
            items.emplace_back(name, &item);
    }
    for (const auto &[name, itemPointer] : items) {
        const nlohmann::json &item = *itemPointer;
        MessageSample m;
        m.name = name;
        const std::pair<const char *, std::uint64_t *> counts[] = {
            {"sent", &m.sent}, {"answered", &m.answered}, {"timed_out", &m.timedOut},
            {"not_sent", &m.notSent}};
        // The object form was gathered without looking at its items, so they are checked here.
        if (!item.is_object())
            return false;
        for (const auto &[key, field] : counts) {
            if (!item.contains(key) || !item[key].is_number_unsigned())
                return false;
            *field = item[key].get<std::uint64_t>();
        }
        if (item.contains("late")) { // not in older reports
            if (!item["late"].is_number_unsigned())
                return false;
            m.late = item["late"].get<std::uint64_t>();
        }
        if (!item.contains("latency_buckets") || !bucketsFrom(item["latency_buckets"], m.latency))
            return false;
        out.push_back(std::move(m));
    }
    return true;
}

} // namespace

void addMessageSample(std::vector<MessageSample> &into, const MessageSample &m)
{
    addSample(into, m);
}

// Sums through an ordered map: (3,1),(7,2) plus (7,5),(9,1) gives (3,1),(7,7),(9,1), in rising
// order with each index once, as bucketsFrom() demands.
void addBuckets(Buckets &into, const Buckets &more)
{
    std::map<int, std::uint64_t> sum(into.begin(), into.end());
    for (const auto &[index, count] : more)
        sum[index] += count;
    into.assign(sum.begin(), sum.end());
}

nlohmann::ordered_json seriesJson(const Series &series)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const SeriesSample &s : series) {
        nlohmann::ordered_json j = {{"t", s.t}};
        for (const Field &f : kFields)
            j[f.key] = s.*f.member;
        const Histogram connect = histogramOf(s.connect);
        const Histogram reply = histogramOf(s.reply);
        j["connect_p50_ms"] = millis(connect, 50);
        j["connect_p99_ms"] = millis(connect, 99);
        j["reply_p50_ms"] = millis(reply, 50);
        j["reply_p99_ms"] = millis(reply, 99);
        // The buckets themselves, so that shards' seconds merge exactly.
        j["connect_buckets"] = bucketsJson(s.connect);
        j["reply_buckets"] = bucketsJson(s.reply);
        // Left out when empty; the reader takes a missing "messages" as none.
        if (!s.messages.empty())
            j["messages"] = messagesJson(s.messages);
        out.push_back(std::move(j));
    }
    return out;
}

// Builds a local series and moves it out at the end, so on failure `out` stays as it was. `why`
// may be null.
bool seriesFromJson(const nlohmann::json &j, Series &out, std::string *why)
{
    auto fail = [why](const std::string &reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (!j.is_array())
        return fail("\"series\" is not an array");
    Series series;
    for (std::size_t i = 0; i < j.size(); ++i) {
        const auto &item = j[i];
        const std::string where = "\"series\" sample " + std::to_string(i);
        if (!item.is_object() || !item.contains("t") || !item["t"].is_number_integer())
            return fail(where + " has no whole second \"t\"");
        SeriesSample s;
        s.t = item["t"].get<std::int64_t>();
        // Gaps are allowed, repeats are not: 100, 101, 105 is read; 100, 100 is refused.
        if (!series.empty() && s.t <= series.back().t)
            return fail(where + " is not after the one before it");
        for (const Field &f : kFields) {
            if (!item.contains(f.key) || !item[f.key].is_number_unsigned())
                return fail(where + " has no count \"" + f.key + "\"");
            s.*f.member = item[f.key].get<std::uint64_t>();
        }
        if (!item.contains("connect_buckets") || !bucketsFrom(item["connect_buckets"], s.connect) ||
            !item.contains("reply_buckets") || !bucketsFrom(item["reply_buckets"], s.reply))
            return fail(where + " has bad latency buckets");
        if (item.contains("messages") && !messagesFrom(item["messages"], s.messages))
            return fail(where + " has bad \"messages\"");
        series.push_back(std::move(s));
    }
    out = std::move(series);
    return true;
}

// Works over the union of the shards' seconds. With 30 logged in at t=100 in one shard and 20 in
// another, the merged second has 50; a second found in one shard alone keeps that shard's figures.
// The pointers must not be null.
Series mergeSeries(const std::vector<const Series *> &shards)
{
    std::map<std::int64_t, SeriesSample> seconds;
    for (const Series *shard : shards) {
        for (const SeriesSample &s : *shard) {
            SeriesSample &m = seconds[s.t];
            m.t = s.t;
            for (const Field &f : kFields)
                m.*f.member += s.*f.member;
            addBuckets(m.connect, s.connect);
            addBuckets(m.reply, s.reply);
            for (const MessageSample &message : s.messages)
                addSample(m.messages, message);
        }
    }
    Series out;
    out.reserve(seconds.size());
    // The map yields rising t, the order seriesFromJson() insists on.
    for (auto &[t, s] : seconds)
        out.push_back(std::move(s));
    return out;
}

} // namespace fleet
