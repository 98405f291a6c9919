#include "Fleet.h"

#include "FleetWorker.h"
#include "LiveMetrics.h"
#include "MetricsServer.h"
#include "RunOptions.h"
#include "SeriesRecorder.h"
#include "StopSignals.h"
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
#endif

using fleet::Clock;
using fleet::kRelaxed;
using fleet::Timer;

namespace {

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
    Timer hold{control.get_executor()}; // --duration, from the ramp's end
    std::vector<std::unique_ptr<fleet::Worker>> workers;
    std::atomic<std::uint64_t> firstAttemptsDone{0};
    std::atomic<bool> stopRequested{false};
    bool stopped = false; // control thread
    Clock::time_point start;
    std::clock_t cpuStart = 0;
    double rampSeconds = -1;
    double rampCpu = 0;
    std::optional<std::uint64_t> rssStart, rssAfterRamp;

    std::mutex statusMutex;
    Clock::time_point lastStatusAt;
    std::uint64_t lastBytesIn = 0, lastBytesOut = 0;
    Histogram lastConnects;

    // Served on the control thread, the one that clears `workers`: a scrape
    // never reads a worker being destroyed.
    std::unique_ptr<MetricsServer> metrics;

    // The stages: how many terminals are started, per I/O thread.
    Timer stageTimer{control.get_executor()};
    std::vector<std::uint64_t> onPer, sizePer;
    std::uint64_t on = 0;
    std::size_t stage = 0;
    Clock::time_point stageStart;
    double stageFrom = 0;     // started when the stage began
    double arrivals = 0;      // an arrival stage's terminals due, whole or not
    static constexpr auto kStageTick = std::chrono::milliseconds(20);

    void firstAttemptDone() override;
    void rampDone();
    void startStages();
    void stageTick();
    void startTerminals(std::uint64_t want); // switches terminals on or off to `want`
    void requestStop();
    void stopAll();
    Status snapshot();
    LiveMetrics collect();
    MessageResults messages(); // summed over the threads, in the scenario's order
};

void Fleet::Impl::firstAttemptDone()
{
    if (firstAttemptsDone.fetch_add(1, kRelaxed) + 1 == options.count)
        asio::post(control, [this] { rampDone(); });
}

void Fleet::Impl::rampDone()
{
    rampSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    rampCpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    rssAfterRamp = residentKb();
    if (options.duration && !stopped && plan.stages.empty()) {
        hold.expires_after(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(*options.duration)));
        hold.async_wait([this](const asio::error_code &ec) {
            if (!ec)
                requestStop();
        });
    }
}

void Fleet::Impl::startStages()
{
    sizePer.clear();
    for (auto &w : workers)
        sizePer.push_back(w->terminals.size());
    onPer.assign(workers.size(), 0);
    stageStart = Clock::now();
    if (options.duration) {
        // With stages, --duration is the whole run: the stages are cut off at
        // its end, or the last target is held until then.
        hold.expires_at(stageStart + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(*options.duration)));
        hold.async_wait([this](const asio::error_code &ec) {
            if (!ec)
                requestStop();
        });
    }
    stageTick();
}

void Fleet::Impl::stageTick()
{
    if (stopped)
        return;
    const auto now = Clock::now();
    while (stage < plan.stages.size()) {
        const scenario::Stage &st = plan.stages[stage];
        const auto length = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(st.seconds));
        const double into =
            std::chrono::duration<double>(std::min(now - stageStart, length)).count();
        if (st.target) {
            const double share = st.seconds > 0 ? into / st.seconds : 1.0;
            const double want = stageFrom + (static_cast<double>(*st.target) - stageFrom) * share;
            startTerminals(static_cast<std::uint64_t>(std::llround(want)));
        } else {
            const double due = *st.arrivalRate * into;
            if (due > arrivals) {
                startTerminals(on + static_cast<std::uint64_t>(due) -
                               static_cast<std::uint64_t>(arrivals));
                arrivals = due;
            }
        }
        if (now - stageStart < length)
            break;
        ++stage;
        stageStart += length;
        stageFrom = static_cast<double>(on);
        arrivals = 0;
    }
    if (stage == plan.stages.size()) {
        // The last stage is over: with --duration the run holds until its
        // end (startStages set it), else it stops now.
        if (!options.duration)
            requestStop();
        return;
    }
    stageTimer.expires_after(kStageTick);
    stageTimer.async_wait([this](const asio::error_code &ec) {
        if (!ec)
            stageTick();
    });
}

