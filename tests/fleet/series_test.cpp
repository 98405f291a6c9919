#include "FleetRun.h"
#include "SeriesRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

using namespace fleet;

using namespace fleettest;

namespace {

struct Field
{
    const char *name;
    std::uint64_t SeriesSample::*member;
    std::uint64_t Report::*total;
};

const Field kCounters[] = {
    {"logins", &SeriesSample::logins, &Report::logins},
    {"drops", &SeriesSample::drops, &Report::drops},
    {"reconnects", &SeriesSample::reconnects, &Report::reconnects},
    {"failed_connects", &SeriesSample::failedConnects, &Report::failedConnects},
    {"bytes_in", &SeriesSample::bytesIn, &Report::bytesIn},
    {"bytes_out", &SeriesSample::bytesOut, &Report::bytesOut},
    {"replies", &SeriesSample::replies, &Report::repliesSent},
};

Histogram histogramOf(const Buckets &buckets)
{
    Histogram h;
    for (const auto &[index, count] : buckets)
        h.addBucket(index, count);
    return h;
}

// Every counter and both latency histograms of the samples add up to the report's.
void expectSamplesAddUp(const Report &r)
{
    for (const Field &f : kCounters) {
        std::uint64_t sum = 0;
        for (const SeriesSample &s : r.series)
            sum += s.*f.member;
        EXPECT_EQ(sum, r.*f.total) << f.name;
    }
    Buckets connect, reply;
    for (const SeriesSample &s : r.series) {
        addBuckets(connect, s.connect);
        addBuckets(reply, s.reply);
    }
    EXPECT_EQ(connect, r.connect.buckets());
    EXPECT_EQ(reply, r.reply.buckets());
    for (std::size_t i = 1; i < r.series.size(); ++i)
        EXPECT_LT(r.series[i - 1].t, r.series[i].t);
}

Report roundTrip(const Report &r)
{
    std::string why;
    auto back = reportFromJson(toJson(r), &why);
    EXPECT_TRUE(back) << why;
    return back ? *back : Report{};
}

// Short runs side by side (the shards of one fleet) with logins, failed
// connects, drops, reconnects, bytes both ways and replies, a few seconds
// long, so that each shows in some second.
std::vector<Report> busyRun(LoadCenter &center, std::uint64_t count, int shards = 1)
{
    std::vector<std::unique_ptr<RunningFleet>> fleets;
    for (int i = 0; i < shards; ++i) {
        FleetOptions o = smallFleet(center.port(), count);
        std::tie(o.first, o.count) = shardSlice(kFirst, count, i, shards);
        o.shardIndex = i;
        o.shardCount = shards;
        o.reply = Reply::Ok;
        fleets.push_back(std::make_unique<RunningFleet>(o));
    }
    auto loggedIn = [&] {
        std::uint64_t n = 0;
        for (auto &f : fleets)
            n += f->status().loggedIn;
        return n;
    };
    EXPECT_TRUE(waitFor([&] { return loggedIn() == count; }));
    center.broadcast(40, 300);
    settle(1500); // some whole second ends with everyone logged in
    center.stopListening();
    center.closeAll();
    EXPECT_TRUE(waitFor([&] {
        for (auto &f : fleets)
            if (f->status().failedConnects == 0)
                return false;
        return true;
    }));
    center.listenAgain();
    EXPECT_TRUE(waitFor([&] { return loggedIn() == count; }));
    settle(700);
    std::vector<Report> out;
    for (auto &f : fleets)
        out.push_back(f->stop());
    return out;
}

} // namespace

