#include "MergeCheck.h"

#include <limits>

namespace fleet {

std::optional<std::string> mergeOverflow(const std::vector<Report> &reports)
{
    using Count = std::uint64_t (*)(const Report &);
    const std::pair<const char *, Count> counts[] = {
        {"terminals", [](const Report &r) { return r.terminals; }},
        {"logged_in_once", [](const Report &r) { return r.loggedInOnce; }},
        {"peak_logged_in", [](const Report &r) { return r.peakLoggedIn; }},
        {"logins", [](const Report &r) { return r.logins; }},
        {"failed_connects", [](const Report &r) { return r.failedConnects; }},
        {"drops", [](const Report &r) { return r.drops; }},
        {"reconnects", [](const Report &r) { return r.reconnects; }},
        {"bytes_in", [](const Report &r) { return r.bytesIn; }},
        {"bytes_out", [](const Report &r) { return r.bytesOut; }},
        {"replies_sent", [](const Report &r) { return r.repliesSent; }},
        {"not_sent", [](const Report &r) { return r.notSent; }},
        // Bucket by bucket cannot overflow where the totals do not.
        {"latency_us.connect", [](const Report &r) { return r.connect.count(); }},
        {"latency_us.first_byte", [](const Report &r) { return r.firstByte.count(); }},
        {"latency_us.reply", [](const Report &r) { return r.reply.count(); }},
    };
    for (const auto &[name, count] : counts) {
        std::uint64_t total = 0;
        for (const Report &r : reports) {
            const std::uint64_t n = count(r);
            // Compares with the room left, since the sum itself would already have wrapped: at a
            // total of 2^64 - 10 there is room for 9 more, and 10 is refused.
            if (n > std::numeric_limits<std::uint64_t>::max() - total)
                return std::string("the reports' \"") + name + "\" add up past 2^64";
            total += n;
        }
    }
    return std::nullopt;
}

std::vector<std::pair<std::size_t, std::size_t>> sameReports(const std::vector<Report> &reports)
{
    // Compares the reports as toJson writes them, so the spacing or key order of the files they
    // came from makes no difference.
    std::vector<std::string> texts;
    for (const Report &r : reports)
        texts.push_back(toJson(r));
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t j = 1; j < texts.size(); ++j)
        for (std::size_t i = 0; i < j; ++i)
            if (texts[i] == texts[j]) {
                out.emplace_back(i, j);
                // Three equal reports give (0, 1) and (0, 2), but not (1, 2).
                break; // named once, against its first
            }
    return out;
}

} // namespace fleet
