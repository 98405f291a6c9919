// A terminal's named messages: sending them, finding the frames the center
// sends, crediting each answer to the one send it answers, and time-outs.

#include "FleetWorker.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace fleet {

namespace {

Clock::duration millis(double ms)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

} // namespace

// Starts a new generation of the terminal's link. Queued dues carry the link number they were made
// under, so raising it makes the old ones stale without searching the queue. The half-received
// frame goes too, or its bytes would be joined to the first ones of the next connection. Awaited
// answers are left alone: forgetAwaited settles those.
void Worker::newLink(Terminal &t)
{
    ++t.link;
    t.thinking = 0;
    t.frameEndArmed = false;
    t.split.clear();
}

void Worker::loggedIn(std::uint32_t i, Clock::time_point now)
{
    Terminal &t = terminals[i];
    // Set when churn took the terminal away, so a first login is not counted as a return.
    if (t.left) {
        t.left = false;
        add(c.returned);
    }
    const PlanProfile &profile = profileOf(t);
    for (std::uint16_t m = 0; m < profile.messages.size(); ++m) {
        const PlanMessage &pm = profile.messages[m];
        if (pm.on == scenario::Message::On::Login)
            trigger(i, m, now);
        else if (pm.on == scenario::Message::On::Every)
            due(now + period(pm), i, Due::Send, m);
        if (t.state != State::LoggedIn)
            return; // a write failed
    }
    const auto &churn = fleet.plan.churn;
    if (churn && churn->percentPerMinute > 0) {
        // Leaving at random with this mean lifetime, a share p of those
        // logged in leaves per minute.
        const scenario::Draw life{scenario::Draw::Kind::Exponential,
                                  60000.0 * 100.0 / churn->percentPerMinute, 0};
        // At 5 percent per minute the mean lifetime is 60000 * 100 / 5 = 1200000 ms, or 20
        // minutes. The test for a share above zero keeps the division defined.
        due(now + draw(life), i, Due::Leave);
    }
}

void Worker::trigger(std::uint32_t i, std::uint16_t m, Clock::time_point now,
                     const ReceivedFields *received)
{
    Terminal &t = terminals[i];
    const PlanMessage &pm = profileOf(t).messages[m];
    MessageCounters &mc = msgC[pm.slot];
    add(mc.sent); // due now, whether it goes out after its think time or not
    if (!pm.think) {
        fire(i, m, received);
        return;
    }
    if (t.thinking >= kMaxThinking) {
        add(mc.notSent);
        return;
    }
    ++t.thinking;
    std::uint32_t tag = 0;
    if (received) {
        // Kept until the think time is over, for that send alone.
        tag = ++nextTag;
        if (tag == 0)
            tag = ++nextTag;
        heldFields.emplace(tag, *received);
    }
    due(now + draw(*pm.think), i, Due::Fire, m, tag);
}

void Worker::fire(std::uint32_t i, std::uint16_t m, const ReceivedFields *received)
{
    Terminal &t = terminals[i];
    const PlanProfile &profile = profileOf(t);
    const PlanMessage &pm = profile.messages[m];
    if (!t.script) {
        t.script = std::make_unique<Script>();
        t.script->counters.resize(profile.messages.size());
    }
    MessageCounters &mc = msgC[pm.slot];
    if (pm.expect && t.script->awaited.size() >= kMaxAwaited) {
        add(mc.notSent);
        return;
    }
    const std::uint64_t k = static_cast<std::uint64_t>(i) * workers + id;
    const MessageFrame::Terminal who{numbers[i], fleet.options.devices.get(), k};
    const std::string bytes = pm.frame.render(who, t.script->counters[m]++, received);
    const auto now = Clock::now();
    switch (write(i, bytes.data(), bytes.size())) {
    case Write::Failed:
        add(mc.notSent);
        drop(i);
        return;
    case Write::Skipped:
        add(mc.notSent);
        return;
    case Write::Done:
        break;
    }
    if (pm.expect) {
        t.script->awaited.push_back(Awaited{now, profile.rules.tieOfSent(m, bytes), m, false, 0});
        due(now + millis(pm.timeoutMs), i, Due::Timeout, m);
    }
}

// Cuts a read into frames and hands each to received. The result is false once the link that the
// bytes came from is gone, and the caller must then leave that link alone. What remains of the
// read at that point counts as stray.
bool Worker::receivedBytes(std::uint32_t i, std::string_view bytes, Clock::time_point now)
{
    Terminal &t = terminals[i];
    const std::uint32_t link = t.link;
    const FrameSplitter &splitter = fleet.plan.splitter;
    FrameSplitter::Tally tally;
    std::string_view frame;
    bool alive = true;
    while (alive && splitter.next(t.split, bytes, frame, tally))
        alive = received(i, frame, now);
    add(c.frames, tally.frames);
    add(c.oversizedFrames, tally.oversized);
    add(c.strayBytes, tally.stray + (alive ? 0 : bytes.size()));
    if (!alive || t.link != link)
        return false;
    // One timer serves a whole burst: later reads find it armed, and frameEnd moves it on by
    // itself.
    if (splitter.kind() == FrameSplitter::Kind::IdleGap && !t.frameEndArmed &&
        (!t.split.buffer.empty() || t.split.discarding)) {
        t.frameEndArmed = true;
        due(now + millis(fleet.plan.frameGapMs), i, Due::FrameEnd);
    }
    return true;
}

