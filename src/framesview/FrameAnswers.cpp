#include "FrameAnswers.h"

#include <QDateTime>

#include <algorithm>

namespace {

answers::Clock::time_point at(qint64 msecs)
{
    return answers::Clock::time_point(std::chrono::milliseconds(msecs));
}

qint64 ms(answers::Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

} // namespace

// The accounting's findings, into the figures and the rows' pairings.
class FrameAnswers::Sink : public answers::Sink
{
public:
    Sink(FrameAnswers &a, qsizetype row) : a_(a), row_(row) {}
    void answered(const answers::Awaited &send, answers::Clock::duration latency) override
    {
        Figures &f = a_.figures_[send.message];
        ++f.answered;
        --f.pending;
        f.latencies.push_back(ms(latency));
        pair(send, Pairing::Kind::Answer, latency);
    }
    void late(const answers::Awaited &send, answers::Clock::duration latency) override
    {
        Figures &f = a_.figures_[send.message];
        ++f.late;
        --f.pending;
        pair(send, Pairing::Kind::Late, latency);
    }
    void bad(std::uint16_t message) override { ++a_.figures_[message].bad; }
    void unmatched(std::uint16_t message) override { ++a_.figures_[message].unmatched; }

private:
    void pair(const answers::Awaited &send, Pairing::Kind kind, answers::Clock::duration latency)
    {
        a_.pairings_[row_] = {kind, qint64(send.tag), ms(latency)};
        a_.pairings_[qsizetype(send.tag)] = {kind == Pairing::Kind::Late ? Pairing::Kind::AnsweredLate
                                                                         : Pairing::Kind::Answered,
                                             row_, ms(latency)};
    }
    FrameAnswers &a_;
    qsizetype row_;
};

qint64 FrameAnswers::Figures::percentile(int p) const
{
    if (latencies.empty())
        return -1;
    std::vector<qint64> sorted = latencies;
    const std::size_t k = std::min(sorted.size() - 1, (sorted.size() * std::size_t(p) + 99) / 100 - 1);
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(k), sorted.end());
    return sorted[k];
}

FrameAnswers::FrameAnswers(const FrameIndex &index, QObject *parent) : QObject(parent), index_(index)
{
    connect(&index_, &FrameIndex::reset, this, &FrameAnswers::reset);
    connect(&index_, &FrameIndex::appended, this, &FrameAnswers::appended);
    reset();
}

void FrameAnswers::reset()
{
    awaited_.clear();
    figures_.clear();
    pairings_.clear();
    connection_ = 0;
    any_ = false;
    rules_ = {};
    if (const Protocol *p = index_.protocol()) {
        rules_ = answers::AnswerRules::make(p->messageDefinitions(), p->scenario().center, p->perRead());
        for (const auto &m : p->messageDefinitions()) {
            figures_.push_back({});
            figures_.back().name = QString::fromStdString(m.name);
            any_ = any_ || m.expect.has_value();
        }
    }
    emit changed();
}

void FrameAnswers::appended(qsizetype from, qsizetype to)
{
    if (!any_)
        return;
    for (qsizetype r = from; r < to; ++r)
        take(r);
    emit changed();
}

void FrameAnswers::take(qsizetype r)
{
    const FrameIndex::Row row = index_.row(r);
    if (row.connection != connection_) {
        // The link went: what it awaited timed out, as the fleet counts it.
        due(row.time, true);
        connection_ = row.connection;
    }
    due(row.time);
    if (row.kind != FrameIndex::Kind::Frame)
        return;
    const QByteArray bytes = index_.bytes(row);
    const std::string_view view(bytes.data(), std::size_t(bytes.size()));
    if (row.sent) {
        if (row.message < 0 || row.verdict == FrameIndex::Verdict::Bad ||
            !rules_.expects(std::uint16_t(row.message)))
            return;
        const auto m = std::uint16_t(row.message);
        awaited_.push_back({at(row.time), rules_.tieOfSent(m, view), m, false, std::uint32_t(r)});
        ++figures_[m].sent;
        ++figures_[m].pending;
        pairings_[r] = {Pairing::Kind::Awaiting, -1, 0};
        return;
    }
    Sink sink(*this, r);
    rules_.credit(awaited_, view, at(row.time), sink);
}

void FrameAnswers::advance(qint64 nowMsecs)
{
    if (!any_ || awaited_.empty())
        return;
    const std::size_t before = awaited_.size();
    due(nowMsecs);
    if (awaited_.size() != before)
        emit changed();
}

void FrameAnswers::due(qint64 msecs, bool linkGone)
{
    if (linkGone) {
        for (const answers::Awaited &a : awaited_) {
            ++figures_[a.message].timedOut;
            --figures_[a.message].pending;
            pairings_[qsizetype(a.tag)] = {Pairing::Kind::TimedOut, -1, 0};
        }
        awaited_.clear();
        return;
    }
    for (std::uint16_t m = 0; m < figures_.size(); ++m) {
        if (!rules_.expects(m))
            continue;
        const double timeout = rules_.timeoutMs(m);
        while (answers::AnswerRules::overdue(awaited_, m, at(msecs), timeout)) {
        }
        while (const auto gone = answers::AnswerRules::expire(awaited_, m, at(msecs), timeout)) {
            ++figures_[m].timedOut;
            --figures_[m].pending;
            pairings_[qsizetype(gone->tag)] = {Pairing::Kind::TimedOut, -1, 0};
        }
    }
}

FrameAnswers::Pairing FrameAnswers::pairing(qsizetype row) const
{
    const auto it = pairings_.find(row);
    return it == pairings_.end() ? Pairing{} : it->second;
}

QString FrameAnswers::text(qsizetype row) const
{
    const Pairing p = pairing(row);
    const auto when = [this](qint64 other) {
        return other >= 0 && other < index_.size()
                   ? QDateTime::fromMSecsSinceEpoch(index_.row(other).time).toString(QStringLiteral("HH:mm:ss.zzz"))
                   : QString();
    };
    switch (p.kind) {
    case Pairing::Kind::None:
        return {};
    case Pairing::Kind::Answer:
        return QStringLiteral("应答 %1 ms（请求 %2）").arg(p.latencyMs).arg(when(p.other));
    case Pairing::Kind::Late:
        return QStringLiteral("迟到 %1 ms（请求 %2）").arg(p.latencyMs).arg(when(p.other));
    case Pairing::Kind::Awaiting:
        return QStringLiteral("等待应答");
    case Pairing::Kind::Answered:
        return QStringLiteral("已应答（%1 ms）").arg(p.latencyMs);
    case Pairing::Kind::AnsweredLate:
        return QStringLiteral("迟到应答（%1 ms）").arg(p.latencyMs);
    case Pairing::Kind::TimedOut:
        return QStringLiteral("超时");
    }
    return {};
}
