/*
 * Simulates many terminals that connect to one center over TCP, log in, answer each burst of data
 * after a quiet gap, send a periodic message and reconnect when the link goes. The terminals are
 * dealt out to worker threads, each running its own event loop with its own connect queue and
 * timer heap, so once the threads run a terminal is handled by its worker alone. The thread that
 * calls run() is the control thread: it reports every second, times the hold after the ramp and
 * posts the shutdown. The stop flags are not reset, so an object serves one run.
 */
#include "Fleet.h"

#include "wire/Frames.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <queue>
#include <random>
#include <thread>

#if defined(__unix__) || defined(__APPLE__)
#include <netinet/in.h>
#include <sys/resource.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Socket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;
using Timer =
    asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, asio::io_context::executor_type>;
// The counters are plain figures that publish no other data, so no ordering is needed. The final
// report reads them after the threads are joined, and joining makes every last value visible.
constexpr auto kRelaxed = std::memory_order_relaxed;

// Connects in flight per thread, so that "as fast as it goes" does not
// overflow the center's accept queue with SYNs it then has to retransmit.
constexpr int kMaxConnectsInFlight = 256;
// One buffer per worker, not per terminal. With four reads per wakeup a terminal takes at most 256
// KiB before others get their turn.
constexpr std::size_t kReadBuffer = 64 * 1024;
constexpr int kReadsPerWakeup = 4; // then let the other terminals of the thread run

// A negative duration becomes 0; cast straight to unsigned, -5 would turn into a huge value and
// ruin a histogram.
std::uint64_t micros(Clock::duration d)
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

// The second field of statm counts resident pages: 2560 pages give 10240. Empty on other systems
// or when the read fails.
std::optional<std::uint64_t> residentKb()
{
#ifdef __linux__
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    if (statm >> size >> resident)
        return resident * 4; // pages of 4 KiB
#endif
    return std::nullopt;
}

void add(std::atomic<std::uint64_t> &counter, std::uint64_t n = 1)
{
    // One writer per counter: no locked instruction needed.
    counter.store(counter.load(kRelaxed) + n, kRelaxed);
}

// Needs the same single writer as add() and an add() before it; taking 1 from 0 would wrap to the
// largest value.
void sub(std::atomic<std::uint64_t> &counter)
{
    counter.store(counter.load(kRelaxed) - 1, kRelaxed);
}

// The usual path is Idle, Queued, Connecting, LoggedIn. A failed connect goes to Waiting and back
// to Queued after the delay; a lost link goes from LoggedIn straight to Queued.
enum class State : std::uint8_t { Idle, Queued, Connecting, LoggedIn, Waiting };
enum class Due : std::uint8_t { Retry, Gap, Beat };

struct Terminal
{
    explicit Terminal(asio::io_context &io) : socket(io.get_executor()) {}
    Socket socket;
    std::unique_ptr<std::string> backlog; // bytes the kernel did not take yet; rare
    Clock::time_point mark;               // connect start, then login sent
    // Moved on by every read that brings data; the end of a burst is worked out from it.
    Clock::time_point lastRead;
    std::uint32_t link = 0; // bumps with every link; older handlers and timers see a stale one
    State state = State::Idle;
    bool everLoggedIn = false;
    bool firstAttemptDone = false;
    // Set at login and cleared by the first data, so the first-byte time is recorded once per
    // link.
    bool awaitingFirstByte = false;
    // Keeps a link to one Gap entry in the heap, however many reads make up the burst.
    bool gapArmed = false;
};

// operator> together with std::greater puts the earliest entry on top of the priority queue.
// Entries are not removed when a link ends; their link number goes stale and handle() skips them.
struct DueEntry
{
    Clock::time_point when;
    std::uint32_t index;
    std::uint32_t link;
    Due kind;
    bool operator>(const DueEntry &o) const { return when > o.when; }
};

