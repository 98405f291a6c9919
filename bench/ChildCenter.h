#pragma once

#include "Fleet.h"
#include "LoadCenter.h"
#include "MessageFrames.h"
#include "Scenario.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

// The first device number of a bench's fleet, and of the range its center takes.
constexpr std::uint64_t kBenchFirst = 12345600000ULL;

// A load center on loopback in a child process, so that its memory is not
// counted as the fleet's. `ready` runs before the port is told to the parent
// (answers to set up before the first login), `then` after it; the child ends
// itself after `life`, and the destructor ends it sooner.
class ChildCenter
{
public:
    using Step = std::function<void(LoadCenter &)>;

    ChildCenter(Step ready, Step then, std::chrono::seconds life)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        child_ = ::fork();
        if (child_ == 0) {
            LoadCenter center({.first = kBenchFirst, .count = 0});
            if (ready)
                ready(center);
            const std::uint16_t port = center.port();
            if (::write(fds[1], &port, sizeof port) != sizeof port)
                _exit(1);
            if (then)
                then(center);
            std::this_thread::sleep_for(life);
            _exit(0);
        }
        if (child_ < 0 || ::read(fds[0], &port_, sizeof port_) != sizeof port_)
            port_ = 0;
        ::close(fds[0]);
        ::close(fds[1]);
    }
    ~ChildCenter()
    {
        if (child_ > 0) {
            ::kill(child_, SIGTERM);
            ::waitpid(child_, nullptr, 0);
        }
    }
    ChildCenter(const ChildCenter &) = delete;
    ChildCenter &operator=(const ChildCenter &) = delete;

    // 0 when the child could not be started or did not say its port.
    std::uint16_t port() const { return port_; }

private:
    pid_t child_ = -1;
    std::uint16_t port_ = 0;
};

// A bench's own scenario: one that does not parse is the bench's fault, told
// with its place, and the bench ends with 2.
inline scenario::Scenario benchScenario(const std::string &yaml, const char *name)
{
    scenario::Scenario s;
    scenario::ScenarioError e;
    if (!scenario::parseScenario(yaml, s, e, scenarioChecks())) {
        std::fprintf(stderr, "%s:%d: %s: %s\n", name, e.line, e.key.c_str(), e.reason.c_str());
        std::exit(2);
    }
    return s;
}

// The bench's fleet against its child center on loopback.
inline fleet::FleetOptions benchFleet(std::uint16_t port, std::uint64_t count, int threads,
                               double seconds, const scenario::Scenario &s)
{
    fleet::FleetOptions o;
    o.center = {asio::ip::make_address("127.0.0.1"), port};
    o.first = kBenchFirst;
    o.count = count;
    o.threads = threads;
    o.duration = seconds;
    o.scenario = std::make_shared<scenario::Scenario>(s);
    return o;
}