// The per-second samples of a real run add up to its totals, exactly, also
// after the report's round trip through JSON; the gauges of the second in
// which everyone had logged in show it.
TEST(FleetSeries, SamplesOfARunAddUpToItsTotals)
{
    LoadCenter center({.first = kFirst, .count = 30});
    const double before =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const Report run = busyRun(center, 30).front();
    const double after =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

    ASSERT_GE(run.series.size(), 3u);
    EXPECT_GT(run.drops, 0u);
    EXPECT_GT(run.failedConnects, 0u);
    EXPECT_GT(run.repliesSent, 0u);
    EXPECT_GT(run.bytesIn, 0u);
    expectSamplesAddUp(run);
    EXPECT_GE(run.series.front().t, static_cast<std::int64_t>(std::floor(before)));
    EXPECT_LE(run.series.back().t, static_cast<std::int64_t>(std::floor(after)));
    ASSERT_TRUE(run.startedAt);
    EXPECT_EQ(run.series.front().t, static_cast<std::int64_t>(std::floor(*run.startedAt)));
    bool allIn = false;
    for (const SeriesSample &s : run.series) {
        allIn = allIn || s.loggedIn == 30;
        EXPECT_LE(s.loggedIn + s.connecting + s.waiting, 30u) << s.t;
    }
    EXPECT_TRUE(allIn);
    EXPECT_EQ(run.series.back().loggedIn, 0u); // every link is closed at the end

    const Report back = roundTrip(run);
    EXPECT_EQ(back.series, run.series);
    expectSamplesAddUp(back);
}