// The alignment keeps two workers' counters off a shared cache line. connecting, waiting and
// loggedIn go up and down with the states; the others only grow.
struct alignas(64) Counters
{
    std::atomic<std::uint64_t> logins{0}, firstLogins{0}, failed{0}, drops{0}, reconnects{0};
    std::atomic<std::uint64_t> bytesIn{0}, bytesOut{0}, replies{0};
    std::atomic<std::uint64_t> connecting{0}, waiting{0}, loggedIn{0};
};

} // namespace

struct Fleet::Impl
{
    struct Worker;

    explicit Impl(FleetOptions o) : options(std::move(o)) {}

    FleetOptions options;
    std::string loginPrefix; // FF 0D 09 01
    // The hint says that one thread runs this loop. Other threads may still post to it, which is
    // how the workers and stop() reach the control thread.
    asio::io_context control{1};
    std::vector<std::unique_ptr<Worker>> workers;
    // Written by all workers, so unlike Counters it needs a real atomic read-modify-write. It
    // exists to find the peak across threads.
    std::atomic<std::uint64_t> loggedInNow{0};
    std::atomic<std::uint64_t> peak{0};
    std::atomic<std::uint64_t> firstAttemptsDone{0};
    std::atomic<bool> stopRequested{false};
    bool stopped = false; // control thread
    Clock::time_point start;
    std::clock_t cpuStart = 0;
    // Negative until the ramp is over; the watch in run() and the final report both test the sign.
    double rampSeconds = -1;
    double rampCpu = 0;
    std::optional<std::uint64_t> rssStart, rssAfterRamp;

    // Guards the values of the last snapshot below, since status() and the one-second tick may
    // take snapshots on different threads.
    std::mutex statusMutex;
    Clock::time_point lastStatusAt;
    std::uint64_t lastBytesIn = 0, lastBytesOut = 0;
    Histogram lastConnects;

    void loggedIn()
    {
        const std::uint64_t now = loggedInNow.fetch_add(1, kRelaxed) + 1;
        std::uint64_t seen = peak.load(kRelaxed);
        // Raises the peak without ever lowering it. If workers reach 11 and 12 and 12 is stored
        // first, the one holding 11 reloads seen as 12 and gives up.
        while (now > seen && !peak.compare_exchange_weak(seen, now, kRelaxed)) {
        }
    }
    void firstAttemptDone();
    void rampDone();
    void stopAll();
    Status snapshot();
};

