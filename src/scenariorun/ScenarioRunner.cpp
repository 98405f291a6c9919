// The scenario run as one link lives it: the messages triggered and sent,
// the frames found and credited, what is scheduled, and what a drop or a stop
// does to each of them (as the fleet's terminals count it).

#include "ScenarioRunner.h"

#include "ProtocolFrames.h"
#include "frames/FrameDecoder.h"
#include "wire/Frames.h"

#include <QDateTime>

#include <algorithm>
#include <climits>

namespace {

using Clock = answers::Clock;

Clock::duration millis(double ms)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

double msOf(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

QByteArrayView view(std::string_view s)
{
    return QByteArrayView(s.data(), qsizetype(s.size()));
}

bool later(const auto &a, const auto &b)
{
    return a.when > b.when;
}

QString msText(double ms)
{
    if (ms < 1000)
        return QStringLiteral("%1 ms").arg(ms, 0, 'f', ms < 10 ? 2 : 1);
    return QStringLiteral("%1 s").arg(ms / 1000.0, 0, 'f', 2);
}

} // namespace

// The accounting's findings, into the messages' figures and their last exchange.
class ScenarioRunner::Book : public answers::Sink
{
public:
    Book(ScenarioRunner &r, std::string_view frame) : r_(r), frame_(frame) {}
    void answered(const answers::Awaited &send, Clock::duration latency) override
    {
        Compiled &c = r_.messages_[send.message];
        ++c.figures.answered;
        c.figures.recordLatency(msOf(latency));
        said(send.message, QStringLiteral("已应答，用时 %1").arg(msText(msOf(latency))));
    }
    void late(const answers::Awaited &send, Clock::duration latency) override
    {
        ++r_.messages_[send.message].figures.late;
        said(send.message, QStringLiteral("迟到的应答，用时 %1（超过 %2）")
                               .arg(msText(msOf(latency)), msText(r_.messages_[send.message].def.timeoutMs)));
    }
    void bad(std::uint16_t m) override
    {
        ++r_.messages_[m].figures.bad;
        said(m, QStringLiteral("收到校验或长度错误的应答，不算应答"));
    }
    void unmatched(std::uint16_t m) override
    {
        ++r_.messages_[m].figures.unmatched;
        said(m, QStringLiteral("收到无请求等待的应答（重复或主动发来）"));
    }

private:
    void said(std::uint16_t m, const QString &text)
    {
        LastExchange &l = r_.messages_[m].last;
        l.answer = QByteArray(frame_.data(), qsizetype(frame_.size()));
        l.expectation = text;
        r_.touched(m);
    }
    ScenarioRunner &r_;
    std::string_view frame_;
};

ScenarioRunner::ScenarioRunner(SendPort port, std::function<bool()> linked, QObject *parent)
    : QObject(parent), port_(std::move(port)), linked_(std::move(linked)),
      rng_(std::random_device{}())
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ScenarioRunner::onTimer);
}

ScenarioRunner::~ScenarioRunner() = default;

bool ScenarioRunner::start()
{
    if (running_ || !protocol_ || messages_.empty())
        return false;
    compile(); // a new run: its figures from 0
    replies_ = 0;
    const scenario::Scenario &file = protocol_->scenario();
    const std::string reply = file.reply.value_or("none");
    reply_ = reply == "ok" ? Frames::updateSucceeded() : reply == "fail" ? Frames::updateFailed() : QByteArray();
    quietGapMs_ = file.quietGapMs.value_or(50);
    running_ = true;
    emit stateChanged();
    for (int m = 0; m < messageCount(); ++m)
        emit messageChanged(m);
    if (linked_ && linked_())
        linkUp();
    return true;
}

void ScenarioRunner::stop()
{
    if (!running_)
        return;
    endLink(true);
    running_ = false;
    emit stateChanged();
}

QString ScenarioRunner::stateText() const
{
    if (!protocol_)
        return QStringLiteral("未打开场景");
    if (!running_)
        return QStringLiteral("已停止");
    const QString mode = step_ ? QStringLiteral("单步：") : QString();
    QString text = mode + (active_ ? QStringLiteral("运行中") : QStringLiteral("等待登录"));
    if (!reply_.isEmpty() && !step_)
        text += QStringLiteral("；每段接收后应答更新%1，已应答 %2 次")
                    .arg(reply_ == Frames::updateSucceeded() ? QStringLiteral("成功") : QStringLiteral("失败"))
                    .arg(replies_);
    return text;
}

