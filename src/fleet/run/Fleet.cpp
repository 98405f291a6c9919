#include "Fleet.h"

#include "FleetWorker.h"
#include "LiveMetrics.h"
#include "MetricsServer.h"
#include "RunOptions.h"
#include "SeriesRecorder.h"
#include "StageScheduler.h"
#include "StopSignals.h"
#include "Tally.h"
#include "wire/Frames.h"

#include <asio/post.hpp>
#include <asio/signal_set.hpp>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace fleet {

namespace {

std::optional<std::uint64_t> residentKb()
{
#ifdef __linux__
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    const long page = sysconf(_SC_PAGESIZE); // 4, 16 or 64 KiB, as the kernel was built
    if (page > 0 && statm >> size >> resident)
        return resident * static_cast<std::uint64_t>(page) / 1024;
#endif
    return std::nullopt;
}

Status statusOf(const LiveMetrics &m)
{
    Status s;
    s.loggedIn = m.loggedIn;
    s.connecting = m.connecting;
    s.waiting = m.waiting;
    s.drops = m.drops;
    s.reconnects = m.reconnects;
    s.failedConnects = m.failedConnects;
    s.bytesIn = m.bytesIn;
    s.bytesOut = m.bytesOut;
    s.replies = m.replies;
    s.notSent = m.notSent;
    s.unsent = m.unsent;
    s.started = m.started;
    s.left = m.leftClosed + m.leftReset + m.vanished;
    s.vanished = m.vanished;
    s.returned = m.returned;
    s.away = m.away;
    for (const MessageResult &r : m.messages) {
        s.answered += r.answered;
        s.late += r.late;
        s.timedOut += r.timedOut;
    }
    return s;
}

} // namespace

struct Fleet::Impl : fleet::Shared
{
    explicit Impl(FleetOptions o) : Shared(std::move(o))
    {
        plan = makePlan(scenarioOf(options));
        // Targets and rates are the whole fleet's: this shard does its part.
        shareStages(plan.stages, options.shardIndex, options.shardCount);
        options.rate /= options.shardCount;
    }

    asio::io_context control{1};
    Timer hold{control.get_executor()}; // --duration
    // Made, run and freed on the control thread, the one run() is called on:
    // every other thread reads the fleet through `published`.
    std::vector<std::unique_ptr<fleet::Worker>> workers;
    std::unique_ptr<fleet::StageScheduler> stages;
    std::atomic<std::uint64_t> firstAttemptsDone{0};
    std::atomic<bool> stopRequested{false};
    bool stopped = false; // control thread
    Clock::time_point start;
    std::clock_t cpuStart = 0;
    double rampSeconds = -1;
    double rampCpu = 0;
    std::optional<std::uint64_t> rssStart, rssAfterRamp;

    // What status() returns: the control thread's latest snapshot.
    std::mutex publishedMutex;
    Status published;
    Timer publishTimer{control.get_executor()};
    // Often enough that a reader polling for a moment (a test, a dashboard)
    // sees it; the counts alone, no histogram, so it costs little.
    static constexpr auto kPublishEvery = std::chrono::milliseconds(10);
    // The last second's rates, from the once-a-second tick (control thread).
    Clock::time_point lastSecondAt;
    std::uint64_t lastBytesIn = 0, lastBytesOut = 0;
    Histogram lastConnects;
    Status lastSecond;

    // Served on the control thread, the one that clears `workers`: a scrape
    // never reads a worker being destroyed.
    std::unique_ptr<MetricsServer> metrics;

    void firstAttemptDone() override;
    void rampDone();
    void startStages();
    void requestStop();
    void stopAll();
    LiveMetrics collect(bool histograms = true); // control thread
    void publish(const LiveMetrics &m);
    void armPublish();
    Status everySecond(); // the status line's figures, rates over the last second
    Report reportOf(const LiveMetrics &m) const; // the figures; the run's times and memory apart
    std::function<std::optional<std::string>(const Report &)> abortCheck;
    std::string aborted; // why the run was ended early
};

// Called by the workers. fetch_add returns the old value, so with three terminals the callers see
// 0, 1 and 2, and just the third posts. rampDone() is posted because it touches fields of the
// control thread.
void Fleet::Impl::firstAttemptDone()
{
    if (firstAttemptsDone.fetch_add(1, kRelaxed) + 1 == options.count)
        asio::post(control, [this] { rampDone(); });
}

void Fleet::Impl::rampDone()
{
    rampSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    // On POSIX systems this is processor time of the whole process, so with several busy threads
    // it can exceed `rampSeconds`.
    rampCpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    rssAfterRamp = residentKb();
    // With stages, startStages() has already set `hold`, and setting it again would cancel that
    // wait. After a stop this function may still run for its figures, and then no timer may be
    // started.
    if (options.duration && !stopped && plan.stages.empty()) {
        hold.expires_after(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(*options.duration)));
        hold.async_wait([this](const asio::error_code &ec) {
            // A cancelled wait arrives with an error set; only a real expiry ends the run.
            if (!ec)
                requestStop();
        });
    }
}