struct Fleet::Impl::Worker
{
    Worker(Impl &fleet, int id)
        : fleet(fleet), pace(io.get_executor()), wheel(io.get_executor()), rng(id * 7919 + 1)
    {
        const FleetOptions &o = fleet.options;
        // Each worker paces itself with its share of the rate: 4 threads at 1000 connects a second
        // give one slot every 4 ms per thread. A rate of 0 or less turns pacing off.
        interval = o.rate > 0
                       ? std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(static_cast<double>(o.threads) / o.rate))
                       : Clock::duration::zero();
    }

    Impl &fleet;
    asio::io_context io{1};
    // Keeps io.run() from returning while no operation is pending; end() releases it.
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    std::vector<Terminal> terminals;
    // Runs parallel to terminals: one index serves both, and it is what handlers and heap entries
    // carry.
    std::vector<std::uint64_t> numbers; // device number of each terminal
    std::deque<std::uint32_t> queue;    // waiting for a connect slot
    Timer pace;
    bool pacing = false;
    Clock::duration interval;
    Clock::time_point nextSlot{};
    // Connects begun whose onConnect() has not run yet, stale ones included.
    int inFlight = 0;
    std::priority_queue<DueEntry, std::vector<DueEntry>, std::greater<>> dues;
    Timer wheel;
    // The time the wheel timer is set for, or max when it is not running.
    Clock::time_point armedAt = Clock::time_point::max();
    // All terminals of the worker share it. That works because one handler runs at a time and the
    // content is only counted, not kept.
    std::vector<char> buffer = std::vector<char>(kReadBuffer);
    std::minstd_rand rng;
    bool stopping = false;
    Counters c;
    Histogram connectH, firstByteH, replyH;

    void begin()
    {
        for (std::uint32_t i = 0; i < terminals.size(); ++i)
            enqueue(i);
        pump();
    }

    // The connecting counter covers Queued as well as Connecting and is taken down in onConnect().
    // A caller must already have left the counter of the state it comes from.
    void enqueue(std::uint32_t i)
    {
        terminals[i].state = State::Queued;
        add(c.connecting);
        queue.push_back(i);
    }

    // Starts connects until the queue is empty, the in-flight limit is reached or the next slot
    // lies ahead. It is called again wherever a slot may have come free or a terminal was queued.
    void pump()
    {
        if (stopping)
            return;
        while (!queue.empty() && inFlight < kMaxConnectsInFlight) {
            const auto now = Clock::now();
            if (interval != Clock::duration::zero()) {
                // A lag of up to 10 ms is made up, so a late timer does not lower the rate. After
                // a second of idling at a 4 ms interval one connect starts now and the next in 4
                // ms, not 250 together.
                if (nextSlot < now - std::chrono::milliseconds(10))
                    nextSlot = now; // idle for a while: no burst of saved-up slots
                if (nextSlot > now) {
                    armPace();
                    return;
                }
                // Counted from the slot and not from now, so small delays do not add up.
                nextSlot += interval;
            }
            const std::uint32_t i = queue.front();
            queue.pop_front();
            connect(i);
        }
    }

    void armPace()
    {
        // pump() gets here often while a slot is awaited. Setting the expiry again would cancel
        // the pending wait, so one wait at a time is kept.
        if (pacing)
            return;
        pacing = true;
        pace.expires_at(nextSlot);
        pace.async_wait([this](const asio::error_code &ec) {
            pacing = false;
            if (!ec)
                pump();
        });
    }

    void connect(std::uint32_t i)
    {
        Terminal &t = terminals[i];
        t.state = State::Connecting;
        // From here on handlers and heap entries of the previous link no longer match.
        ++t.link;
        t.gapArmed = false;
        t.awaitingFirstByte = false;
        const FleetOptions &o = fleet.options;
        asio::error_code ec;
        t.socket.open(o.center.protocol(), ec);
        if (!ec && !o.sources.empty()) {
#ifdef IP_BIND_ADDRESS_NO_PORT
            // Leave the port to connect(), which may reuse it towards other centers.
            using NoPort =
                asio::detail::socket_option::boolean<IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT>;
            t.socket.set_option(NoPort(true), ec);
            // The option is a best effort. Its error is cleared so that a kernel without it does
            // not make the connect fail; an error of bind() below does count.
            ec.clear();
#endif
            // Sources are handed out in turn by device number: with first at 1000 and three
            // sources, 1004 takes index 4 % 3 = 1. Port 0 leaves the choice of port to the system.
            const auto &source = o.sources[(numbers[i] - o.first) % o.sources.size()];
            t.socket.bind({source, 0}, ec);
        }
        t.mark = Clock::now();
        ++inFlight;
        if (ec) {
            // Posted instead of called, because onConnect() calls pump() and that calls connect():
            // a run of failing terminals would otherwise nest deeper with each one.
            asio::post(io, [this, i, link = t.link, ec] { onConnect(i, link, ec); });
            return;
        }
        t.socket.async_connect(o.center, [this, i, link = t.link](const asio::error_code &e) {
            onConnect(i, link, e);
        });
    }

    void onConnect(std::uint32_t i, std::uint32_t link, const asio::error_code &ec)
    {
        // Comes before the stale check, since every connect() took a place, whatever became of its
        // link.
        --inFlight;
        Terminal &t = terminals[i];
        if (stopping || t.link != link)
            return;
        sub(c.connecting);
        const auto now = Clock::now();
        if (ec) {
            add(c.failed);
            // close() must come before scheduleRetry(). It bumps the link, and the retry entry is
            // stamped with the current one; in reverse order the entry would be stale and the
            // terminal would stay in Waiting.
            close(t);
            scheduleRetry(i, now);
            attempted(t);
            pump();
            return;
        }
        connectH.record(micros(now - t.mark));
        asio::error_code ignored;
        // read_some() and write_some() must return would_block instead of stalling every terminal
        // of the thread. no_delay lets the short logins and answers leave without being held back
        // to fill a packet.
        t.socket.non_blocking(true, ignored);
        t.socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        t.state = State::LoggedIn;
        add(c.loggedIn);
        fleet.loggedIn();
        add(c.logins);
        if (t.everLoggedIn) {
            add(c.reconnects);
        } else {
            t.everLoggedIn = true;
            add(c.firstLogins);
        }
        attempted(t);
        const std::string login = fleet.loginPrefix + deviceNumber(numbers[i]);
        // The mark now serves the first-byte time, measured from here; the connect time was
        // recorded above.
        t.mark = now;
        t.awaitingFirstByte = true;
        if (!write(i, login.data(), login.size())) {
            drop(i);
        } else {
            armRead(i);
            // The first beat is due one full period after the login, not together with it.
            if (!fleet.options.send.empty())
                due(now + std::chrono::milliseconds(fleet.options.everyMs), i, Due::Beat);
        }
        pump();
    }

    // Counts a terminal once in its life, at its first result, good or bad. The ramp therefore
    // ends even when the center refuses connects, and reconnects do not count again.
    void attempted(Terminal &t)
    {
        if (!t.firstAttemptDone) {
            t.firstAttemptDone = true;
            fleet.firstAttemptDone();
        }
    }

    void close(Terminal &t)
    {
        asio::error_code ignored;
        t.socket.close(ignored);
        t.backlog.reset();
        // Waits cancelled by closing still deliver their handlers; the new number makes those
        // return without touching the next connection.
        ++t.link;
    }

    void scheduleRetry(std::uint32_t i, Clock::time_point now)
    {
        terminals[i].state = State::Waiting;
        add(c.waiting);
        // +-10 % so that a restarted center is not hit by every terminal at once.
        std::uniform_real_distribution<double> jitter(0.9, 1.1);
        // With retryMs at 1000 the delay lies between 900 and 1100 ms.
        const auto delay =
            std::chrono::duration<double, std::milli>(fleet.options.retryMs * jitter(rng));
        due(now + std::chrono::duration_cast<Clock::duration>(delay), i, Due::Retry);
    }

    // A link the center closed or reset: one reconnect at once.
    void drop(std::uint32_t i)
    {
        Terminal &t = terminals[i];
        // Lets a link be dropped once, so the counters are not taken down twice. The reconnect
        // skips the retry delay but still joins the back of the queue and keeps to the pace; if it
        // fails, onConnect() schedules the delay.
        if (t.state != State::LoggedIn)
            return;
        add(c.drops);
        sub(c.loggedIn);
        fleet.loggedInNow.fetch_sub(1, kRelaxed);
        close(t);
        enqueue(i);
        pump();
    }

    // Waits for readiness without tying up a buffer, so thousands of idle terminals need no read
    // memory of their own. One wait gives one call, so onReadable() has to arm it again.
    void armRead(std::uint32_t i)
    {
        Terminal &t = terminals[i];
        t.socket.async_wait(
            Socket::wait_read,
            [this, i, link = t.link](const asio::error_code &ec) { onReadable(i, link, ec); });
    }

    void onReadable(std::uint32_t i, std::uint32_t link, const asio::error_code &ec)
    {
        Terminal &t = terminals[i];
        if (stopping || t.link != link)
            return;
        if (ec) {
            drop(i);
            return;
        }
        std::size_t got = 0;
        for (int n = 0; n < kReadsPerWakeup; ++n) {
            asio::error_code e;
            const std::size_t bytes = t.socket.read_some(asio::buffer(buffer), e);
            got += bytes;
            if (e == asio::error::would_block || e == asio::error::try_again)
                break;
            if (e) { // end of stream or reset
                // Data that came just before the end of the stream is counted first, while the
                // terminal still belongs to this link.
                count(i, got);
                drop(i);
                return;
            }
            // A short read suggests that the socket is drained; stopping here saves a call that
            // would mostly return would_block.
            if (bytes < buffer.size())
                break;
        }
        count(i, got);
        armRead(i);
    }

    void count(std::uint32_t i, std::size_t got)
    {
        if (got == 0)
            return;
        Terminal &t = terminals[i];
        const auto now = Clock::now();
        add(c.bytesIn, got);
        if (t.awaitingFirstByte) {
            t.awaitingFirstByte = false;
            firstByteH.record(micros(now - t.mark));
        }
        t.lastRead = now;
        // Only the first read of a burst adds a Gap entry. Later ones just move lastRead, which
        // handle() checks when the entry falls due.
        if (fleet.options.reply != Reply::None && !t.gapArmed) {
            t.gapArmed = true;
            due(now + std::chrono::milliseconds(fleet.options.quietGapMs), i, Due::Gap);
        }
    }

    // Sends now what the kernel takes; keeps the rest until the socket is writable.
    bool write(std::uint32_t i, const char *data, std::size_t size)
    {
        Terminal &t = terminals[i];
        // Earlier bytes are still waiting, so new ones go behind them to keep their order; they
        // enter bytesOut when the socket takes them. False means the link is broken, and the
        // caller has to drop it.
        if (t.backlog) {
            t.backlog->append(data, size);
            return true;
        }
        asio::error_code ec;
        const std::size_t sent = t.socket.write_some(asio::buffer(data, size), ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again)
            return false;
        add(c.bytesOut, sent);
        // After would_block sent is 0 and the whole message is kept. If 400 of 1000 bytes went
        // out, the last 600 are kept.
        if (sent < size) {
            t.backlog = std::make_unique<std::string>(data + sent, size - sent);
            armWrite(i);
        }
        return true;
    }

    void armWrite(std::uint32_t i)
    {
        Terminal &t = terminals[i];
        t.socket.async_wait(
            Socket::wait_write, [this, i, link = t.link](const asio::error_code &ec) {
                Terminal &term = terminals[i];
                if (stopping || term.link != link || !term.backlog)
                    return;
                asio::error_code e = ec;
                std::size_t sent = 0;
                if (!e)
                    sent = term.socket.write_some(asio::buffer(*term.backlog), e);
                if (e && e != asio::error::would_block && e != asio::error::try_again) {
                    drop(i);
                    return;
                }
                add(c.bytesOut, sent);
                term.backlog->erase(0, sent);
                // An empty backlog is released, not left empty, because write() takes its mere
                // presence as a sign that bytes are waiting.
                if (term.backlog->empty())
                    term.backlog.reset();
                else
                    armWrite(i);
            });
    }

    // Stamps the entry with the terminal's present link, so any close() must come first.
    void due(Clock::time_point when, std::uint32_t i, Due kind)
    {
        dues.push({when, i, terminals[i].link, kind});
        armWheel();
    }

    // One timer per thread for every terminal's retries, quiet gaps and beats.
    void armWheel()
    {
        // Arms again only for an earlier time: with the timer set for 100, an entry at 150 changes
        // nothing and one at 50 moves it. Moving it cancels the old wait, whose handler sees the
        // error and does nothing.
        if (dues.empty() || dues.top().when >= armedAt)
            return;
        armedAt = dues.top().when;
        wheel.expires_at(armedAt);
        wheel.async_wait([this](const asio::error_code &ec) {
            if (!ec && !stopping)
                onWheel();
        });
    }

    void onWheel()
    {
        // Must be reset before anything is armed: with the old time left in place, armWheel()
        // would take later entries as covered and the wheel would stop.
        armedAt = Clock::time_point::max();
        const auto now = Clock::now();
        while (!dues.empty() && dues.top().when <= now) {
            const DueEntry e = dues.top();
            dues.pop();
            handle(e, now);
        }
        armWheel();
        pump();
    }

    // May push to the heap directly instead of through due(), because onWheel() arms the timer
    // once the loop is done.
    void handle(const DueEntry &e, Clock::time_point now)
    {
        Terminal &t = terminals[e.index];
        if (e.link != t.link)
            return;
        const FleetOptions &o = fleet.options;
        switch (e.kind) {
        case Due::Retry:
            if (t.state == State::Waiting) {
                sub(c.waiting);
                enqueue(e.index);
            }
            break;
        case Due::Gap: {
            if (t.state != State::LoggedIn)
                break;
            // With a gap of 200 ms and reads at 0 and 150, the entry due at 200 finds the burst's
            // end at 350 and moves there; if nothing more arrives, the answer goes out at 350.
            const auto burstEnd = t.lastRead + std::chrono::milliseconds(o.quietGapMs);
            if (burstEnd > now) {
                dues.push({burstEnd, e.index, t.link, Due::Gap}); // more arrived since
                break;
            }
            // Cleared before the answer, so the next data starts a new gap.
            t.gapArmed = false;
            static const QByteArray ok = Frames::updateSucceeded();
            static const QByteArray fail = Frames::updateFailed();
            const QByteArray &answer = o.reply == Reply::Ok ? ok : fail;
            if (!write(e.index, answer.constData(), static_cast<std::size_t>(answer.size()))) {
                drop(e.index);
                break;
            }
            add(c.replies);
            // Measures how late the answer was handed over after it fell due; the quiet gap itself
            // is not included.
            replyH.record(micros(Clock::now() - burstEnd));
            break;
        }
        case Due::Beat: {
            if (t.state != State::LoggedIn)
                break;
            if (!write(e.index, o.send.data(), o.send.size())) {
                drop(e.index);
                break;
            }
            const auto every = std::chrono::milliseconds(o.everyMs);
            // The next beat keeps the rhythm of the last due time; if that has already passed, it
            // counts from now and missed beats are left out. With a period of 1000, a beat due at
            // 5000 and handled at 5020 is next due at 6000, but handled at 7300 at 8300.
            dues.push(
                {e.when + every > now ? e.when + every : now + every, e.index, t.link, Due::Beat});
            break;
        }
        }
    }

    // Runs on the worker's own thread. stopping is set first, so handlers cancelled below return
    // at once, and io.run() can end after the guard is gone and those handlers have run. They
    // still look into terminals, so the worker must outlive its thread.
    void end()
    {
        stopping = true;
        for (Terminal &t : terminals) {
            asio::error_code ignored;
            if (t.state == State::LoggedIn) {
                t.socket.shutdown(Socket::shutdown_send, ignored);
                sub(c.loggedIn);
            }
            t.socket.close(ignored);
            t.backlog.reset();
        }
        pace.cancel();
        wheel.cancel();
        queue.clear();
        dues = {};
        guard.reset();
    }
};