void ScenarioRunner::linkUp()
{
    if (!running_ || active_)
        return;
    ++link_;
    active_ = true;
    split_.clear();
    frameEndArmed_ = false;
    gapArmed_ = false;
    thinking_ = 0;
    emit stateChanged();
    begin();
}

void ScenarioRunner::begin()
{
    if (step_)
        return; // nothing goes out by itself
    const auto now = Clock::now();
    const quint32 link = link_;
    for (int m = 0; m < messageCount() && link_ == link; ++m) {
        const scenario::Message &def = messages_[std::size_t(m)].def;
        if (def.on == scenario::Message::On::Login)
            trigger(m, now, nullptr);
        else if (def.on == scenario::Message::On::Every)
            schedule({now + period(def), link_, Due::Send, m, {}, false});
    }
}

void ScenarioRunner::linkDropped()
{
    if (active_)
        endLink(false);
}

void ScenarioRunner::endLink(bool stopping)
{
    const bool wasActive = active_;
    active_ = false;
    ++link_; // whatever is still due for the old link is stale
    // Stopping: what is awaited in time is pending, the rest timed out; a
    // drop: all of it timed out. Answers still thinking: pending on a stop, not sent on a drop.
    for (const answers::Awaited &a : awaited_) {
        MessageFigures &f = messages_[a.message].figures;
        if (stopping && !a.overdue)
            ++f.pending;
        else
            ++f.timedOut;
        messages_[a.message].last.expectation =
            stopping && !a.overdue ? QStringLiteral("停止时仍在等应答（待答）")
                                   : QStringLiteral("链路断开，应答超时");
        touched(a.message);
    }
    awaited_.clear();
    for (const Entry &e : dues_)
        if (e.kind == Due::Fire) {
            MessageFigures &f = messages_[std::size_t(e.message)].figures;
            ++(stopping && wasActive ? f.pending : f.notSent);
            touched(e.message);
        }
    dues_.clear();
    timer_.stop();
    thinking_ = 0;
    split_.clear();
    frameEndArmed_ = false;
    gapArmed_ = false;
    emit stateChanged();
}

void ScenarioRunner::trigger(int m, Clock::time_point now, const QHash<QString, QByteArray> *received)
{
    Compiled &c = messages_[std::size_t(m)];
    ++c.figures.sent; // due now, whether it goes out after its think time or not
    touched(m);
    if (!c.def.think) {
        fire(m, received);
        return;
    }
    if (thinking_ >= kMaxThinking) {
        ++c.figures.notSent;
        return;
    }
    ++thinking_;
    Entry e{now + draw(*c.def.think), link_, Due::Fire, m, {}, false};
    if (received) {
        e.received = *received;
        e.copies = true;
    }
    schedule(std::move(e));
}

bool ScenarioRunner::fire(int m, const QHash<QString, QByteArray> *received)
{
    Compiled &c = messages_[std::size_t(m)];
    if (c.def.expect && awaited_.size() >= kMaxAwaited) {
        ++c.figures.notSent;
        c.last.expectation = QStringLiteral("等应答的已有 %1 个：未发送").arg(kMaxAwaited);
        touched(m);
        return false;
    }
    TemplateContext ctx = port_.context ? port_.context() : TemplateContext{};
    ctx.received = received;
    const QByteArray bytes = c.frame.render(ctx, c.counter++);
    const quint32 link = link_;
    const bool wasActive = active_;
    // The send may end the link (a failed write): what follows checks.
    const bool went = port_.send && port_.send(bytes, QStringLiteral("场景：%1").arg(QString::fromStdString(c.def.name)));
    if (!went) {
        ++c.figures.notSent;
        c.last.expectation = QStringLiteral("未发送：未连接或写入失败");
        touched(m);
        return false;
    }
    c.last.sent = bytes;
    c.last.sentAtMs = QDateTime::currentMSecsSinceEpoch();
    c.last.answer.clear();
    if (!c.def.expect) {
        c.last.expectation = QStringLiteral("不等应答");
    } else if (link != link_ || !wasActive) {
        // Sent, but the link it went on is gone: its answer cannot come.
        ++c.figures.timedOut;
        c.last.expectation = QStringLiteral("链路断开，应答超时");
    } else {
        const auto now = Clock::now();
        const std::string_view sent(bytes.constData(), std::size_t(bytes.size()));
        awaited_.push_back(answers::Awaited{now, rules_->tieOfSent(std::uint16_t(m), sent),
                                            std::uint16_t(m), false, 0});
        schedule({now + millis(c.def.timeoutMs), link_, Due::Timeout, m, {}, false});
        c.last.expectation = QStringLiteral("等应答（%1 内）").arg(msText(c.def.timeoutMs));
    }
    touched(m);
    return true;
}

