#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fleet {

// Non-empty histogram buckets as (index, count), as Histogram::buckets() gives them.
using Buckets = std::vector<std::pair<int, std::uint64_t>>;
void addBuckets(Buckets &into, const Buckets &more);

// One named message within one second.
struct MessageSample
{
    std::string name;
    std::uint64_t sent = 0;
    std::uint64_t answered = 0;
    std::uint64_t timedOut = 0;
    std::uint64_t notSent = 0;
    Buckets latency; // of the answers within the second
    std::uint64_t late = 0;

    bool operator==(const MessageSample &) const = default;
};

// One wall-clock second [t, t+1) of a run.
struct SeriesSample
{
    std::int64_t t = 0; // unix seconds
    // Terminals in each state at the end of the second.
    std::uint64_t loggedIn = 0;
    std::uint64_t connecting = 0;
    std::uint64_t waiting = 0;
    // What happened within the second.
    std::uint64_t logins = 0;
    std::uint64_t drops = 0;
    std::uint64_t reconnects = 0;
    std::uint64_t failedConnects = 0;
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    std::uint64_t replies = 0;
    Buckets connect; // latencies recorded within the second, in microseconds
    Buckets reply;
    std::vector<MessageSample> messages; // the scenario's, by name

    bool operator==(const SeriesSample &) const = default;
};

// A run's samples, one per second, in order of t.
using Series = std::vector<SeriesSample>;

// Adds a message's second to the list by name.
void addMessageSample(std::vector<MessageSample> &into, const MessageSample &m);

nlohmann::ordered_json seriesJson(const Series &series);
// False and a reason when `j` is not a series of ours.
bool seriesFromJson(const nlohmann::json &j, Series &out, std::string *why);
// Aligns the shards' series by wall-clock second and adds them up, the
// latencies bucket by bucket.
Series mergeSeries(const std::vector<const Series *> &shards);

} // namespace fleet
