#include "Histogram.h"
#include "Report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace fleet;

// Every value is reported within 1 % of itself, whatever its size.
TEST(FleetHistogram, ReportsWithinOnePercent)
{
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> values = {0,   1,    127,   128,       129,       255,
                                         256, 1000, 65535, 123456789, 1ULL << 39};
    // The shift is 24 to 63 bits, so values of very different sizes occur: 63 leaves 0 or 1, 24
    // leaves anything below 2^40.
    for (int k = 0; k < 2000; ++k)
        values.push_back(rng() >> (rng() % 40 + 24));
    for (const std::uint64_t v : values) {
        const auto reported = Histogram::valueOf(Histogram::bucketOf(v));
        // Below 100 the tolerance is under 1, so small integers must come back exactly; 0 allows
        // no error at all.
        EXPECT_LE(std::fabs(static_cast<double>(reported) - static_cast<double>(v)),
                  0.01 * static_cast<double>(v))
            << v;
        Histogram h;
        h.record(v);
        // With a single sample the percentile is its bucket's value, but capped so that it doesn't
        // exceed the recorded maximum.
        EXPECT_EQ(h.percentile(99), std::min(reported, v)) << v;
        EXPECT_EQ(h.max(), v);
    }
}

// Shard reports merge exactly: the merge of two histograms is the histogram
// of all their samples, also after a round trip through JSON.
TEST(FleetHistogram, MergesExactlyThroughJson)
{
    std::mt19937_64 rng(11);
    Report a, b;
    Histogram all;
    for (int k = 0; k < 5000; ++k) {
        // The split is uneven, 1667 samples to a and 3333 to b.
        const std::uint64_t v = rng() % 200000;
        (k % 3 == 0 ? a : b).connect.record(v);
        all.record(v);
    }
    a.terminals = a.loggedInOnce = 3;
    b.terminals = b.loggedInOnce = 4;
    a.bytesIn = 10;
    b.bytesIn = 32;
    std::string why;
    const auto a2 = reportFromJson(toJson(a), &why);
    const auto b2 = reportFromJson(toJson(b), &why);
    ASSERT_TRUE(a2 && b2) << why;
    const Report m = merge({*a2, *b2});
    EXPECT_EQ(m.connect.buckets(), all.buckets());
    EXPECT_EQ(m.connect.max(), all.max());
    for (const double p : {50.0, 95.0, 99.0, 100.0})
        EXPECT_EQ(m.connect.percentile(p), all.percentile(p)) << p;
    EXPECT_EQ(m.terminals, 7u);
    EXPECT_EQ(m.bytesIn, 42u);
    EXPECT_TRUE(m.everyTerminalLoggedIn());
}

// Something that is not a report is refused with a reason, never half read.
TEST(FleetHistogram, RefusesWhatIsNotAReport)
{
    Report r;
    r.terminals = 1;
    std::string good = toJson(r);
    // The replace edits good itself, so it is no longer a valid report afterwards.
    const std::string cases[] = {"", "[]", "{\"terminals\": 1}",
                                 good.replace(good.find("\"logins\""), 8, "\"login\"")};
    for (const std::string &text : cases) {
        std::string why;
        EXPECT_FALSE(reportFromJson(text, &why)) << text;
        EXPECT_FALSE(why.empty());
    }
    std::string bucket = toJson(r);
    const auto at = bucket.find("\"buckets\": []");
    // The search relies on the exact spacing toJson writes; without a match, replace would throw.
    ASSERT_NE(at, std::string::npos);
    bucket.replace(at, 13, "\"buckets\": [[99999, 1]]");
    EXPECT_FALSE(reportFromJson(bucket, nullptr));
}
