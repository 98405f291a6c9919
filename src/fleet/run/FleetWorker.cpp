#include "FleetWorker.h"

#include "Report.h"

#include "wire/Frames.h"

#include <asio/post.hpp>

#include <algorithm>
#include <cmath>

#if defined(__unix__) || defined(__APPLE__)
#include <netinet/in.h>
#endif

namespace fleet {

namespace {

// Connects in flight per thread, so that "as fast as it goes" does not
// overflow the center's accept queue with SYNs it then has to retransmit.
constexpr int kMaxConnectsInFlight = 256;
// With the 64 KiB buffer a terminal takes at most 256 KiB per turn.
constexpr int kReadsPerWakeup = 4; // then let the other terminals of the thread run
// Unsent bytes a terminal may hold, in its largest writes: enough to ride out
// a slow center, little enough that one that stopped reading costs nothing.
constexpr std::size_t kBacklogWrites = 4;
// These two only put a floor under backlogCap; login and reply are sent at their real length.
constexpr std::size_t kLoginSize = 15;
constexpr std::size_t kReplySize = 3;
} // namespace

// Called from several threads, so these counters need real atomic updates, unlike those that add()
// serves.
void Shared::loggedIn()
{
    const std::uint64_t now = loggedInNow.fetch_add(1, kRelaxed) + 1;
    std::uint64_t seen = peak.load(kRelaxed);
    // A failed exchange reloads seen. If threads reach 11 and 12 and 12 is stored first, the one
    // holding 11 then sees 12 and stops, so the peak never falls.
    while (now > seen && !peak.compare_exchange_weak(seen, now, kRelaxed)) {
    }
}

Worker::Worker(Shared &fleet, int id, int workers)
    : fleet(fleet), pace(io.get_executor()), wheel(io.get_executor()), rng(id * 7919 + 1),
      id(static_cast<std::uint32_t>(id)), workers(static_cast<std::uint32_t>(workers))
{
    const FleetOptions &o = fleet.options;
    // The rate is for the whole fleet, so each worker takes its share: 4 workers at 100 per second
    // leave 40 ms between the connects of one worker. Zero means no pacing.
    interval = o.rate > 0
                   ? std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(static_cast<double>(workers) / o.rate))
                   : Clock::duration::zero();
    std::size_t largest = std::max({kLoginSize, kReplySize, o.send.size()});
    for (const PlanProfile &p : fleet.plan.compiled)
        for (const PlanMessage &m : p.messages)
            largest = std::max(largest, m.frame.render({}, 0).size() + 32); // fields grow it a little
    // If the largest write is 100 bytes, a terminal may hold 400.
    backlogCap = kBacklogWrites * largest;
    msgC = std::make_unique<MessageCounters[]>(fleet.plan.messageNames.size());
}

void Worker::begin()
{
    if (fleet.plan.stages.empty()) {
        onStack.reserve(terminals.size());
        for (std::uint32_t i = 0; i < terminals.size(); ++i) {
            terminals[i].started = true;
            onStack.push_back(i);
            enqueue(i);
        }
        add(c.started, terminals.size());
    } else {
        // The stages start them, the lowest first.
        for (std::uint32_t i = static_cast<std::uint32_t>(terminals.size()); i-- > 0;) {
            // Going down from the highest index leaves index 0 at the back of offList. The loop
            // tests i before lowering it, so the unsigned index ends cleanly at zero.
            terminals[i].state = State::Off;
            offList.push_back(i);
        }
    }
    pump();
}

// Only queues: the caller has to see that pump runs afterwards, or nothing connects until some
// other event calls it.
void Worker::enqueue(std::uint32_t i)
{
    terminals[i].state = State::Queued;
    // The figure includes the time in the queue; onConnect takes it off when the attempt ends.
    add(c.connecting);
    // A terminal that was logged in goes before those still to log in the
    // first time, so a drop during a long ramp is not answered after it.
    (terminals[i].everLoggedIn ? reconnects : queue).push_back(i);
}

