// What the run's dice cost: the draws a worker thread makes (retry jitter,
// think times, a message's jitter, how a terminal leaves), from the stream
// --seed and the shard give it, beside the same draws from the engine the
// fleet used before, seeded by the thread alone; and what making a thread's
// stream costs, once per thread. Prints the ratio; no network.

#include "FleetWorker.h"

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <random>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The worker's kinds of draw, in turn; the sum keeps them from being optimised out.
template <typename Engine> double draws(Engine &rng, int n)
{
    std::uniform_real_distribution<double> jitter(0.9, 1.1);
    std::uniform_real_distribution<double> think(5, 50);
    std::exponential_distribution<double> life(1.0 / 30000);
    std::uniform_real_distribution<double> leave(0, 4);
    double sum = 0;
    for (int k = 0; k < n; ++k)
        sum += jitter(rng) + think(rng) + life(rng) + leave(rng);
    return sum;
}

template <typename F> double seconds(F f)
{
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main()
{
    constexpr int kDraws = 5'000'000; // of each kind
    constexpr int kRounds = 5;
    double before = 1e9, after = 1e9, sink = 0;
    for (int round = 0; round < kRounds; ++round) { // the best of five, each in turn
        std::minstd_rand old(3 * 7919 + 1);
        before = std::min(before, seconds([&] { sink += draws(old, kDraws); }));
        auto dice = fleet::diceOf(42, 3, 3);
        after = std::min(after, seconds([&] { sink += draws(dice, kDraws); }));
    }
    constexpr int kStreams = 10'000;
    const double making = seconds([&] {
        for (int k = 0; k < kStreams; ++k)
            sink += static_cast<double>(fleet::diceOf(static_cast<std::uint64_t>(k), k, 0)() & 1);
    });
    std::printf("dice: %d draws of each of 4 kinds; thread-seeded minstd_rand %.1f ns a draw, "
                "the run's stream (mt19937_64 from seed, shard, thread) %.1f ns a draw: ratio "
                "%.2f\n",
                kDraws, before / (4.0 * kDraws) * 1e9, after / (4.0 * kDraws) * 1e9,
                after / before);
    // Beside what each draw goes with: a frame written and read (one send of a
    // terminal, at the least), here over a local socket pair.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return 1;
    constexpr int kSends = 200'000;
    char frame[19] = {0x7E, 0x0F};
    const double send = seconds([&] {
        for (int k = 0; k < kSends; ++k)
            if (::write(pair[0], frame, sizeof frame) != sizeof frame ||
                ::read(pair[1], frame, sizeof frame) != sizeof frame)
                std::abort();
    }) / kSends;
    ::close(pair[0]);
    ::close(pair[1]);
    const double extra = (after - before) / (4.0 * kDraws);
    std::printf("making a thread's stream: %.1f us, once per thread (checksum %.0f)\n",
                making / kStreams * 1e6, sink > 0 ? 1.0 : 0.0);
    std::printf("a 19-byte frame written and read: %.0f ns; a draw's extra %.1f ns is %.2f %% of it\n",
                send * 1e9, extra * 1e9, 100.0 * extra / send);
    return 0;
}