bool ScenarioRunner::sendNow(int m)
{
    if (m < 0 || m >= messageCount())
        return false;
    if (!running_ || !active_) {
        // Not a send of the run: nothing is counted.
        messages_[std::size_t(m)].last.expectation =
            running_ ? QStringLiteral("未登录：未发送") : QStringLiteral("场景未开始：未发送");
        touched(m);
        return false;
    }
    Compiled &c = messages_[std::size_t(m)];
    ++c.figures.sent;
    const bool copies = c.copies && !c.received.isEmpty();
    const bool went = fire(m, copies ? &c.received : nullptr);
    if (went && c.copies && !copies) {
        // Sent as asked, but say what it lacked.
        c.last.expectation += QStringLiteral("（还没有收到它应答的帧：{rx:…} 的字段为空）");
        touched(m);
    }
    return went;
}

void ScenarioRunner::feed(const QByteArray &chunk)
{
    if (!active_ || !protocol_)
        return;
    const auto now = Clock::now();
    lastRead_ = now;
    if (!reply_.isEmpty() && !step_ && !gapArmed_) {
        gapArmed_ = true;
        schedule({now + millis(quietGapMs_), link_, Due::Gap, 0, {}, false});
    }
    const FrameSplitter &splitter = protocol_->splitter();
    const quint32 link = link_;
    std::string_view input(chunk.constData(), std::size_t(chunk.size()));
    std::string_view one;
    FrameSplitter::Tally tally;
    while (link_ == link && splitter.next(split_, input, one, tally))
        frame(one, now);
    if (link_ != link)
        return;
    if (splitter.kind() == FrameSplitter::Kind::IdleGap && !frameEndArmed_ &&
        (!split_.buffer.empty() || split_.discarding)) {
        frameEndArmed_ = true;
        schedule({now + millis(protocol_->gapMs()), link_, Due::FrameEnd, 0, {}, false});
    }
}

int ScenarioRunner::triggers(const Compiled &c, std::string_view frame, QHash<QString, QByteArray> *fields) const
{
    if (c.reads) {
        const DecodedFrame d = FrameDecoder::decode(*c.reads, view(frame));
        if (d.verdict != DecodedFrame::Verdict::Match)
            return 0;
        for (const FrameField &f : d.fields)
            fields->insert(f.name, f.bytes);
        return 1;
    }
    if (!c.matcher)
        return 0;
    // Without framing a read may hold several frames of a kind: one answer each.
    return protocol_->perRead() ? c.matcher->count(view(frame), INT_MAX) : int(c.matcher->matches(view(frame)));
}

void ScenarioRunner::frame(std::string_view bytes, Clock::time_point now)
{
    const quint32 link = link_;
    if (expects_) {
        Book book(*this, bytes);
        rules_->credit(awaited_, bytes, now, book);
    }
    for (int m = 0; m < messageCount() && link_ == link; ++m) {
        Compiled &c = messages_[std::size_t(m)];
        if (c.def.on != scenario::Message::On::Received)
            continue;
        QHash<QString, QByteArray> fields;
        const int n = triggers(c, bytes, &fields);
        if (n == 0)
            continue;
        c.received = fields; // what a step's "发送" copies
        if (step_) {
            c.last.expectation = QStringLiteral("收到它应答的帧：按“发送”应答");
            c.last.answer = QByteArray(bytes.data(), qsizetype(bytes.size()));
            touched(m);
            continue;
        }
        for (int k = n; k > 0 && link_ == link; --k)
            trigger(m, now, c.copies ? &fields : nullptr);
    }
}

