#include "RunOptions.h"

#include "Plan.h"
#include "Report.h"

#include <charconv>

namespace fleet {

namespace {

// The shortest text that reads back as `v`: 1048576, not 1.04858e+06.
std::string number(double v)
{
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    return ec == std::errc() ? std::string(text, end) : std::string("?");
}

} // namespace

std::vector<std::pair<std::string, std::string>> describeOptions(const FleetOptions &o)
{
    std::string host = o.center.address().to_string();
    if (o.center.address().is_v6())
        host = std::string("[").append(host).append("]");
    std::vector<std::pair<std::string, std::string>> out = {
        {"--center", host + ":" + std::to_string(o.center.port())},
        {"--first", deviceNumber(o.first)},
        {"--count", std::to_string(o.count)},
        {"--shard", std::to_string(o.shardIndex) + "/" + std::to_string(o.shardCount)},
        {"--rate", number(o.rate)},
        {"--duration", o.duration ? number(*o.duration) : "until stopped"},
        {"--reply", o.reply == Reply::Ok     ? "ok"
                    : o.reply == Reply::Fail ? "fail"
                                             : "none"},
        {"--quiet-gap", std::to_string(o.quietGapMs)},
        {"--retry", std::to_string(o.retryMs)},
        {"--threads", std::to_string(o.threads)},
        {"--seed", std::to_string(o.seed)},
    };
    if (!o.backoff)
        out.emplace_back("--no-backoff", "on");
    if (!o.scenarioPath.empty())
        out.emplace_back("--scenario", o.scenarioPath);
    if (!o.devicesPath.empty())
        out.emplace_back("--devices", o.devicesPath);
    if (!o.send.empty()) {
        out.emplace_back("--send", hexText(o.send));
        out.emplace_back("--every", std::to_string(o.everyMs));
    }
    if (!o.sources.empty()) {
        std::string sources = o.sources.front().to_string();
        if (o.sources.size() > 1)
            sources.append("-").append(o.sources.back().to_string());
        out.emplace_back("--source", sources);
    }
    return out;
}

} // namespace fleet
