#pragma once

#include "Histogram.h"
#include "Options.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace fleet {

using Clock = std::chrono::steady_clock;
using Socket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;
using Timer =
    asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, asio::io_context::executor_type>;
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr std::size_t kReadBuffer = 64 * 1024; // one per thread, shared by its terminals

enum class State : std::uint8_t { Idle, Queued, Connecting, LoggedIn, Waiting };
enum class Due : std::uint8_t { Retry, Gap, Beat };
enum class Write : std::uint8_t { Done, Skipped, Failed }; // Skipped: the center is not reading

struct Terminal
{
    explicit Terminal(asio::io_context &io) : socket(io.get_executor()) {}
    Socket socket;
    std::unique_ptr<std::string> backlog; // bytes the kernel did not take yet; rare
    Clock::time_point mark;               // connect start, then login sent
    Clock::time_point lastRead;
    std::uint32_t link = 0; // bumps with every link; older handlers and timers see a stale one
    State state = State::Idle;
    bool everLoggedIn = false;
    bool firstAttemptDone = false;
    bool awaitingFirstByte = false;
    bool gapArmed = false;
    std::uint8_t youngDrops = 0; // links in a row that died soon after their login
};

struct DueEntry
{
    Clock::time_point when;
    std::uint32_t index;
    std::uint32_t link;
    Due kind;
    bool operator>(const DueEntry &o) const { return when > o.when; }
};

struct alignas(64) Counters
{
    std::atomic<std::uint64_t> logins{0}, firstLogins{0}, failed{0}, drops{0}, reconnects{0};
    std::atomic<std::uint64_t> bytesIn{0}, bytesOut{0}, replies{0};
    std::atomic<std::uint64_t> connecting{0}, waiting{0}, loggedIn{0};
    std::atomic<std::uint64_t> notSent{0}; // heartbeats and replies skipped
    std::atomic<std::uint64_t> unsent{0};  // bytes held for centers not reading
};

// What the workers of one fleet share with it.
struct Shared
{
    explicit Shared(FleetOptions o) : options(std::move(o)) {}
    virtual ~Shared() = default;

    // A terminal's first connect has ended, one way or the other.
    virtual void firstAttemptDone() = 0;
    void loggedIn();

    FleetOptions options;
    std::string loginPrefix; // FF 0D 09 01
    std::atomic<std::uint64_t> loggedInNow{0};
    std::atomic<std::uint64_t> peak{0};
};

// One I/O thread's event loop and the terminals that live on it. Its state is
// touched on that thread only; the counters and histograms are read by the
// fleet for its status line and its report.
class Worker
{
public:
    Worker(Shared &fleet, int id, int workers); // `workers` share --rate

    void begin(); // queues every terminal for its first connect
    void end();   // closes every link; the event loop then runs out

    asio::io_context io{1};
    std::vector<Terminal> terminals;
    std::vector<std::uint64_t> numbers; // device number of each terminal
    Counters c;
    Histogram connectH, firstByteH, replyH;

private:
    void enqueue(std::uint32_t i);
    void pump();
    void armPace();
    void connect(std::uint32_t i);
    void onConnect(std::uint32_t i, std::uint32_t link, const asio::error_code &ec);
    void attempted(Terminal &t);
    void close(Terminal &t);
    void scheduleRetry(std::uint32_t i, Clock::time_point now, double ms);
    // A link the center closed or reset: one reconnect, at once unless links
    // keep dying young.
    void drop(std::uint32_t i);
    void armRead(std::uint32_t i);
    void onReadable(std::uint32_t i, std::uint32_t link, const asio::error_code &ec);
    void count(std::uint32_t i, std::size_t got);
    // Sends now what the kernel takes; keeps the rest until the socket is
    // writable, up to backlogCap bytes; past that the write is skipped whole.
    Write write(std::uint32_t i, const char *data, std::size_t size);
    void armWrite(std::uint32_t i);
    void due(Clock::time_point when, std::uint32_t i, Due kind);
    // One timer per thread for every terminal's retries, quiet gaps and beats.
    void armWheel();
    void onWheel();
    void handle(const DueEntry &e, Clock::time_point now);

    Shared &fleet;
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    std::deque<std::uint32_t> queue;      // waiting for a connect slot
    std::deque<std::uint32_t> reconnects; // the same, served first
    std::size_t backlogCap = 0;
    Timer pace;
    bool pacing = false;
    Clock::duration interval;
    Clock::time_point nextSlot{};
    int inFlight = 0;
    std::priority_queue<DueEntry, std::vector<DueEntry>, std::greater<>> dues;
    Timer wheel;
    Clock::time_point armedAt = Clock::time_point::max();
    std::vector<char> buffer = std::vector<char>(kReadBuffer);
    std::minstd_rand rng;
    bool stopping = false;
};

} // namespace fleet
