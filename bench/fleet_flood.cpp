// Memory under a flood: a center on loopback writes update frames to every
// terminal as fast as it can (about 190 MB/s in all, if the machine keeps up)
// while each terminal's answer waits out a 30 s think time, so answers pile
// up faster than they leave. The fleet's resident memory is sampled every
// second and printed, with the rate the flood reached: it stays flat when what
// waits is bounded. The center runs in a child process, so that its own
// memory is not counted. Loopback only; bounded in count (200 terminals by
// default) and time (20 s by default).

#include "ChildCenter.h"
#include "Fleet.h"

#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

using namespace fleet;

namespace {

const char *const kScenario = R"(
framing: {size: 3}
messages:
  - {name: answer, frame: "7E 01 01", answer: {hex: "7E 02"}, think: 30s}
)";

double residentMb()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * 4096.0 / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    const std::uint64_t count = argc > 1 ? std::stoull(argv[1]) : 200;
    const int seconds = argc > 2 ? std::stoi(argv[2]) : 20;
    constexpr int kEveryMs = 10;
    // 190 MB/s over the fleet, in whole 3-byte frames every 10 ms per terminal.
    const std::size_t frames =
        static_cast<std::size_t>(190e6 / double(count) / (1000.0 / kEveryMs) / 3);
    std::string burst;
    for (std::size_t k = 0; k < frames; ++k)
        burst += std::string("\x7E\x02\x00", 3);

    const scenario::Scenario s = benchScenario(kScenario, "scenario");
    const ChildCenter center(
        nullptr,
        [&](LoadCenter &c) {
            std::this_thread::sleep_for(std::chrono::seconds(1)); // the logins
            c.broadcastBytes(burst, kEveryMs);
        },
        std::chrono::seconds(seconds + 5)); // ended sooner
    if (center.port() == 0)
        return 1;
    const FleetOptions o = benchFleet(center.port(), count, 2, seconds, s);
    raiseOpenFileLimit();
    Fleet fleet(o);
    std::vector<double> rss;
    std::vector<double> rate;
    const Report r = fleet.run([&](const Status &st) {
        rss.push_back(residentMb());
        rate.push_back(static_cast<double>(st.bytesInPerSecond) / 1e6);
    });
    if (rss.size() < 6)
        return 1;

    std::printf("%llu terminals, a flood of %zu-frame bursts every %d ms each, answers thinking "
                "30 s, %d s:\n",
                static_cast<unsigned long long>(count), frames, kEveryMs, seconds);
    for (std::size_t k = 0; k < rss.size(); ++k)
        std::printf("  %2zu s: resident %6.1f MB, in %6.1f MB/s\n", k + 1, rss[k], rate[k]);
    double mean = 0;
    for (std::size_t k = 1; k < rate.size(); ++k)
        mean += rate[k];
    mean /= double(rate.size() - 1);
    // From the 3rd second: the first take the logins and the first answers.
    const std::size_t from = 2;
    const double growth = rss.back() - rss[from];
    const double span = double(rss.size() - 1 - from);
    const MessageResult *m = findMessage(r.messages, "answer");
    std::printf("flood %.1f MB/s on average (%.1f MB in); resident %.1f MB at %zu s, %.1f MB at "
                "%zu s: %+.2f MB/s\n",
                mean, double(r.bytesIn) / 1e6, rss[from], from + 1, rss.back(), rss.size(),
                growth / span);
    if (m)
        std::printf(
            "frames %llu; answers due %llu: not sent %llu (over the cap), waiting at the "
            "end %llu (cap 64 x %llu terminals = %llu)\n",
            static_cast<unsigned long long>(r.frames), static_cast<unsigned long long>(m->sent),
            static_cast<unsigned long long>(m->notSent),
            static_cast<unsigned long long>(m->pending), static_cast<unsigned long long>(count),
            static_cast<unsigned long long>(64 * count));
    return 0;
}
