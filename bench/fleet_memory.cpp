// Memory per terminal: a fleet running the benchmark's LED scenario with its
// frames found by header and length, against a load center on loopback that
// acknowledges every status; the resident memory the ramp added, divided by
// the terminals. The center runs in a child process, so that its own memory
// is not counted. Loopback only; bounded in count and time.

#include "ChildCenter.h"
#include "Fleet.h"

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace fleet;

int main(int argc, char **argv)
{
    const std::uint64_t count = argc > 1 ? std::stoull(argv[1]) : 2000;
    std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/bench/led-bench.yaml");
    std::stringstream text;
    text << in.rdbuf();
    const std::string yaml = text.str(); // framed by header and length
    const scenario::Scenario s = benchScenario(yaml, "led-bench.yaml");
    const ChildCenter center(
        [](LoadCenter &c) { c.answer("\x7E\x0F\x10", std::string("\x7E\x01\x90\x00\x00", 5)); },
        nullptr, std::chrono::seconds(30)); // one framed ack; ended sooner
    if (center.port() == 0)
        return 1;
    // Two threads unless told: the machines this is built for have two cores.
    const FleetOptions o = benchFleet(center.port(), count, argc > 2 ? std::stoi(argv[2]) : 2, 3, s);
    raiseOpenFileLimit();
    Fleet fleet(o);
    const Report r = fleet.run();
    if (!r.rssStartKb || !r.rssEndKb)
        return 1;
    const double perTerminal =
        double(*r.rssEndKb - *r.rssStartKb) * 1024.0 / double(count);
    std::printf("%llu terminals, LED scenario framed by header and length: %.0f bytes of resident "
                "memory per terminal (%llu kB at the start, %llu kB at the end, %d worker threads); "
                "%llu frames in\n",
                static_cast<unsigned long long>(count), perTerminal,
                static_cast<unsigned long long>(*r.rssStartKb),
                static_cast<unsigned long long>(*r.rssEndKb), o.threads,
                static_cast<unsigned long long>(r.frames));
    return 0;
}