void ScenarioRunner::schedule(Entry e)
{
    dues_.push_back(std::move(e));
    std::push_heap(dues_.begin(), dues_.end(), [](const Entry &a, const Entry &b) { return later(a, b); });
    arm();
}

void ScenarioRunner::arm()
{
    if (dues_.empty()) {
        timer_.stop();
        return;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(dues_.front().when - Clock::now());
    timer_.start(int(std::clamp<std::chrono::milliseconds::rep>(wait.count() + 1, 0, INT_MAX)));
}

void ScenarioRunner::onTimer()
{
    const auto now = Clock::now();
    const auto cmp = [](const Entry &a, const Entry &b) { return later(a, b); };
    while (!dues_.empty() && dues_.front().when <= now) {
        std::pop_heap(dues_.begin(), dues_.end(), cmp);
        Entry e = std::move(dues_.back());
        dues_.pop_back();
        if (e.link == link_)
            handle(e, now);
    }
    arm();
}

void ScenarioRunner::handle(Entry &e, Clock::time_point now)
{
    Compiled &c = messages_[std::size_t(e.message)];
    switch (e.kind) {
    case Due::Send: {
        auto next = e.when + period(c.def);
        if (next <= now)
            next = now + period(c.def);
        schedule({next, link_, Due::Send, e.message, {}, false});
        trigger(e.message, now, nullptr);
        break;
    }
    case Due::Fire:
        --thinking_;
        fire(e.message, e.copies ? &e.received : nullptr);
        break;
    case Due::Timeout:
        if (const auto sentAt = answers::AnswerRules::overdue(awaited_, std::uint16_t(e.message), now, c.def.timeoutMs)) {
            schedule({*sentAt + millis(2 * c.def.timeoutMs), link_, Due::Expire, e.message, {}, false});
            c.last.expectation = QStringLiteral("超过 %1 未应答：再等一个超时，之后算超时").arg(msText(c.def.timeoutMs));
            touched(e.message);
        }
        break;
    case Due::Expire:
        if (answers::AnswerRules::expire(awaited_, std::uint16_t(e.message), now, c.def.timeoutMs)) {
            ++c.figures.timedOut;
            c.last.expectation = QStringLiteral("超时：%1 内没有应答").arg(msText(2 * c.def.timeoutMs));
            touched(e.message);
        }
        break;
    case Due::Gap:
        burstEnded(now);
        break;
    case Due::FrameEnd: {
        const auto quietFrom = lastRead_ + millis(protocol_->gapMs());
        if (quietFrom > now) {
            schedule({quietFrom, link_, Due::FrameEnd, 0, {}, false}); // more came since
            break;
        }
        frameEndArmed_ = false;
        std::string_view one;
        FrameSplitter::Tally tally;
        // The frame came with the read that ended it, not when the gap did.
        if (protocol_->splitter().flush(split_, one, tally))
            frame(one, lastRead_);
        break;
    }
    }
}

void ScenarioRunner::burstEnded(Clock::time_point now)
{
    const auto burstEnd = lastRead_ + millis(quietGapMs_);
    if (burstEnd > now) {
        schedule({burstEnd, link_, Due::Gap, 0, {}, false}); // more came since
        return;
    }
    gapArmed_ = false;
    const QString origin = reply_ == Frames::updateSucceeded() ? QStringLiteral("场景：应答更新成功")
                                                               : QStringLiteral("场景：应答更新失败");
    if (port_.send && port_.send(reply_, origin)) {
        ++replies_;
        emit stateChanged();
    }
}

Clock::duration ScenarioRunner::draw(const scenario::Draw &d)
{
    double ms = d.ms;
    if (d.kind == scenario::Draw::Kind::Uniform)
        ms = std::uniform_real_distribution<double>(d.ms, d.maxMs)(rng_);
    else if (d.kind == scenario::Draw::Kind::Exponential && d.ms > 0)
        ms = std::exponential_distribution<double>(1.0 / d.ms)(rng_);
    return millis(ms);
}

Clock::duration ScenarioRunner::period(const scenario::Message &m)
{
    double ms = m.everyMs;
    if (m.jitterMs > 0)
        ms += std::uniform_real_distribution<double>(-m.jitterMs, m.jitterMs)(rng_);
    return millis(ms);
}

void ScenarioRunner::touched(int m)
{
    emit messageChanged(m);
}