void Worker::pump()
{
    if (stopping)
        return;
    // At the cap the loop simply ends; onConnect frees a place and calls pump again.
    while ((!queue.empty() || !reconnects.empty()) && inFlight < kMaxConnectsInFlight) {
        const auto now = Clock::now();
        if (interval != Clock::duration::zero()) {
            // A slot up to 10 ms old is kept, so late timers do not lower the rate. At 40 ms
            // apart, a slot for 100 used at 106 is followed by 140, not 146; used at 115 it moves
            // to 115 and the next is 155.
            if (nextSlot < now - std::chrono::milliseconds(10))
                nextSlot = now; // idle for a while: no burst of saved-up slots
            if (nextSlot > now) {
                armPace();
                return;
            }
            nextSlot += interval;
        }
        auto &from = reconnects.empty() ? queue : reconnects;
        const std::uint32_t i = from.front();
        from.pop_front();
        if (terminals[i].state != State::Queued)
            continue; // stopped by the stages while it waited
        connect(i);
    }
}

void Worker::armPace()
{
    // One wait at a time. pump does not move nextSlot while it lies ahead, so the pending wait
    // already has the right time.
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

void Worker::connect(std::uint32_t i)
{
    Terminal &t = terminals[i];
    t.state = State::Connecting;
    // Must come before the handlers below capture t.link, or they would carry the old number and
    // be ignored.
    newLink(t);
    // A gap entry of the last link dies with its number. Were the flag left set, count would not
    // arm a new one and this link would get no reply.
    t.gapArmed = false;
    t.awaitingFirstByte = false;
    const FleetOptions &o = fleet.options;
    asio::error_code ec;
    t.socket.open(o.center.protocol(), ec);
    if (!ec && !o.sources.empty()) {
#ifdef IP_BIND_ADDRESS_NO_PORT
        // Leave the port to connect(), which may reuse it towards other centers.
        using NoPort = asio::detail::socket_option::boolean<IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT>;
        // The option is a help only: if the system refuses it, the bind still goes ahead.
        t.socket.set_option(NoPort(true), ec);
        ec.clear();
#endif
        // Spreads terminals evenly and gives one the same source on each reconnect: with first
        // 1000 and 3 sources, number 1004 takes source 1.
        const auto &source = o.sources[(numbers[i] - o.first) % o.sources.size()];
        t.socket.bind({source, 0}, ec);
    }
    t.mark = Clock::now();
    // Counted before both ways out, since each leads to one onConnect that takes it back.
    ++inFlight;
    if (ec) {
        // Posted, not called: onConnect calls pump, which calls connect, so a run of immediate
        // failures would otherwise nest ever deeper on the stack.
        asio::post(io, [this, i, link = t.link, ec] { onConnect(i, link, ec); });
        return;
    }
    t.socket.async_connect(
        o.center, [this, i, link = t.link](const asio::error_code &e) { onConnect(i, link, e); });
}

void Worker::onConnect(std::uint32_t i, std::uint32_t link, const asio::error_code &ec)
{
    --inFlight;
    Terminal &t = terminals[i];
    if (stopping || t.link != link)
        return;
    sub(c.connecting);
    const auto now = Clock::now();
    if (ec) {
        add(c.failed);
        close(t);
        scheduleRetry(i, now, fleet.options.retryMs);
        attempted(t);
        pump();
        return;
    }
    connectH.record(micros(now - t.mark));
    asio::error_code ignored;
    t.socket.non_blocking(true, ignored);
    t.socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    t.state = State::LoggedIn;
    add(c.loggedIn);
    fleet.loggedIn();
    add(c.logins);
    // Only a login after a drop is a reconnect: a terminal the stages start
    // again, or one back from churn, logs in without the center having failed.
    if (t.dropped) {
        t.dropped = false;
        add(c.reconnects);
    }
    if (!t.everLoggedIn) {
        t.everLoggedIn = true;
        add(c.firstLogins);
    }
    attempted(t);
    const std::string login = fleet.loginPrefix + deviceNumber(numbers[i]);
    t.mark = now;
    t.awaitingFirstByte = true;
    if (write(i, login.data(), login.size()) == Write::Failed) {
        drop(i);
    } else {
        armRead(i);
        loggedIn(i, now);
    }
    pump();
}

void Worker::attempted(Terminal &t)
{
    if (!t.firstAttemptDone) {
        t.firstAttemptDone = true;
        fleet.firstAttemptDone();
    }
}

void Worker::close(Terminal &t)
{
    asio::error_code ignored;
    t.socket.close(ignored);
    // unsent is a level, not a total, so bytes thrown away leave it too.
    if (t.backlog)
        sub(c.unsent, t.backlog->size());
    t.backlog.reset();
    newLink(t);
}

void Worker::scheduleRetry(std::uint32_t i, Clock::time_point now, double ms)
{
    terminals[i].state = State::Waiting;
    add(c.waiting);
    // +-10 % so that a restarted center is not hit by every terminal at once.
    std::uniform_real_distribution<double> jitter(0.9, 1.1);
    const auto delay = std::chrono::duration<double, std::milli>(ms * jitter(rng));
    due(now + std::chrono::duration_cast<Clock::duration>(delay), i, Due::Retry);
}

void Worker::drop(std::uint32_t i)
{
    Terminal &t = terminals[i];
    if (t.state != State::LoggedIn)
        return;
    add(c.drops);
    t.dropped = true;
    sub(c.loggedIn);
    forgetAwaited(t);
    fleet.loggedInNow.fetch_sub(1, kRelaxed);
    const FleetOptions &o = fleet.options;
    const auto now = Clock::now();
    const bool young = o.backoff && now - t.mark < std::chrono::milliseconds(o.shortLinkMs);
    t.youngDrops = young ? static_cast<std::uint8_t>(std::min(t.youngDrops + 1, 255)) : 0;
    close(t);
    if (t.youngDrops <= 1) { // the first reconnect after a drop is at once
        enqueue(i);
        pump();
        return;
    }
    // A center that drops every login is not hammered: 1 s, 2 s, 4 s ... up to
    // the retry period, until a link lives long enough again.
    const double wait = std::min(static_cast<double>(o.backoffFirstMs) *
                                     std::ldexp(1.0, std::min(t.youngDrops - 2, 30)),
                                 static_cast<double>(o.retryMs));
    scheduleRetry(i, now, wait);
}

void Worker::armRead(std::uint32_t i)
{
    Terminal &t = terminals[i];
    // Waits for readiness without handing over a buffer, which is what lets all terminals of the
    // thread share one. The wait fires once; onReadable arms the next.
    t.socket.async_wait(Socket::wait_read, [this, i, link = t.link](const asio::error_code &ec) {
        onReadable(i, link, ec);
    });
}

void Worker::onReadable(std::uint32_t i, std::uint32_t link, const asio::error_code &ec)
{
    Terminal &t = terminals[i];
    if (stopping || t.link != link)
        return;
    if (ec) {
        drop(i);
        return;
    }
    std::size_t got = 0;
    const PlanProfile &profile = profileOf(t);
    const bool looks = profile.answers || profile.expects;
    for (int n = 0; n < kReadsPerWakeup; ++n) {
        asio::error_code e;
        const std::size_t bytes = t.socket.read_some(asio::buffer(buffer), e);
        got += bytes;
        // False means the link went while its frames were handled: the socket may no longer be
        // read or armed here, but the bytes still count.
        if (bytes > 0 && looks &&
            !receivedBytes(i, std::string_view(buffer.data(), bytes), Clock::now())) {
            count(i, got);
            return;
        }
        if (e == asio::error::would_block || e == asio::error::try_again)
            break;
        if (e) { // end of stream or reset
            // Counted before the drop, which may start a new connect and overwrite the mark that
            // the first-byte time is taken from.
            count(i, got);
            drop(i);
            return;
        }
        // A short read has emptied the socket; stopping here saves a call that would only say so.
        if (bytes < buffer.size())
            break;
    }
    count(i, got);
    armRead(i);
}

void Worker::count(std::uint32_t i, std::size_t got)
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
    if (fleet.options.reply != Reply::None && !t.gapArmed) {
        t.gapArmed = true;
        due(now + std::chrono::milliseconds(fleet.options.quietGapMs), i, Due::Gap);
    }
}

