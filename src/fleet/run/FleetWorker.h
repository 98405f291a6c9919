#pragma once

#include "Histogram.h"
#include "Options.h"
#include "Plan.h"

#include "AnswerBook.h"
#include "frames/FrameSplitter.h"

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
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fleet {

using Clock = std::chrono::steady_clock;
using Socket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;
using Timer =
    asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, asio::io_context::executor_type>;
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr std::size_t kReadBuffer = 64 * 1024; // one per thread, shared by its terminals
// Sends a terminal may have awaiting their answers, and answers it may have
// waiting out their think time: a center flooding frames, or one that never
// answers, costs a bounded amount per terminal. Past it, sends are not sent.
constexpr std::size_t kMaxAwaited = 64;
constexpr std::uint16_t kMaxThinking = 64;

inline std::uint64_t micros(Clock::duration d)
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

inline void add(std::atomic<std::uint64_t> &counter, std::uint64_t n = 1)
{
    // One writer per counter: no locked instruction needed.
    counter.store(counter.load(kRelaxed) + n, kRelaxed);
}

inline void sub(std::atomic<std::uint64_t> &counter, std::uint64_t n = 1)
{
    counter.store(counter.load(kRelaxed) - n, kRelaxed);
}

// Off: not started by the stages, or stopped by them. Away: left by churn,
// coming back. Vanished: the same, its socket kept but neither read nor written.
enum class State : std::uint8_t { Idle, Queued, Connecting, LoggedIn, Waiting, Off, Away, Vanished };
// Send: a periodic message is due; Fire: its think time is over; Timeout: the
// oldest answer awaited for a message is late; Expire: too late to count as
// late; FrameEnd: the line was quiet long enough to end a frame; Leave, Back: churn.
enum class Due : std::uint8_t { Retry, Gap, Send, Fire, Timeout, Expire, FrameEnd, Leave, Back };
enum class Write : std::uint8_t { Done, Skipped, Failed }; // Skipped: the center is not reading

// A message sent that waits for its answer (its message: in its profile).
using Awaited = answers::Awaited;

// A terminal's own message state, made on its first message.
struct Script
{
    std::vector<std::uint32_t> counters; // per message of its profile
    std::vector<Awaited> awaited;        // in the order sent
};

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
    bool dropped = false; // its last link was dropped: the next login is a reconnect
    bool firstAttemptDone = false;
    bool awaitingFirstByte = false;
    bool gapArmed = false;
    std::uint8_t youngDrops = 0; // links in a row that died soon after their login
    std::uint8_t profile = 0;
    bool frameEndArmed = false;
    std::uint16_t thinking = 0; // answers waiting out their think time on this link
    FrameSplitter::State split;
    bool left = false;    // by churn, not back yet
    bool started = false; // switched on at least once
    std::unique_ptr<Script> script;
    std::unique_ptr<Socket> ghost; // the link it vanished from, held open
};

struct DueEntry
{
    Clock::time_point when;
    std::uint32_t index;
    std::uint32_t link;
    Due kind;
    std::uint16_t message = 0; // of the terminal's profile, for Send, Fire and Timeout
    std::uint32_t tag = 0;     // Fire: the fields it copies, kept by the worker (heldFields)
    bool operator>(const DueEntry &o) const { return when > o.when; }
};

struct alignas(64) Counters
{
    std::atomic<std::uint64_t> logins{0}, firstLogins{0}, failed{0}, drops{0}, reconnects{0};
    std::atomic<std::uint64_t> bytesIn{0}, bytesOut{0}, replies{0};
    std::atomic<std::uint64_t> connecting{0}, waiting{0}, loggedIn{0};
    std::atomic<std::uint64_t> notSent{0}; // heartbeats and replies skipped
    std::atomic<std::uint64_t> unsent{0};  // bytes held for centers not reading
    std::atomic<std::uint64_t> started{0}; // terminals switched on at least once
    std::atomic<std::uint64_t> leftClosed{0}, leftReset{0}, vanished{0}, returned{0}, away{0};
    // Frames found in what the centers sent, those past the limit, and bytes in no frame.
    std::atomic<std::uint64_t> frames{0}, oversizedFrames{0}, strayBytes{0};
};