void Fleet::Impl::startTerminals(std::uint64_t want)
{
    want = std::min<std::uint64_t>(want, options.count);
    if (want == on)
        return;
    const bool raising = want > on;
    std::vector<std::uint64_t> change(workers.size(), 0);
    // Evenly over the threads: each time the one with the fewest started
    // (or, to stop, the most).
    while (on != want) {
        std::size_t pick = 0;
        bool found = false;
        for (std::size_t w = 0; w < workers.size(); ++w) {
            if (raising ? onPer[w] >= sizePer[w] : onPer[w] == 0)
                continue;
            if (!found || (raising ? onPer[w] < onPer[pick] : onPer[w] > onPer[pick])) {
                pick = w;
                found = true;
            }
        }
        if (!found)
            break;
        ++change[pick];
        if (raising) {
            ++onPer[pick];
            ++on;
        } else {
            --onPer[pick];
            --on;
        }
    }
    for (std::size_t w = 0; w < workers.size(); ++w) {
        if (change[w] == 0)
            continue;
        fleet::Worker *worker = workers[w].get();
        const std::uint64_t n = change[w];
        if (raising)
            asio::post(worker->io, [worker, n] { worker->switchOn(n); });
        else
            asio::post(worker->io, [worker, n] { worker->switchOff(n); });
    }
}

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
    for (auto &w : workers)
        asio::post(w->io, [worker = w.get()] { worker->end(); });
}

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
        s.notSent += w->c.notSent.load(kRelaxed);
        s.unsent += w->c.unsent.load(kRelaxed);
        s.left += w->c.leftClosed.load(kRelaxed) + w->c.leftReset.load(kRelaxed) +
                  w->c.vanished.load(kRelaxed);
        s.vanished += w->c.vanished.load(kRelaxed);
        s.returned += w->c.returned.load(kRelaxed);
        s.away += w->c.away.load(kRelaxed);
        s.started += w->c.started.load(kRelaxed);
        for (std::size_t k = 0; k < plan.messageNames.size(); ++k) {
            const fleet::MessageCounters &m = w->msgC[k];
            s.answered += m.answered.load(kRelaxed);
            s.late += m.late.load(kRelaxed);
            s.timedOut += m.timedOut.load(kRelaxed);
        }
        in += w->c.bytesIn.load(kRelaxed);
        out += w->c.bytesOut.load(kRelaxed);
        connects.merge(w->connectH);
    }
    const auto now = Clock::now();
    const double seconds =
        std::max(1e-3, std::chrono::duration<double>(now - lastStatusAt).count());
    s.bytesInPerSecond =
        static_cast<std::uint64_t>(static_cast<double>(in - lastBytesIn) / seconds);
    s.bytesOutPerSecond =
        static_cast<std::uint64_t>(static_cast<double>(out - lastBytesOut) / seconds);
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

MessageResults Fleet::Impl::messages()
{
    MessageResults out(plan.messageNames.size());
    for (std::size_t k = 0; k < out.size(); ++k) {
        out[k].name = plan.messageNames[k];
        for (auto &w : workers) {
            const fleet::MessageCounters &c = w->msgC[k];
            out[k].sent += c.sent.load(kRelaxed);
            out[k].answered += c.answered.load(kRelaxed);
            out[k].late += c.late.load(kRelaxed);
            out[k].timedOut += c.timedOut.load(kRelaxed);
            out[k].notSent += c.notSent.load(kRelaxed);
            out[k].pending += c.pending.load(kRelaxed);
            out[k].bad += c.bad.load(kRelaxed);
            out[k].unmatched += c.unmatched.load(kRelaxed);
            out[k].latency.merge(c.latency);
            out[k].lateLatency.merge(c.lateLatency);
        }
    }
    return out;
}

