#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// One message's figures in a run, as the fleet counts them for each message:
// every send that fell due is `sent`; one that could not go out is `not sent`;
// one that awaits an answer ends as answered, late, timed out or (the run
// stopped) pending. Bad and unmatched answers apart.
struct MessageFigures
{
    std::uint64_t sent = 0, answered = 0, late = 0, timedOut = 0, notSent = 0, pending = 0;
    std::uint64_t bad = 0, unmatched = 0;

    // Latency of the answers in time, ms; nullopt before the first.
    std::optional<double> percentile(double p) const;
    void recordLatency(double ms);

private:
    // Kept whole while a window run is small; past that every second one is
    // dropped and only every second sample is kept from then on, so that a
    // day's run costs a bounded amount and the shape stays fair.
    static constexpr std::size_t kMaxSamples = 1 << 16;
    std::vector<float> samples_;
    std::uint32_t stride_ = 1;
    std::uint32_t skipped_ = 0;
};

// What the message did last, for the operator to read whole.
struct LastExchange
{
    QByteArray sent;      // the bytes of its last send
    qint64 sentAtMs = 0;  // ms since the epoch; 0: nothing sent yet
    QByteArray answer;    // the frame credited to it last, if any
    QString expectation;  // what its expectation did, in words
};
