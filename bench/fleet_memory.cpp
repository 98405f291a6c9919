// Memory per terminal: a fleet running the benchmark's LED scenario with its
// frames found by header and length, against load centers on loopback that
// acknowledge every status; the resident memory the run added, divided by
// the terminals. The centers run in child processes, so that their memory is
// not counted. Past what one process may hold open (20,000 files), the fleet
// is split into shard processes, each against a center of its own and from
// a loopback source address of its own, and their memory is summed.
// Loopback only; bounded in count and time.

#include "ChildCenter.h"
#include "Fleet.h"
#include "Options.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

using namespace fleet;

namespace {

struct Figures
{
    std::uint64_t rssStartKb = 0, rssEndKb = 0, frames = 0, loggedInOnce = 0;
    bool ok = false;
};

Figures runShard(const scenario::Scenario &s, std::uint64_t count, int threads, int shard,
                 int shards)
{
    Figures f;
    const ChildCenter center(
        [](LoadCenter &c) { c.answer("\x7E\x0F\x10", std::string("\x7E\x01\x90\x00\x00", 5)); },
        nullptr, std::chrono::seconds(60)); // one framed ack; ended sooner
    if (center.port() == 0)
        return f;
    FleetOptions o = benchFleet(center.port(), count, threads, 3, s);
    o.rate = 0; // as fast as it goes: the ramp is not what is measured
    std::tie(o.first, o.count) = shardSlice(kBenchFirst, count, shard, shards);
    o.shardIndex = shard;
    o.shardCount = shards;
    if (shards > 1) // ephemeral ports of their own
        o.sources = {asio::ip::make_address_v4(0x7F000000u + 10u + static_cast<unsigned>(shard))};
    raiseOpenFileLimit();
    Fleet fleet(o);
    const Report r = fleet.run();
    if (!r.rssStartKb || !r.rssEndKb)
        return f;
    f = {*r.rssStartKb, *r.rssEndKb, r.frames, r.loggedInOnce, true};
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    const std::uint64_t count = argc > 1 ? std::stoull(argv[1]) : 2000;
    // Two threads unless told: the machines this is built for have two cores.
    const int threads = argc > 2 ? std::stoi(argv[2]) : 2;
    constexpr std::uint64_t kPerProcess = 17000; // under the open-file limit, with room
    const int shards =
        argc > 3 ? std::stoi(argv[3]) : static_cast<int>((count + kPerProcess - 1) / kPerProcess);
    std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/bench/led-bench.yaml");
    std::stringstream text;
    text << in.rdbuf();
    const scenario::Scenario s = benchScenario(text.str(), "led-bench.yaml");

    Figures total;
    if (shards <= 1) {
        total = runShard(s, count, threads, 0, 1);
    } else {
        // Each shard in a process of its own, forked before any thread runs.
        std::vector<std::pair<pid_t, int>> children;
        for (int k = 0; k < shards; ++k) {
            int fds[2];
            if (::pipe(fds) != 0)
                return 1;
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(fds[0]);
                const Figures f = runShard(s, count, threads, k, shards);
                const bool told = ::write(fds[1], &f, sizeof f) == sizeof f;
                _exit(told && f.ok ? 0 : 1);
            }
            ::close(fds[1]);
            children.emplace_back(pid, fds[0]);
        }
        total.ok = true;
        for (const auto &[pid, fd] : children) {
            Figures f;
            total.ok = ::read(fd, &f, sizeof f) == sizeof f && f.ok && total.ok;
            ::close(fd);
            ::waitpid(pid, nullptr, 0);
            total.rssStartKb += f.rssStartKb;
            total.rssEndKb += f.rssEndKb;
            total.frames += f.frames;
            total.loggedInOnce += f.loggedInOnce;
        }
    }
    if (!total.ok)
        return 1;
    const double perTerminal =
        double(total.rssEndKb - total.rssStartKb) * 1024.0 / double(count);
    std::printf("%llu terminals in %d process%s, LED scenario framed by header and length: %.0f "
                "bytes of resident memory per terminal (%llu kB at the start, %llu kB at the end, "
                "%d worker threads each); %llu logged in, %llu frames in\n",
                static_cast<unsigned long long>(count), std::max(shards, 1),
                shards > 1 ? "es" : "", perTerminal,
                static_cast<unsigned long long>(total.rssStartKb),
                static_cast<unsigned long long>(total.rssEndKb), threads,
                static_cast<unsigned long long>(total.loggedInOnce),
                static_cast<unsigned long long>(total.frames));
    return 0;
}