Write Worker::write(std::uint32_t i, const char *data, std::size_t size)
{
    Terminal &t = terminals[i];
    // While older bytes wait, new ones must queue behind them or the stream would be out of order.
    // With a cap of 400 and 350 held, 50 more fit and 60 are skipped.
    if (t.backlog) {
        if (t.backlog->size() + size > backlogCap) {
            add(c.notSent);
            return Write::Skipped;
        }
        t.backlog->append(data, size);
        add(c.unsent, size);
        return Write::Done;
    }
    asio::error_code ec;
    const std::size_t sent = t.socket.write_some(asio::buffer(data, size), ec);
    // The link is not dropped here; the caller has to do it. Would-block is no failure: nothing
    // was sent and all of it becomes backlog.
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again)
        return Write::Failed;
    add(c.bytesOut, sent);
    if (sent < size) {
        t.backlog = std::make_unique<std::string>(data + sent, size - sent);
        add(c.unsent, size - sent);
        armWrite(i);
    }
    return Write::Done;
}

void Worker::armWrite(std::uint32_t i)
{
    Terminal &t = terminals[i];
    t.socket.async_wait(Socket::wait_write, [this, i, link = t.link](const asio::error_code &ec) {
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
        sub(c.unsent, sent);
        term.backlog->erase(0, sent);
        // An empty backlog must go: write only appends when one exists and arms nothing, so later
        // bytes would never leave.
        if (term.backlog->empty())
            term.backlog.reset();
        else
            armWrite(i);
    });
}