void Worker::frameEnd(std::uint32_t i, Clock::time_point now)
{
    Terminal &t = terminals[i];
    const auto quietFrom = t.lastRead + millis(fleet.plan.frameGapMs);
    if (quietFrom > now) {
        dues.push({quietFrom, i, t.link, Due::FrameEnd}); // more came since
        return;
    }
    t.frameEndArmed = false;
    FrameSplitter::Tally tally;
    std::string_view frame;
    // The frame came with the read that ended it, not when the gap did.
    if (fleet.plan.splitter.flush(t.split, frame, tally))
        received(i, frame, t.lastRead);
    add(c.frames, tally.frames);
}

bool Worker::received(std::uint32_t i, std::string_view frame, Clock::time_point now)
{
    Terminal &t = terminals[i];
    const PlanProfile &profile = profileOf(t);
    if (profile.expects)
        creditAnswers(t, frame, now);
    if (!profile.answers)
        return true;
    const std::uint32_t link = t.link;
    // Without framing a read may hold several frames of a kind: one answer each.
    const bool perRead = fleet.plan.splitter.kind() == FrameSplitter::Kind::PerRead;
    for (std::uint16_t m = 0; m < profile.messages.size() && t.link == link; ++m) {
        const PlanMessage &pm = profile.messages[m];
        if (pm.on != scenario::Message::On::Received)
            continue;
        const int n = perRead ? pm.received->count(frame, INT_MAX) : pm.received->matches(frame);
        if (n > 0 && pm.frame.copiesReceived()) {
            const ReceivedFields fields = pm.received->fields(frame);
            for (int k = n; k > 0 && t.link == link; --k)
                trigger(i, m, now, &fields);
            continue;
        }
        for (int k = n; k > 0 && t.link == link; --k)
            trigger(i, m, now);
    }
    return t.link == link;
}

namespace {

// The book's findings, into one thread's counters for one profile's messages.
class CountersSink : public answers::Sink
{
public:
    CountersSink(MessageCounters *counters, const PlanProfile &profile)
        : counters_(counters), profile_(profile)
    {
    }
    void answered(const Awaited &send, Clock::duration latency) override
    {
        MessageCounters &mc = of(send.message);
        add(mc.answered);
        mc.latency.record(micros(latency));
    }
    void late(const Awaited &send, Clock::duration latency) override
    {
        MessageCounters &mc = of(send.message);
        add(mc.late);
        mc.lateLatency.record(micros(latency));
    }
    void bad(std::uint16_t m) override { add(of(m).bad); }
    void unmatched(std::uint16_t m) override { add(of(m).unmatched); }

private:
    MessageCounters &of(std::uint16_t m) { return counters_[profile_.messages[m].slot]; }
    MessageCounters *counters_;
    const PlanProfile &profile_;
};

} // namespace

void Worker::creditAnswers(Terminal &t, std::string_view frame, Clock::time_point now)
{
    const PlanProfile &profile = profileOf(t);
    CountersSink sink(msgC.get(), profile);
    std::vector<Awaited> none; // answers still count when nothing awaits them: as unmatched
    profile.rules.credit(t.script ? t.script->awaited : none, frame, now, sink);
}

void Worker::timeout(std::uint32_t i, std::uint16_t m, Clock::time_point now)
{
    Terminal &t = terminals[i];
    if (!t.script)
        return;
    const PlanMessage &pm = profileOf(t).messages[m];
    if (const auto sentAt = answers::AnswerRules::overdue(t.script->awaited, m, now, pm.timeoutMs))
        due(*sentAt + millis(2 * pm.timeoutMs), i, Due::Expire, m);
}

void Worker::expire(std::uint32_t i, std::uint16_t m, Clock::time_point now)
{
    Terminal &t = terminals[i];
    if (!t.script)
        return;
    const PlanMessage &pm = profileOf(t).messages[m];
    if (answers::AnswerRules::expire(t.script->awaited, m, now, pm.timeoutMs))
        add(msgC[pm.slot].timedOut);
}

// Accounts for a send that trigger counted but whose think time never ran out: pending or not
// sent, as the caller says.
void Worker::notFired(const DueEntry &e, bool pending)
{
    const PlanMessage &pm = profileOf(terminals[e.index]).messages[e.message];
    add(pending ? msgC[pm.slot].pending : msgC[pm.slot].notSent);
}

// Settles all open answers as timed out, overdue ones included, when the link ends. The script
// itself stays, so the message counters run on across logins.
void Worker::forgetAwaited(Terminal &t)
{
    if (!t.script)
        return;
    const PlanProfile &profile = profileOf(t);
    for (const Awaited &a : t.script->awaited)
        add(msgC[profile.messages[a.message].slot].timedOut);
    t.script->awaited.clear();
}

} // namespace fleet