void Fleet::Impl::startStages()
{
    std::vector<std::uint64_t> sizes;
    for (auto &w : workers)
        sizes.push_back(w->terminals.size());
    stages = std::make_unique<fleet::StageScheduler>(
        control, plan.stages, std::move(sizes),
        [this](std::size_t w, std::uint64_t n, bool on) {
            fleet::Worker *worker = workers[w].get();
            if (on)
                asio::post(worker->io, [worker, n] { worker->switchOn(n); });
            else
                asio::post(worker->io, [worker, n] { worker->switchOff(n); });
        },
        [this] {
            // The last stage is over: with --duration the run holds until
            // its end, else it stops now.
            if (!options.duration)
                requestStop();
        });
    if (options.duration) {
        // With stages, --duration is the whole run: the stages are cut off at
        // its end, or the last target is held until then.
        hold.expires_after(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(*options.duration)));
        hold.async_wait([this](const asio::error_code &ec) {
            if (!ec)
                requestStop();
        });
    }
    stages->start();
}

// exchange() lets the first caller alone post. A stop asked for before run() waits in the control
// queue until run() works the loop, when the workers exist.
void Fleet::Impl::requestStop()
{
    if (!stopRequested.exchange(true))
        asio::post(control, [this] { stopAll(); });
}

void Fleet::Impl::stopAll()
{
    if (stopped)
        return;
    stopped = true;
    if (stages)
        stages->cancel();
    for (auto &w : workers)
        asio::post(w->io, [worker = w.get()] { worker->end(); });
}

LiveMetrics Fleet::Impl::collect(bool histograms)
{
    LiveMetrics m = fleet::tally(workers, plan, histograms);
    m.terminals = options.count;
    m.peakLoggedIn = peak.load(kRelaxed);
    return m;
}

void Fleet::Impl::publish(const LiveMetrics &m)
{
    Status s = statusOf(m);
    s.bytesInPerSecond = lastSecond.bytesInPerSecond;
    s.bytesOutPerSecond = lastSecond.bytesOutPerSecond;
    s.connectsLastSecond = lastSecond.connectsLastSecond;
    s.connectP99Micros = lastSecond.connectP99Micros;
    std::lock_guard lock(publishedMutex);
    published = s;
}

void Fleet::Impl::armPublish()
{
    publishTimer.expires_after(kPublishEvery);
    publishTimer.async_wait([this](const asio::error_code &ec) {
        if (ec || stopped)
            return;
        publish(collect(false)); // the status needs no histogram
        armPublish();
    });
}

Status Fleet::Impl::everySecond()
{
    const LiveMetrics m = collect();
    const auto now = Clock::now();
    const double seconds =
        std::max(1e-3, std::chrono::duration<double>(now - lastSecondAt).count());
    lastSecond.bytesInPerSecond =
        static_cast<std::uint64_t>(static_cast<double>(m.bytesIn - lastBytesIn) / seconds);
    lastSecond.bytesOutPerSecond =
        static_cast<std::uint64_t>(static_cast<double>(m.bytesOut - lastBytesOut) / seconds);
    Histogram recent = m.connect;
    recent.subtract(lastConnects);
    lastSecond.connectsLastSecond = recent.count();
    lastSecond.connectP99Micros = recent.percentile(99);
    lastSecondAt = now;
    lastBytesIn = m.bytesIn;
    lastBytesOut = m.bytesOut;
    lastConnects = m.connect;
    publish(m);
    std::lock_guard lock(publishedMutex);
    return published;
}

Report Fleet::Impl::reportOf(const LiveMetrics &m) const
{
    const FleetOptions &o = options;
    Report r;
    r.terminals = o.count;
    r.first = o.first;
    r.last = o.devices ? o.devices->numbers.back() : o.first + o.count - 1;
    r.shard = std::to_string(o.shardIndex) + "/" + std::to_string(o.shardCount);
    r.peakLoggedIn = m.peakLoggedIn;
    r.loggedInOnce = m.loggedInOnce;
    r.logins = m.logins;
    r.failedConnects = m.failedConnects;
    r.drops = m.drops;
    r.reconnects = m.reconnects;
    r.bytesIn = m.bytesIn;
    r.bytesOut = m.bytesOut;
    r.repliesSent = m.replies;
    r.notSent = m.notSent;
    r.frames = m.frames;
    r.oversizedFrames = m.oversizedFrames;
    r.strayBytes = m.strayBytes;
    r.connect = m.connect;
    r.firstByte = m.firstByte;
    r.reply = m.reply;
    r.leftClosed = m.leftClosed;
    r.leftReset = m.leftReset;
    r.vanished = m.vanished;
    r.returned = m.returned;
    r.messages = m.messages;
    if (!plan.stages.empty())
        r.started = m.started;
    r.options = describeOptions(o);
    r.runId = o.runId;
    r.seed = o.seed;
    r.aborted = aborted;
    return r;
}

