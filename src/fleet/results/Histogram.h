#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fleet {

// Latencies in microseconds, bucketed so that every reported value is within
// 1 % of a recorded one: exact below 128, then 64 buckets per power of two,
// reported at the bucket's middle. Buckets, not samples, are kept, so the
// histograms of several shards merge exactly.
//
// One thread records; any thread may read or merge a copy. The buckets are
// read and written atomically so the live status line can read them while
// the owner records.
class Histogram
{
public:
    static constexpr int kExact = 128;
    static constexpr int kSubBuckets = 64;
    static constexpr int kMaxExponent = 40; // about 12 days in microseconds
    static constexpr int kBuckets = kExact + (kMaxExponent - 7 + 1) * kSubBuckets;

    Histogram();
    ~Histogram();
    Histogram(const Histogram &other);
    Histogram &operator=(const Histogram &other);

    void record(std::uint64_t micros); // owner thread only
    void merge(const Histogram &other);
    void subtract(const Histogram &earlier); // what was recorded since `earlier`

    std::uint64_t count() const;
    std::uint64_t max() const { return max_.load(std::memory_order_relaxed); }
    // The value at or below which `percent` of the samples lie; 0 when empty.
    std::uint64_t percentile(double percent) const;

    // Non-empty buckets as (index, count), for reports and their merge.
    std::vector<std::pair<int, std::uint64_t>> buckets() const;
    bool addBucket(int index, std::uint64_t count); // false for a bad index
    void raiseMax(std::uint64_t value);

    static int bucketOf(std::uint64_t micros);
    static std::uint64_t valueOf(int bucket); // the bucket's reported value

private:
    // The buckets in rows of 64, each made when first written: a histogram
    // holds the few octaves its latencies fall in, not all 18 KiB.
    static constexpr int kRowSize = 64;
    static constexpr int kRows = (kBuckets + kRowSize - 1) / kRowSize;
    std::uint64_t load(int bucket) const;
    std::atomic<std::uint64_t> &slot(int bucket); // makes its row; the writer only
    std::atomic<std::atomic<std::uint64_t> *> rows_[kRows] = {};
    std::atomic<std::uint64_t> max_{0};
};

// A histogram as the report writes it, and back; false and maybe a reason if not one.
nlohmann::ordered_json histogramJson(const Histogram &h);
bool histogramFromJson(const nlohmann::json &j, Histogram &h, std::string &why);

} // namespace fleet