// The last sample is that of the second the run stopped in, whenever the
// links' closing ends: also when the run stops just before a whole second and
// the closing takes it past that second, while the control loop (which would
// have sampled the second at its end) no longer runs. The seconds follow one
// another without a gap and the samples add up to the totals.
TEST(FleetSeries, LastSampleIsTheSecondTheRunStoppedIn)
{
    struct Case
    {
        const char *name; // when in second 1001 the run stops
        double finish;    // when its links are closed and the last sample is taken
    };
    const Case cases[] = {
        {"15 ms before a whole second, closed 20 ms after it", 1002.02},
        {"1 ms before, closed just after", 1002.0001},
        {"mid-second, closed within it", 1001.6},
        {"mid-second, closing for over a second", 1003.3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context control;
        double wall = 1000.999;
        LiveMetrics totals;
        totals.terminals = 10;
        SeriesRecorder recorder(control, [&] { return totals; }, [&] { return wall; });
        recorder.start(); // second 1000 ends 1 ms from now

        totals.logins = 4;
        totals.loggedIn = 4;
        wall = 1001.0;
        ASSERT_EQ(control.run_one(), 1u); // the end of second 1000: sampled
        totals.logins = 10;
        totals.loggedIn = 10;
        totals.connect.record(250);
        // The fleet stops: its control loop runs no more while the links close.
        totals.loggedIn = 0;
        wall = c.finish;
        const Series series = recorder.finish();

        ASSERT_EQ(series.size(), 2u);
        EXPECT_EQ(series[0].t, 1000);
        EXPECT_EQ(series[0].logins, 4u);
        EXPECT_EQ(series[0].loggedIn, 4u);
        EXPECT_EQ(series[1].t, 1001);
        EXPECT_EQ(series[1].logins, 6u);
        EXPECT_EQ(series[1].loggedIn, 0u);
        EXPECT_EQ(series[1].connect, totals.connect.buckets());
    }
}

// Two shards' series, merged, are their sum second by second; the merged
// seconds' latencies come from the merged buckets, so they are those of all
// the shards' samples of that second. Also for shards that did not start in
// the same second.
TEST(FleetSeries, MergedSeriesOfTwoShardsIsTheirSum)
{
    LoadCenter center({.first = kFirst, .count = 40});
    const std::vector<Report> shards = busyRun(center, 40, 2);
    const Report &a = shards[0], &b = shards[1];
    Report shifted = b; // as if started a second later
    for (SeriesSample &s : shifted.series)
        s.t += 1;

    for (const Report *second : {&b, static_cast<const Report *>(&shifted)}) {
        SCOPED_TRACE(second == &b ? "side by side" : "one second later");
        const Report merged = roundTrip(merge({roundTrip(a), roundTrip(*second)}));
        expectSamplesAddUp(merged);
        std::map<std::int64_t, std::vector<const SeriesSample *>> bySecond;
        for (const Report *r : {static_cast<const Report *>(&a), second})
            for (const SeriesSample &s : r->series)
                bySecond[s.t].push_back(&s);
        ASSERT_EQ(merged.series.size(), bySecond.size());
        for (const SeriesSample &m : merged.series) {
            const auto &parts = bySecond.at(m.t);
            std::uint64_t loggedIn = 0, bytesIn = 0, logins = 0;
            Histogram connect, reply;
            for (const SeriesSample *p : parts) {
                loggedIn += p->loggedIn;
                bytesIn += p->bytesIn;
                logins += p->logins;
                connect.merge(histogramOf(p->connect));
                reply.merge(histogramOf(p->reply));
            }
            EXPECT_EQ(m.loggedIn, loggedIn) << m.t;
            EXPECT_EQ(m.bytesIn, bytesIn) << m.t;
            EXPECT_EQ(m.logins, logins) << m.t;
            EXPECT_EQ(m.connect, connect.buckets()) << m.t;
            EXPECT_EQ(m.reply, reply.buckets()) << m.t;
        }
    }

    // The options the shards share survive the merge, in their order; a
    // slice's own do not.
    using Options = std::vector<std::pair<std::string, std::string>>;
    const Options merged0 = roundTrip(merge({roundTrip(a), roundTrip(b)})).options;
    Options shared;
    for (const auto &option : a.options)
        if (option.first != "--first" && option.first != "--count" && option.first != "--shard")
            shared.push_back(option);
    EXPECT_EQ(merged0, shared);
    EXPECT_NE(std::find(shared.begin(), shared.end(), Options::value_type{"--reply", "ok"}),
              shared.end());

    // The JSON's per-second percentiles are those of the merged buckets.
    const auto j = nlohmann::json::parse(toJson(merge({a, shifted})));
    const Report merged = merge({a, shifted});
    ASSERT_EQ(j["series"].size(), merged.series.size());
    for (std::size_t i = 0; i < merged.series.size(); ++i) {
        const Buckets &reply = merged.series[i].reply;
        const auto &p99 = j["series"][i]["reply_p99_ms"];
        if (reply.empty()) {
            EXPECT_TRUE(p99.is_null());
            continue;
        }
        std::uint64_t total = 0, seen = 0;
        for (const auto &[index, count] : reply)
            total += count;
        const auto rank = static_cast<std::uint64_t>(std::ceil(0.99 * static_cast<double>(total)));
        int at = -1;
        for (const auto &[index, count] : reply) {
            seen += count;
            if (at < 0 && seen >= rank)
                at = index;
        }
        EXPECT_DOUBLE_EQ(p99.get<double>(), static_cast<double>(Histogram::valueOf(at)) / 1000.0);
    }
}

// A series that is not one of ours is refused with the sample named.
TEST(FleetSeries, RefusesABadSeries)
{
    Report r;
    r.terminals = 1;
    r.series.resize(2);
    r.series[0].t = 100;
    r.series[1].t = 101;
    r.series[1].connect = {{3, 2}};
    const std::string good = toJson(r);
    ASSERT_TRUE(reportFromJson(good, nullptr));
    struct Case
    {
        const char *from;
        const char *to;
        const char *reason;
    };
    const Case cases[] = {
        {"\"t\": 101", "\"t\": 100", "sample 1 is not after"},
        {"\"t\": 101", "\"t\": 1.5", "sample 1 has no whole second"},
        {"\"replies\": 0", "\"replies\": -1", "sample 0 has no count \"replies\""},
        {"[\n          3,", "[\n          99999,", "sample 1 has bad latency buckets"},
    };
    for (const Case &c : cases) {
        std::string text = good;
        const auto at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, std::string(c.from).size(), c.to);
        std::string why;
        EXPECT_FALSE(reportFromJson(text, &why)) << c.to;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}
