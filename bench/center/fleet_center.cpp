// The load center as a process of its own, for the benchmark: several of them
// share a port (SO_REUSEPORT) since one process may hold only so many files.
// Stops by itself after --duration seconds (or on SIGTERM) and prints its
// counts as JSON.
#include "LoadCenter.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <sys/resource.h>

namespace {
// The handlers only set this flag; the main loop sees it when it next wakes, within about a
// second.
volatile std::sig_atomic_t stopNow = 0;
}

int main(int argc, char **argv)
{
    CLI::App app{"Fast loopback center for the fleet benchmark"};
    LoadCenterConfig config;
    // Nothing here looks at the received bytes, so none are kept.
    config.keepBytes = 0;
    double duration = 10;
    std::size_t messageBytes = 0;
    int everyMs = 1000;
    int rounds = 0;
    double startAfter = 0;
    bool status = false;
    bool spread = false;
    app.add_option("--port", config.port)->required();
    app.add_option("--first", config.first);
    app.add_option("--count", config.count);
    app.add_flag("--reuseport", config.reusePort);
    app.add_option("--duration", duration, "seconds, then report and stop")->required();
    app.add_option("--message", messageBytes, "bytes to every terminal every --every ms");
    app.add_option("--every", everyMs);
    app.add_option("--rounds", rounds, "messages to send; 0: until the end");
    app.add_option("--start-after", startAfter, "seconds before the first message");
    app.add_flag("--spread", spread, "spread the sends over the period instead of all at once");
    app.add_flag("--status", status, "print the logged-in count at every whole second");
    std::string messageHex;
    std::vector<std::string> answers;
    app.add_option("--message-hex", messageHex, "the message as hex bytes instead of --message");
    app.add_option("--answer", answers, "WHEN=WITH, hex: answer each WHEN that comes in with WITH");
    CLI11_PARSE(app, argc, argv);

    // Raises the soft limit on open files to the hard one, since each connection takes a file
    // descriptor.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    std::signal(SIGTERM, [](int) { stopNow = 1; }); // report early
    std::signal(SIGINT, [](int) { stopNow = 1; });
    // Turns pairs of hex digits into bytes: "7E0101" becomes 7E 01 01. A single digit left at the
    // end is dropped, and stoi throws on a pair that does not start as a number.
    auto bytes = [](const std::string &hex) {
        std::string out;
        for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
            out += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
        return out;
    };
    LoadCenter center(config);
    for (const std::string &a : answers) {
        // "7E0F10=7E01" answers the first three bytes with the last two. Without an equals sign
        // the whole text is WHEN and the answer is empty, so matches are only counted.
        const auto eq = a.find('=');
        center.answer(bytes(a.substr(0, eq)), eq == std::string::npos ? "" : bytes(a.substr(eq + 1)));
    }
    // Only a mark that there is something to send; the length comes from the hex text.
    if (!messageHex.empty())
        messageBytes = 1; // broadcasts, of these bytes
    using namespace std::chrono;
    const auto start = steady_clock::now();
    const auto end =
        start + duration_cast<steady_clock::duration>(duration_cast<milliseconds>(duration * 1s));
    bool broadcasting = false;
    steady_clock::time_point broadcastStart;
    while (steady_clock::now() < end && !stopNow) {
        // Wake at whole wall-clock seconds so that several centers' counts line up.
        const auto wall = system_clock::now();
        // At 5.4 s this gives 6 s. The added millisecond matters on a whole second: at exactly 5
        // s, ceil alone would give 5 s again and the loop would not sleep.
        const auto next = ceil<seconds>(wall + 1ms);
        // The last sleep is cut short at the end of the run.
        std::this_thread::sleep_for(
            std::min<steady_clock::duration>(next - wall, end - steady_clock::now()));
        const auto now = steady_clock::now();
        // Checked only on waking, so the first message goes out at the first wake-up after the
        // delay, not at its exact end.
        if (messageBytes > 0 && !broadcasting &&
            now - start >= duration_cast<steady_clock::duration>(startAfter * 1s)) {
            if (messageHex.empty())
                center.broadcast(messageBytes, everyMs, spread);
            else
                center.broadcastBytes(bytes(messageHex), everyMs, spread);
            broadcasting = true;
            broadcastStart = now;
        }
        // Three rounds of 1000 ms stop from 2900 ms on. The 100 ms of slack let a wake-up slightly
        // before 3000 ms count; otherwise sending would go on until the next one, a second later.
        if (broadcasting && rounds > 0 &&
            now - broadcastStart >= milliseconds(static_cast<long>(rounds) * everyMs) - 100ms) {
            center.broadcast(0, 0);
            broadcasting = false;
            rounds = 0;
            // Keeps the condition above from starting the broadcast again.
            messageBytes = 0;
        }
        if (status) {
            const auto s = center.stats();
            std::printf(
                "status %lld %llu\n",
                static_cast<long long>(duration_cast<seconds>(next.time_since_epoch()).count()),
                static_cast<unsigned long long>(s.loggedIn));
            // Output to a pipe is buffered in blocks, so without the flush a reader would get the
            // lines late.
            std::fflush(stdout);
        }
    }
    // Stops the sending first, so that no new messages go out while the final counts are taken.
    center.broadcast(0, 0);
    const CenterStats s = center.stats();
    nlohmann::json j = {
        {"connections", s.connections},
        {"peak_logged_in", s.peakLoggedIn},
        {"bad_logins", s.badLogins},
        {"extra_logins", s.extraLogins},
        {"bytes_in", s.bytesIn},
        {"bytes_sent", s.bytesSent},
        {"messages_sent", s.messagesSent},
        {"replies", s.replies},
        {"unanswered", s.unanswered},
        {"reply_count", s.replyLatency.count()},
        {"reply_p50_us", s.replyLatency.percentile(50)},
        {"reply_p99_us", s.replyLatency.percentile(99)},
        {"reply_max_us", s.replyLatency.max()},
        {"answered", s.ruleHits},
    };
    std::printf("result %s\n", j.dump().c_str());
    return 0;
}