void Worker::due(Clock::time_point when, std::uint32_t i, Due kind, std::uint16_t message,
                 std::uint32_t tag)
{
    dues.push({when, i, terminals[i].link, kind, message, tag});
    armWheel();
}

void Worker::armWheel()
{
    // armedAt is the time of the pending wait. Armed for 500, an entry at 800 changes nothing,
    // while one at 300 moves the timer; the wait this cancels ends with an error and does nothing.
    if (dues.empty() || dues.top().when >= armedAt)
        return;
    armedAt = dues.top().when;
    wheel.expires_at(armedAt);
    wheel.async_wait([this](const asio::error_code &ec) {
        if (!ec && !stopping)
            onWheel();
    });
}

void Worker::onWheel()
{
    armedAt = Clock::time_point::max();
    const auto now = Clock::now();
    while (!dues.empty() && dues.top().when <= now) {
        // Copied before the pop, as handle may push to the heap and top() is only a reference.
        const DueEntry e = dues.top();
        dues.pop();
        handle(e, now);
    }
    // handle pushes some entries without arming the timer and only queues retries, so both calls
    // are needed here.
    armWheel();
    pump();
}

void Worker::handle(const DueEntry &e, Clock::time_point now)
{
    Terminal &t = terminals[e.index];
    ReceivedFields received;
    bool copies = false;
    if (e.kind == Due::Fire && e.tag) {
        const auto it = heldFields.find(e.tag);
        if (it != heldFields.end()) {
            received = std::move(it->second);
            heldFields.erase(it);
            copies = true;
        }
    }
    if (e.link != t.link) {
        if (e.kind == Due::Fire)
            notFired(e, false);
        return;
    }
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
        const auto burstEnd = t.lastRead + std::chrono::milliseconds(o.quietGapMs);
        if (burstEnd > now) {
            dues.push({burstEnd, e.index, t.link, Due::Gap}); // more arrived since
            break;
        }
        t.gapArmed = false;
        static const QByteArray ok = Frames::updateSucceeded();
        static const QByteArray fail = Frames::updateFailed();
        const QByteArray &answer = o.reply == Reply::Ok ? ok : fail;
        const Write w = write(e.index, answer.constData(), static_cast<std::size_t>(answer.size()));
        if (w == Write::Failed) {
            drop(e.index);
            break;
        }
        if (w == Write::Skipped)
            break;
        add(c.replies);
        replyH.record(micros(Clock::now() - burstEnd));
        break;
    }
    case Due::Send: {
        if (t.state != State::LoggedIn)
            break;
        const PlanMessage &m = profileOf(t).messages[e.message];
        auto next = e.when + period(m);
        if (next <= now)
            next = now + period(m);
        dues.push({next, e.index, t.link, Due::Send, e.message});
        trigger(e.index, e.message, now);
        break;
    }
    case Due::Fire: {
        --t.thinking;
        if (t.state == State::LoggedIn)
            fire(e.index, e.message, copies ? &received : nullptr);
        else
            notFired(e, false);
        break;
    }
    case Due::Timeout:
        if (t.state == State::LoggedIn)
            timeout(e.index, e.message, now);
        break;
    case Due::Expire:
        if (t.state == State::LoggedIn)
            expire(e.index, e.message, now);
        break;
    case Due::FrameEnd:
        if (t.state == State::LoggedIn)
            frameEnd(e.index, now);
        break;
    case Due::Leave:
        if (t.state == State::LoggedIn)
            leave(e.index, now);
        break;
    case Due::Back:
        if (t.state == State::Away || t.state == State::Vanished)
            back(e.index);
        break;
    }
}