// One message's figures on one thread.
struct alignas(64) MessageCounters
{
    std::atomic<std::uint64_t> sent{0}, answered{0}, late{0}, timedOut{0}, notSent{0}, pending{0};
    // Answers of its template with a wrong checksum or length; answers of its
    // pattern that no send awaited.
    std::atomic<std::uint64_t> bad{0}, unmatched{0};
    Histogram latency;     // sent to answered, in microseconds
    Histogram lateLatency; // sent to a late answer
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
    Plan plan;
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

    void begin(); // queues every terminal for its first connect, or none with stages
    void end();   // closes every link; the event loop then runs out
    // The stages: `n` more terminals start, or the last `n` started stop.
    void switchOn(std::uint64_t n);
    void switchOff(std::uint64_t n);

    asio::io_context io{1};
    std::vector<Terminal> terminals;
    std::vector<std::uint64_t> numbers; // device number of each terminal
    Counters c;
    Histogram connectH, firstByteH, replyH;
    std::unique_ptr<MessageCounters[]> msgC; // by message slot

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
    void due(Clock::time_point when, std::uint32_t i, Due kind, std::uint16_t message = 0,
             std::uint32_t tag = 0);
    // One timer per thread for every terminal's retries, quiet gaps and beats.
    void armWheel();
    void onWheel();
    void handle(const DueEntry &e, Clock::time_point now);
    const PlanProfile &profileOf(const Terminal &t) const;
    void loggedIn(std::uint32_t i, Clock::time_point now);
    void trigger(std::uint32_t i, std::uint16_t m, Clock::time_point now,
                 const ReceivedFields *received = nullptr);
    void fire(std::uint32_t i, std::uint16_t m, const ReceivedFields *received = nullptr);
    // What a read brought, split into frames; false when the link went meanwhile.
    bool receivedBytes(std::uint32_t i, std::string_view bytes, Clock::time_point now);
    void frameEnd(std::uint32_t i, Clock::time_point now);
    bool received(std::uint32_t i, std::string_view frame, Clock::time_point now);
    void creditAnswers(Terminal &t, std::string_view frame, Clock::time_point now);
    void timeout(std::uint32_t i, std::uint16_t m, Clock::time_point now);
    void expire(std::uint32_t i, std::uint16_t m, Clock::time_point now);
    // A message whose think time was running when its link went (not sent)
    // or the run ended (pending).
    void notFired(const DueEntry &e, bool pending);
    void forgetAwaited(Terminal &t); // the link is gone: what it awaited timed out
    void newLink(Terminal &t);       // what the last link held is gone
    void leave(std::uint32_t i, Clock::time_point now);
    void back(std::uint32_t i);
    void stopOne(std::uint32_t i);
    void dropGhost(Terminal &t); // ends the link a terminal vanished from, with a reset
    Clock::duration draw(const scenario::Draw &d);
    Clock::duration period(const PlanMessage &m); // the period, jitter drawn

    Shared &fleet;
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    std::deque<std::uint32_t> queue;      // waiting for a connect slot
    std::deque<std::uint32_t> reconnects; // the same, served first
    std::vector<std::uint32_t> offList;   // not started, or stopped by the stages
    std::vector<std::uint32_t> onStack;   // started, the latest last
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
    // The fields of frames answered by messages still thinking that copy them
    // ({rx:NAME}), by the tag of their Fire: kept per thread, not per terminal,
    // and taken when the Fire comes, whatever became of its link.
    std::unordered_map<std::uint32_t, ReceivedFields> heldFields;
    std::uint32_t nextTag = 0;
    bool stopping = false;
    std::uint32_t id;      // terminal j of this thread is the fleet's j * workers + id
    std::uint32_t workers;
};

} // namespace fleet
