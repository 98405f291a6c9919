// Memory per terminal: a fleet running the benchmark's LED scenario with its
// frames found by header and length, against a load center on loopback that
// acknowledges every status; the resident memory the ramp added, divided by
// the terminals. The center runs in a child process, so that its own memory
// is not counted. Loopback only; bounded in count and time.

#include "Fleet.h"
#include "LoadCenter.h"
#include "MessageFrames.h"
#include "Scenario.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const std::uint64_t count = argc > 1 ? std::stoull(argv[1]) : 2000;
    std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/bench/led-bench.yaml");
    std::stringstream text;
    text << in.rdbuf();
    const std::string yaml = text.str(); // framed by header and length
    scenario::Scenario s;
    scenario::ScenarioError e;
    if (!scenario::parseScenario(yaml, s, e, scenarioChecks())) {
        std::fprintf(stderr, "led-bench.yaml:%d: %s: %s\n", e.line, e.key.c_str(), e.reason.c_str());
        return 2;
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        LoadCenter center({.first = 12345600000ULL, .count = 0});
        center.answer("\x7E\x0F\x10", std::string("\x7E\x01\x90\x00\x00", 5)); // one framed ack
        const std::uint16_t port = center.port();
        if (::write(pipeFds[1], &port, sizeof port) != sizeof port)
            _exit(1);
        std::this_thread::sleep_for(std::chrono::seconds(30)); // the parent ends it sooner
        _exit(0);
    }
    std::uint16_t port = 0;
    if (child < 0 || ::read(pipeFds[0], &port, sizeof port) != sizeof port)
        return 1;
    FleetOptions o;
    o.center = {asio::ip::make_address("127.0.0.1"), port};
    o.first = 12345600000ULL;
    o.count = count;
    o.threads = 2;
    o.duration = 3;
    o.scenario = std::make_shared<scenario::Scenario>(s);
    raiseOpenFileLimit();
    Fleet fleet(o);
    const Report r = fleet.run();
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    if (!r.rssStartKb || !r.rssEndKb)
        return 1;
    const double perTerminal =
        double(*r.rssEndKb - *r.rssStartKb) * 1024.0 / double(count);
    std::printf("%llu terminals, LED scenario framed by header and length: %.0f bytes of resident "
                "memory per terminal (%llu kB at the start, %llu kB at the end); %llu frames in\n",
                static_cast<unsigned long long>(count), perTerminal,
                static_cast<unsigned long long>(*r.rssStartKb),
                static_cast<unsigned long long>(*r.rssEndKb),
                static_cast<unsigned long long>(r.frames));
    return 0;
}