// Called from worker threads. fetch_add gives each caller a different number, so exactly one sees
// the full count, and posting keeps the ramp fields on the control thread.
void Fleet::Impl::firstAttemptDone()
{
    if (firstAttemptsDone.fetch_add(1, kRelaxed) + 1 == options.count)
        asio::post(control, [this] { rampDone(); });
}

void Fleet::Impl::rampDone()
{
    rampSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    // std::clock() adds up the processor time of all threads, so this can exceed rampSeconds.
    rampCpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    rssAfterRamp = residentKb();
}

void Fleet::Impl::stopAll()
{
    if (stopped)
        return;
    stopped = true;
    // Each worker shuts down in its own loop, so its sockets and queues are not touched from here.
    // run() joins the threads.
    for (auto &w : workers)
        asio::post(w->io, [worker = w.get()] { worker->end(); });
}

// Reads the counters while the workers go on writing, so figures in one snapshot may be slightly
// out of step.
Status Fleet::Impl::snapshot()
{
    std::lock_guard lock(statusMutex);
    Status s;
    std::uint64_t in = 0, out = 0;
    Histogram connects;
    for (auto &w : workers) {
        s.loggedIn += w->c.loggedIn.load(kRelaxed);
        s.connecting += w->c.connecting.load(kRelaxed);
        s.waiting += w->c.waiting.load(kRelaxed);
        s.drops += w->c.drops.load(kRelaxed);
        s.reconnects += w->c.reconnects.load(kRelaxed);
        s.failedConnects += w->c.failed.load(kRelaxed);
        s.replies += w->c.replies.load(kRelaxed);
        in += w->c.bytesIn.load(kRelaxed);
        out += w->c.bytesOut.load(kRelaxed);
        connects.merge(w->connectH);
    }
    const auto now = Clock::now();
    // The floor of 1 ms avoids a division by zero when two snapshots follow at once. 500000 new
    // bytes in half a second make a rate of 1000000.
    const double seconds =
        std::max(1e-3, std::chrono::duration<double>(now - lastStatusAt).count());
    s.bytesInPerSecond =
        static_cast<std::uint64_t>(static_cast<double>(in - lastBytesIn) / seconds);
    s.bytesOutPerSecond =
        static_cast<std::uint64_t>(static_cast<double>(out - lastBytesOut) / seconds);
    // The histograms only grow, so the difference to the last one holds the connects since the
    // last snapshot. A call of status() between two ticks therefore shortens the span that the
    // next tick reports.
    Histogram recent = connects;
    recent.subtract(lastConnects);
    s.connectsLastSecond = recent.count();
    s.connectP99Micros = recent.percentile(99);
    s.bytesIn = in;
    s.bytesOut = out;
    lastStatusAt = now;
    lastBytesIn = in;
    lastBytesOut = out;
    lastConnects = connects;
    return s;
}