Fleet::Fleet(FleetOptions options) : impl_(std::make_unique<Impl>(std::move(options)))
{
    // A login frame for a number of all zeros is built just for its first four bytes, which are
    // kept in the shared state.
    const QByteArray frame = *Frames::loginFrame(QByteArray(Frames::kDeviceNumberLength, '0'));
    impl_->loginPrefix.assign(frame.constData(), 4);
}

// Defined here, where Impl is complete: the unique_ptr needs that to delete it.
Fleet::~Fleet() = default;

void Fleet::stop()
{
    impl_->requestStop();
}

void Fleet::abortWhen(std::function<std::optional<std::string>(const Report &)> check)
{
    impl_->abortCheck = std::move(check);
}

Status Fleet::status()
{
    std::lock_guard lock(impl_->publishedMutex);
    return impl_->published;
}

std::optional<asio::ip::tcp::endpoint> Fleet::serveMetrics(const asio::ip::tcp::endpoint &at,
                                                           std::string *error)
{
    Impl &f = *impl_;
    // The server sits on the control loop, so requests are answered once run() works that loop.
    // Figures are collected afresh for each text.
    f.metrics =
        std::make_unique<MetricsServer>(f.control, [&f] { return toPrometheusText(f.collect()); });
    auto bound = f.metrics->listen(at, error);
    // On failure the server is dropped, so run() finds none to close.
    if (!bound)
        f.metrics.reset();
    return bound;
}

Report Fleet::run(const std::function<void(const Status &)> &onStatus, bool handleSignals)
{
    Impl &f = *impl_;
    const FleetOptions &o = f.options;
    f.rssStart = residentKb();
    f.start = Clock::now();
    f.lastSecondAt = f.start;
    f.cpuStart = std::clock();

    const int threads = static_cast<int>(ioThreads(o));
    for (int w = 0; w < threads; ++w)
        f.workers.push_back(std::make_unique<fleet::Worker>(f, w, threads));
    for (auto &w : f.workers) {
        w->terminals.reserve(o.count / static_cast<std::uint64_t>(threads) + 1);
        w->numbers.reserve(w->terminals.capacity());
    }
    for (std::uint64_t k = 0; k < o.count; ++k) {
        auto &w = *f.workers[k % static_cast<std::uint64_t>(threads)];
        w.terminals.emplace_back(w.io);
        w.terminals.back().profile =
            static_cast<std::uint8_t>(scenario::profileOf(f.plan.profiles, k));
        w.numbers.push_back(o.devices ? o.devices->numbers[k] : o.first + k);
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
    std::function<void()> onTick = [&] {
        tick.expires_after(std::chrono::seconds(1));
        tick.async_wait([&](const asio::error_code &ec) {
            if (ec || f.stopped)
                return;
            const Status s = f.everySecond();
            if (onStatus)
                onStatus(s);
            if (f.abortCheck && f.aborted.empty()) {
                if (auto why = f.abortCheck(f.reportOf(f.collect()))) {
                    f.aborted = *why;
                    f.requestStop();
                }
            }
            onTick();
        });
    };
    onTick();
    f.armPublish();
    SeriesRecorder series(f.control, [&f] { return f.collect(); });
    series.start();
    const double startedAt =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

    std::vector<std::thread> pool;
    for (auto &w : f.workers) {
        fleet::Worker *worker = w.get();
        pool.emplace_back([worker] {
            worker->begin();
            worker->io.run();
        });
    }
    if (!f.plan.stages.empty())
        f.startStages();
    // Everything above stays on the control thread until stop.
    while (!f.stopped) {
        f.control.run_one();
    }
    if (handleSignals) // before ours goes: the report is still to be written
        holdStopSignals();
    if (f.metrics)
        f.metrics->close();
    tick.cancel();
    f.publishTimer.cancel();
    f.hold.cancel();
    asio::error_code ignored;
    signalSet.cancel(ignored);
    for (auto &t : pool)
        t.join();
    Series samples = series.finish(); // after the join: the counters are final
    f.control.restart();
    f.control.poll();

    const LiveMetrics m = f.collect();
    f.publish(m);
    Report r = f.reportOf(m);
    if (f.rampSeconds < 0) // stopped during the ramp
        f.rampDone();
    r.rampSeconds = f.rampSeconds;
    r.rampCpuSeconds = f.rampCpu;
    r.rssStartKb = f.rssStart;
    r.rssAfterRampKb = f.rssAfterRamp;
    r.series = std::move(samples);
    r.startedAt = startedAt;
    r.rssEndKb = residentKb();
    f.stages.reset();
    f.workers.clear();
    return r;
}

// If raising fails, the old soft limit stands and is returned. An unlimited value gives nullopt,
// just like a failed query, so nullopt does not mean that there are too few files.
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

std::uint64_t filesBesidesTerminals(std::uint64_t threads)
{
    // stdio, the JSON file, and an epoll, eventfd and timerfd per event loop.
    return 16 + 4 * (threads + 1);
}

std::uint64_t ioThreads(const FleetOptions &options)
{
    // Zero or negative thread counts become 1. Eight threads for three terminals become three, so
    // no worker is left without a terminal.
    return std::min(static_cast<std::uint64_t>(std::max(options.threads, 1)), options.count);
}

} // namespace fleet
