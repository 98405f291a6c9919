#pragma once

#include "AnswerBook.h"
#include "FrameIndex.h"

#include <QObject>
#include <QString>

#include <unordered_map>
#include <vector>

// Each frame the terminal sent that decodes as a message with `expect`,
// whatever sent it, awaits its answer by the fleet's own accounting: the
// answer's row tells its request and latency, a request unanswered within its
// time-out is 超时, a late answer 迟到. Per message: sent, answered, late,
// timed out, pending and the latencies' p50 and p99.
class FrameAnswers : public QObject
{
    Q_OBJECT
public:
    struct Figures
    {
        QString name;
        qint64 sent = 0; // sends that await an answer
        qint64 answered = 0;
        qint64 late = 0;
        qint64 timedOut = 0;
        qint64 pending = 0;
        qint64 bad = 0;
        qint64 unmatched = 0;
        std::vector<qint64> latencies; // ms, of answers in time
        qint64 percentile(int p) const; // -1 without answers
    };
    // What a row of the index is to the accounting.
    struct Pairing
    {
        enum class Kind : quint8 { None, Answer, Late, Awaiting, Answered, AnsweredLate, TimedOut };
        Kind kind = Kind::None;
        qint64 other = -1;   // an answer's request, or a request's answer (rows of the index)
        qint64 latencyMs = 0;
    };

    explicit FrameAnswers(const FrameIndex &index, QObject *parent = nullptr);

    // The line has been quiet until now: sends past their time-out are late or timed out.
    void advance(qint64 nowMsecs);

    Pairing pairing(qsizetype row) const;
    QString text(qsizetype row) const; // 应答 251 ms…, 迟到…, 超时, 等待应答
    const std::vector<Figures> &figures() const { return figures_; }

signals:
    void changed(); // figures or pairings changed

private:
    void reset();
    void appended(qsizetype from, qsizetype to);
    void take(qsizetype row);
    void due(qint64 msecs, bool linkGone = false);

    class Sink;
    const FrameIndex &index_;
    answers::AnswerRules rules_;
    std::vector<answers::Awaited> awaited_;
    std::vector<Figures> figures_; // by message of the protocol
    std::unordered_map<qsizetype, Pairing> pairings_;
    int connection_ = 0;
    bool any_ = false; // the protocol expects answers
};