Fleet::Fleet(FleetOptions options) : impl_(std::make_unique<Impl>(std::move(options)))
{
    // A frame for an all-zero device number is built just for its first four bytes; each login is
    // then this prefix and the terminal's own number.
    const QByteArray frame = *Frames::loginFrame(QByteArray(Frames::kDeviceNumberLength, '0'));
    impl_->loginPrefix.assign(frame.constData(), 4);
}

Fleet::~Fleet() = default;

void Fleet::stop()
{
    // The exchange lets only the first call post. The work runs on the control thread, so a call
    // before run() stays queued until run() works through the loop.
    if (!impl_->stopRequested.exchange(true))
        asio::post(impl_->control, [impl = impl_.get()] { impl->stopAll(); });
}

Status Fleet::status()
{
    return impl_->snapshot();
}

Report Fleet::run(const std::function<void(const Status &)> &onStatus, bool handleSignals)
{
    Impl &f = *impl_;
    const FleetOptions &o = f.options;
    // Read before the terminals exist, so that the figure after the ramp can be compared with it.
    f.rssStart = residentKb();
    f.start = Clock::now();
    f.lastStatusAt = f.start;
    f.cpuStart = std::clock();

    // No more threads than terminals, so no worker is left without one.
    const int threads =
        static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(o.threads), o.count));
    for (int w = 0; w < threads; ++w)
        f.workers.push_back(std::make_unique<Impl::Worker>(f, w));
    for (auto &w : f.workers) {
        // Room for the largest share: 10 terminals on 4 threads give 3, 3, 2 and 2, and 10 / 4 + 1
        // is 3. The vector then does not have to move sockets while it fills.
        w->terminals.reserve(o.count / static_cast<std::uint64_t>(threads) + 1);
        w->numbers.reserve(w->terminals.capacity());
    }
    for (std::uint64_t k = 0; k < o.count; ++k) {
        // Numbers are dealt out in turn, so with 4 threads the first worker gets first, first + 4
        // and so on.
        auto &w = *f.workers[k % static_cast<std::uint64_t>(threads)];
        w.terminals.emplace_back(w.io);
        w.numbers.push_back(o.first + k);
    }

    asio::signal_set signalSet(f.control);
    if (handleSignals) {
        signalSet.add(SIGINT);
        signalSet.add(SIGTERM);
        signalSet.async_wait([this](const asio::error_code &ec, int) {
            if (!ec)
                stop();
        });
    }
    Timer tick(f.control.get_executor());
    Timer hold(f.control.get_executor());
    bool holding = false;
    std::function<void()> onTick = [&] {
        tick.expires_after(std::chrono::seconds(1));
        tick.async_wait([&](const asio::error_code &ec) {
            if (ec || f.stopped)
                return;
            if (onStatus)
                onStatus(f.snapshot());
            onTick();
        });
    };
    onTick();
    // The hold starts when the ramp is over: poll cheaply on the control thread.
    Timer rampWatch(f.control.get_executor());
    std::function<void()> watchRamp = [&] {
        if (f.stopped)
            return;
        // The hold begins at most about 5 ms after the ramp is noted. Without a duration the watch
        // keeps running until stop.
        if (f.rampSeconds >= 0 && o.duration && !holding) {
            holding = true;
            hold.expires_after(std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(*o.duration)));
            hold.async_wait([this](const asio::error_code &ec) {
                if (!ec)
                    stop();
            });
            return;
        }
        rampWatch.expires_after(std::chrono::milliseconds(5));
        rampWatch.async_wait([&](const asio::error_code &ec) {
            if (!ec)
                watchRamp();
        });
    };
    watchRamp();

    // Threads start last, when workers and terminals are complete; from then on the control thread
    // touches a worker only through its counters, histograms and posts.
    std::vector<std::thread> pool;
    for (auto &w : f.workers) {
        Impl::Worker *worker = w.get();
        pool.emplace_back([worker] {
            worker->begin();
            worker->io.run();
        });
    }
    // Everything above stays on the control thread until stop.
    asio::post(f.control, [] {});
    // Handles one event at a time and checks the flag after each, so the loop ends right after
    // stopAll() although timers are still pending.
    while (!f.stopped) {
        f.control.run_one();
    }
    tick.cancel();
    hold.cancel();
    rampWatch.cancel();
    asio::error_code ignored;
    signalSet.cancel(ignored);
    for (auto &t : pool)
        t.join();
    // The cancelled handlers refer to timers and functions local to this call, so they are run off
    // here while those still exist. restart() clears a stopped state, in which poll() would run
    // nothing.
    f.control.restart();
    f.control.poll();

    Report r;
    r.terminals = o.count;
    r.first = o.first;
    r.last = o.first + o.count - 1;
    r.shard = std::to_string(o.shardIndex) + "/" + std::to_string(o.shardCount);
    r.peakLoggedIn = f.peak.load();
    for (auto &w : f.workers) {
        r.loggedInOnce += w->c.firstLogins.load();
        r.logins += w->c.logins.load();
        r.failedConnects += w->c.failed.load();
        r.drops += w->c.drops.load();
        r.reconnects += w->c.reconnects.load();
        r.bytesIn += w->c.bytesIn.load();
        r.bytesOut += w->c.bytesOut.load();
        r.repliesSent += w->c.replies.load();
        r.connect.merge(w->connectH);
        r.firstByte.merge(w->firstByteH);
        r.reply.merge(w->replyH);
    }
    // Tested after the poll above, which may just have run a rampDone() that a worker posted late.
    if (f.rampSeconds < 0) // stopped during the ramp
        f.rampDone();
    r.rampSeconds = f.rampSeconds;
    r.rampCpuSeconds = f.rampCpu;
    r.rssStartKb = f.rssStart;
    r.rssAfterRampKb = f.rssAfterRamp;
    // Comes last because the counters and histograms summed above live in the workers.
    f.workers.clear();
    return r;
}

// Raises the soft limit to the hard one and returns the limit then in force: 1024 with a hard
// limit of 4096 gives 4096, or 1024 if raising fails. Empty means unknown or unlimited.
std::optional<std::uint64_t> raiseOpenFileLimit()
{
#if defined(__unix__) || defined(__APPLE__)
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::nullopt;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
#else
    return std::nullopt; // no such per-process limit for sockets
#endif
}

// The added 1 is the control thread's loop: 4 threads give 16 + 4 * 5 = 36.
std::uint64_t filesBesidesTerminals(int threads)
{
    // stdio, the JSON file, and an epoll, eventfd and timerfd per event loop.
    return 16 + 4 * static_cast<std::uint64_t>(threads + 1);
}