const PlanProfile &Worker::profileOf(const Terminal &t) const
{
    return fleet.plan.compiled[t.profile];
}

Clock::duration Worker::draw(const scenario::Draw &d)
{
    double ms = d.ms;
    if (d.kind == scenario::Draw::Kind::Uniform) {
        ms = std::uniform_real_distribution<double>(d.ms, d.maxMs)(rng);
    } else if (d.kind == scenario::Draw::Kind::Exponential && d.ms > 0) {
        // The distribution takes a rate, so a mean of 200 ms is passed as 0.005; a mean of zero
        // skips the division and gives no delay.
        ms = std::exponential_distribution<double>(1.0 / d.ms)(rng);
    }
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(ms));
}

// An everyMs of 1000 with a jitter of 100 gives 900 to 1100 ms. The jitter has to stay below
// everyMs: an entry that is not later than now would be handled again in the same onWheel round.
Clock::duration Worker::period(const PlanMessage &m)
{
    double ms = m.everyMs;
    if (m.jitterMs > 0)
        ms += std::uniform_real_distribution<double>(-m.jitterMs, m.jitterMs)(rng);
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(ms));
}

void Worker::end()
{
    stopping = true;
    for (Terminal &t : terminals) {
        asio::error_code ignored;
        dropGhost(t);
        if (t.state == State::LoggedIn) {
            t.socket.shutdown(Socket::shutdown_send, ignored);
            sub(c.loggedIn);
        }
        if (t.state == State::Away || t.state == State::Vanished)
            sub(c.away);
        if (t.script) { // the run ends: what is awaited in time is pending, the rest timed out
            const PlanProfile &profile = profileOf(t);
            for (const Awaited &a : t.script->awaited) {
                MessageCounters &mc = msgC[profile.messages[a.message].slot];
                add(a.overdue ? mc.timedOut : mc.pending);
            }
            t.script->awaited.clear();
        }
        // Not through close(), which would change the link number that the loop over dues still
        // compares.
        t.socket.close(ignored);
        if (t.backlog)
            sub(c.unsent, t.backlog->size());
        t.backlog.reset();
    }
    // A think time on a link still current is pending; one whose link had already gone was not
    // sent.
    for (; !dues.empty(); dues.pop())
        if (dues.top().kind == Due::Fire)
            notFired(dues.top(), dues.top().link == terminals[dues.top().index].link);
    pace.cancel();
    wheel.cancel();
    queue.clear();
    reconnects.clear();
    // With the waits cancelled and the guard gone, the event loop returns once the aborted
    // handlers have run.
    guard.reset();
}

} // namespace fleet
