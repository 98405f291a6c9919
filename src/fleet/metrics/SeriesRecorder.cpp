#include "SeriesRecorder.h"

#include <algorithm>
#include <cmath>

namespace fleet {

namespace {

double unixNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Buckets since(const Histogram &now, const Histogram &before)
{
    Histogram recent = now;
    recent.subtract(before);
    return recent.buckets();
}

} // namespace

SeriesRecorder::SeriesRecorder(asio::io_context &control, Read read, WallClock wallClock)
    : timer_(control), read_(std::move(read)),
      wallClock_(wallClock ? std::move(wallClock) : WallClock(unixNow))
{
}

void SeriesRecorder::start()
{
    arm();
}

void SeriesRecorder::arm()
{
    const double now = wallClock_();
    const double boundary = std::floor(now) + 1;
    current_ = static_cast<std::int64_t>(boundary) - 1;
    timer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(boundary - now)));
    timer_.async_wait([this, second = current_](const asio::error_code &ec) {
        if (ec)
            return;
        sample(second);
        arm();
    });
}

Series SeriesRecorder::finish()
{
    // The control loop, which would have taken the sample at the second's
    // end, does not run while the links close: a run stopped just before a
    // whole second is finished after it. What happened since is the stopped
    // second's, not the next one's (which would leave a gap before it).
    timer_.cancel();
    sample(std::min(current_, static_cast<std::int64_t>(std::floor(wallClock_()))));
    return std::move(series_);
}

void SeriesRecorder::sample(std::int64_t t)
{
    const Totals now = read_();
    SeriesSample s;
    s.t = t;
    s.loggedIn = now.loggedIn;
    s.connecting = now.connecting;
    s.waiting = now.waiting;
    s.logins = now.logins - logins_;
    s.drops = now.drops - drops_;
    s.reconnects = now.reconnects - reconnects_;
    s.failedConnects = now.failedConnects - failed_;
    s.bytesIn = now.bytesIn - bytesIn_;
    s.bytesOut = now.bytesOut - bytesOut_;
    s.replies = now.replies - replies_;
    s.connect = since(now.connect, connect_);
    s.reply = since(now.reply, reply_);
    logins_ = now.logins;
    drops_ = now.drops;
    reconnects_ = now.reconnects;
    failed_ = now.failedConnects;
    bytesIn_ = now.bytesIn;
    bytesOut_ = now.bytesOut;
    replies_ = now.replies;
    connect_ = now.connect;
    reply_ = now.reply;
    for (const MessageResult &m : now.messages) {
        const MessageResult *before = findMessage(messages_, m.name);
        MessageSample ms;
        ms.name = m.name;
        ms.sent = m.sent - (before ? before->sent : 0);
        ms.answered = m.answered - (before ? before->answered : 0);
        ms.late = m.late - (before ? before->late : 0);
        ms.timedOut = m.timedOut - (before ? before->timedOut : 0);
        ms.notSent = m.notSent - (before ? before->notSent : 0);
        ms.latency = before ? since(m.latency, before->latency) : m.latency.buckets();
        s.messages.push_back(std::move(ms));
    }
    messages_ = now.messages;

    // A timer that fired late, or the last part-second, can fall into a
    // second already sampled: it is added to that second, whose gauges are
    // then the latest.
    if (!series_.empty() && t <= series_.back().t) {
        SeriesSample &last = series_.back();
        s.t = last.t;
        s.logins += last.logins;
        s.drops += last.drops;
        s.reconnects += last.reconnects;
        s.failedConnects += last.failedConnects;
        s.bytesIn += last.bytesIn;
        s.bytesOut += last.bytesOut;
        s.replies += last.replies;
        addBuckets(s.connect, last.connect);
        addBuckets(s.reply, last.reply);
        for (const MessageSample &m : last.messages)
            addMessageSample(s.messages, m);
        last = std::move(s);
        return;
    }
    series_.push_back(std::move(s));
}

} // namespace fleet
