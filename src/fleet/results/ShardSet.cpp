/*
 * Checks whether a set of reports adds up to one whole run before their figures are summed as
 * such. shardSetProblems() parses the shard texts first, then looks at the split, the run ids and
 * the device ranges in turn, collecting problems instead of stopping at the first. `shards`,
 * `reports` and `names` share one index, by which a problem finds the name to print.
 */
#include "ShardSet.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

namespace fleet {

namespace {

struct ShardOf
{
    int index = 0;
    int count = 0;
};

// Takes "I/N" with 0 <= I < N and nothing around the numbers: "2/4" is read, while "4/4", "1x/4"
// and "merged from 3" are not. Checking where from_chars stopped is what catches trailing
// characters.
std::optional<ShardOf> parseShard(const std::string &text)
{
    const auto slash = text.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    ShardOf s;
    const char *begin = text.data();
    const char *end = begin + text.size();
    auto [p, ec] = std::from_chars(begin, begin + slash, s.index);
    if (ec != std::errc() || p != begin + slash)
        return std::nullopt;
    auto [q, ec2] = std::from_chars(begin + slash + 1, end, s.count);
    if (ec2 != std::errc() || q != end || s.count < 1 || s.index < 0 || s.index >= s.count)
        return std::nullopt;
    return s;
}

// Goes by the option being listed in the report, whatever its value.
bool fromDevicesFile(const Report &r)
{
    return std::any_of(r.options.begin(), r.options.end(),
                       [](const auto &o) { return o.first == "--devices"; });
}

std::string range(const Report &r)
{
    return deviceNumber(r.first) + ".." + deviceNumber(r.last);
}

} // namespace

// `names` needs an entry for each report, in the same order.
std::vector<std::string> shardSetProblems(const std::vector<Report> &reports,
                                          const std::vector<std::string> &names)
{
    std::vector<std::string> out;
    std::vector<std::optional<ShardOf>> shards;
    for (std::size_t k = 0; k < reports.size(); ++k) {
        shards.push_back(parseShard(reports[k].shard));
        if (!shards.back())
            out.push_back(names[k] + " is not one shard of a run (shard \"" + reports[k].shard +
                          "\")");
    }

    // One N, and each index of it once.
    std::map<int, std::vector<std::size_t>> byCount;
    for (std::size_t k = 0; k < reports.size(); ++k)
        if (shards[k])
            byCount[shards[k]->count].push_back(k);
    // With several N there is no one split to check against, so missing and repeated indexes are
    // looked for only when the readable shards agree on N.
    if (byCount.size() > 1) {
        std::string which;
        for (const auto &[count, files] : byCount)
            for (std::size_t k : files)
                which += (which.empty() ? "" : ", ") + names[k] + " is " + reports[k].shard;
        out.push_back("the reports are shards of different splits: " + which);
    } else if (byCount.size() == 1) {
        const int count = byCount.begin()->first;
        // One slot per index of the split: 0/3, 2/3 and 2/3 leave slot 1 empty, reported as
        // missing, and put two reports in slot 2, reported as repeated.
        std::vector<std::vector<std::size_t>> at(static_cast<std::size_t>(count));
        for (std::size_t k : byCount.begin()->second)
            at[static_cast<std::size_t>(shards[k]->index)].push_back(k);
        for (int i = 0; i < count; ++i) {
            const auto &files = at[static_cast<std::size_t>(i)];
            const std::string shard = std::to_string(i) + "/" + std::to_string(count);
            if (files.empty()) {
                out.push_back("shard " + shard + " is missing");
            } else if (files.size() > 1) {
                std::string which;
                for (std::size_t k : files)
                    which += (which.empty() ? "" : " and ") + names[k];
                out.push_back(which + " are each shard " + shard);
            }
        }
    }

    // One run: the first report that says which run it is names it.
    std::optional<std::size_t> first;
    for (std::size_t k = 0; k < reports.size(); ++k) {
        // A report without a run id can be neither matched nor contradicted.
        if (reports[k].runId.empty())
            continue;
        if (!first)
            first = k;
        else if (reports[k].runId != reports[*first].runId)
            out.push_back(names[k] + " is of another run (run " + reports[k].runId + ", not " +
                          reports[*first].runId + " as " + names[*first] + ")");
    }

    // Device numbers a terminal of two shards: counted twice. A devices
    // file's rows need not be in order, so its ranges say nothing.
    for (std::size_t j = 1; j < reports.size(); ++j)
        for (std::size_t i = 0; i < j; ++i) {
            const Report &a = reports[i], &b = reports[j];
            if (fromDevicesFile(a) || fromDevicesFile(b) || a.terminals == 0 || b.terminals == 0)
                continue;
            // Both ends belong to a range: 1..500 and 500..999 share 500, while 1..500 and
            // 501..999 share nothing.
            if (a.first <= b.last && b.first <= a.last)
                out.push_back(names[i] + " (" + range(a) + ") and " + names[j] + " (" + range(b) +
                              ") have device numbers in common");
        }
    return out;
}

} // namespace fleet