LiveMetrics Fleet::Impl::collect()
{
    LiveMetrics m;
    m.terminals = options.count;
    m.peakLoggedIn = peak.load(kRelaxed);
    for (auto &w : workers) {
        m.loggedIn += w->c.loggedIn.load(kRelaxed);
        m.connecting += w->c.connecting.load(kRelaxed);
        m.waiting += w->c.waiting.load(kRelaxed);
        m.loggedInOnce += w->c.firstLogins.load(kRelaxed);
        m.logins += w->c.logins.load(kRelaxed);
        m.failedConnects += w->c.failed.load(kRelaxed);
        m.drops += w->c.drops.load(kRelaxed);
        m.reconnects += w->c.reconnects.load(kRelaxed);
        m.bytesIn += w->c.bytesIn.load(kRelaxed);
        m.bytesOut += w->c.bytesOut.load(kRelaxed);
        m.replies += w->c.replies.load(kRelaxed);
        m.notSent += w->c.notSent.load(kRelaxed);
        m.connect.merge(w->connectH);
        m.firstByte.merge(w->firstByteH);
        m.reply.merge(w->replyH);
    }
    m.messages = messages();
    return m;
}

Fleet::Fleet(FleetOptions options) : impl_(std::make_unique<Impl>(std::move(options)))
{
    const QByteArray frame = *Frames::loginFrame(QByteArray(Frames::kDeviceNumberLength, '0'));
    impl_->loginPrefix.assign(frame.constData(), 4);
}

Fleet::~Fleet() = default;

void Fleet::stop()
{
    impl_->requestStop();
}

Status Fleet::status()
{
    return impl_->snapshot();
}

std::optional<asio::ip::tcp::endpoint> Fleet::serveMetrics(const asio::ip::tcp::endpoint &at,
                                                           std::string *error)
{
    Impl &f = *impl_;
    f.metrics =
        std::make_unique<MetricsServer>(f.control, [&f] { return toPrometheusText(f.collect()); });
    auto bound = f.metrics->listen(at, error);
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
    f.lastStatusAt = f.start;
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
            if (onStatus)
                onStatus(f.snapshot());
            onTick();
        });
    };
    onTick();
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
    f.hold.cancel();
    f.stageTimer.cancel();
    asio::error_code ignored;
    signalSet.cancel(ignored);
    for (auto &t : pool)
        t.join();
    Series samples = series.finish(); // after the join: the counters are final
    f.control.restart();
    f.control.poll();

    Report r;
    r.terminals = o.count;
    r.first = o.first;
    r.last = o.devices ? o.devices->numbers.back() : o.first + o.count - 1;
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
        r.notSent += w->c.notSent.load();
        r.frames += w->c.frames.load();
        r.oversizedFrames += w->c.oversizedFrames.load();
        r.strayBytes += w->c.strayBytes.load();
        r.connect.merge(w->connectH);
        r.firstByte.merge(w->firstByteH);
        r.reply.merge(w->replyH);
        r.leftClosed += w->c.leftClosed.load();
        r.leftReset += w->c.leftReset.load();
        r.vanished += w->c.vanished.load();
        r.returned += w->c.returned.load();
    }
    r.messages = f.messages();
    if (!f.plan.stages.empty()) {
        r.started = 0;
        for (auto &w : f.workers)
            *r.started += w->c.started.load();
    }
    if (f.rampSeconds < 0) // stopped during the ramp
        f.rampDone();
    r.rampSeconds = f.rampSeconds;
    r.rampCpuSeconds = f.rampCpu;
    r.rssStartKb = f.rssStart;
    r.rssAfterRampKb = f.rssAfterRamp;
    r.series = std::move(samples);
    r.startedAt = startedAt;
    r.options = describeOptions(o);
    r.rssEndKb = residentKb();
    f.workers.clear();
    return r;
}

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
    return std::min(static_cast<std::uint64_t>(std::max(options.threads, 1)), options.count);
}
