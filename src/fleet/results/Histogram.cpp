/*
 * Counts microsecond values in fixed buckets and derives counts, percentiles and JSON from them.
 * bucketOf() and valueOf() map between values and buckets; load() reads a row not yet made as
 * zeros, while slot() makes it. Readers may run beside the one writer: the counters are relaxed,
 * so a reader can see a mix of moments, but row pointers are stored with release and loaded with
 * acquire.
 */
#include "Histogram.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace fleet {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}

Histogram::Histogram() = default;

Histogram::~Histogram()
{
    for (auto &row : rows_)
        delete[] row.load(std::memory_order_acquire);
}

Histogram::Histogram(const Histogram &other) : Histogram()
{
    merge(other);
}

Histogram &Histogram::operator=(const Histogram &other)
{
    if (this != &other) {
        for (int r = 0; r < kRows; ++r) {
            // A row that exists only on this side must still be visited, to set its old counts to
            // 0.
            if (!rows_[r].load(std::memory_order_acquire) &&
                !other.rows_[r].load(std::memory_order_acquire))
                continue;
            for (int i = r * kRowSize; i < (r + 1) * kRowSize; ++i)
                slot(i).store(other.load(i), kRelaxed);
        }
        max_.store(other.max(), kRelaxed);
    }
    return *this;
}

std::uint64_t Histogram::load(int bucket) const
{
    const auto *row = rows_[bucket / kRowSize].load(std::memory_order_acquire);
    return row ? row[bucket % kRowSize].load(kRelaxed) : 0;
}

std::atomic<std::uint64_t> &Histogram::slot(int bucket)
{
    auto &entry = rows_[bucket / kRowSize];
    auto *row = entry.load(std::memory_order_acquire);
    if (!row) {
        // One writer: no other thread makes this row meanwhile.
        row = new std::atomic<std::uint64_t>[kRowSize]();
        // Stored after the zeros are in place, so a thread that loads the pointer with acquire
        // finds an initialised row.
        entry.store(row, std::memory_order_release);
    }
    return row[bucket % kRowSize];
}

int Histogram::bucketOf(std::uint64_t micros)
{
    if (micros < kExact)
        return static_cast<int>(micros);
    const int exponent = std::bit_width(micros) - 1; // >= 7
    // Values from 2^41 up share the last bucket.
    if (exponent > kMaxExponent)
        return kBuckets - 1;
    // The shift keeps the top 7 bits, the first of which is 1, and the mask drops that one. For
    // 1000 the exponent is 9, 1000 >> 3 is 125 and sub is 61, so the bucket is 128 + 2 * 64 + 61 =
    // 317.
    const int sub = static_cast<int>((micros >> (exponent - 6)) & (kSubBuckets - 1));
    return kExact + (exponent - 7) * kSubBuckets + sub;
}

std::uint64_t Histogram::valueOf(int bucket)
{
    if (bucket < kExact)
        return static_cast<std::uint64_t>(bucket);
    const int exponent = 7 + (bucket - kExact) / kSubBuckets;
    const auto sub = static_cast<std::uint64_t>((bucket - kExact) % kSubBuckets);
    const std::uint64_t width = std::uint64_t{1} << (exponent - 6);
    // Back from bucket 317: exponent 9, sub 61 and width 8 give low = 125 * 8 = 1000, reported as
    // 1004.
    const std::uint64_t low = (kSubBuckets + sub) * width;
    return low + width / 2;
}

void Histogram::record(std::uint64_t micros)
{
    auto &n = slot(bucketOf(micros));
    // A separate load and store is enough with one writer; with two, counts could be lost.
    n.store(n.load(kRelaxed) + 1, kRelaxed);
    if (micros > max_.load(kRelaxed))
        max_.store(micros, kRelaxed);
}

void Histogram::merge(const Histogram &other)
{
    for (int r = 0; r < kRows; ++r) {
        if (!other.rows_[r].load(std::memory_order_acquire))
            continue;
        for (int i = r * kRowSize; i < (r + 1) * kRowSize; ++i) {
            const std::uint64_t n = other.load(i);
            if (n != 0)
                slot(i).fetch_add(n, kRelaxed);
        }
    }
    raiseMax(other.max());
}

void Histogram::subtract(const Histogram &earlier)
{
    for (int r = 0; r < kRows; ++r) {
        if (!rows_[r].load(std::memory_order_acquire))
            continue; // nothing here to take from
        for (int i = r * kRowSize; i < (r + 1) * kRowSize; ++i) {
            const std::uint64_t now = load(i);
            const std::uint64_t before = earlier.load(i);
            // Stops at 0, because the unsigned difference would wrap if `earlier` held more.
            slot(i).store(now > before ? now - before : 0, kRelaxed);
        }
    }
    // The maximum of an interval is not known; the highest bucket stands in.
    std::uint64_t top = 0;
    for (int i = kBuckets - 1; i >= 0; --i) {
        if (load(i) != 0) {
            top = valueOf(i);
            break;
        }
    }
    // A bucket's middle can lie above the real maximum: a lone 1000 gives top = 1004, and the cap
    // brings it back to 1000.
    max_.store(std::min(top, max()), kRelaxed);
}

void Histogram::raiseMax(std::uint64_t value)
{
    std::uint64_t current = max_.load(kRelaxed);
    // A failed exchange reloads `current`, so the loop ends once the stored maximum is at least
    // `value`.
    while (value > current && !max_.compare_exchange_weak(current, value, kRelaxed)) {
    }
}

std::uint64_t Histogram::count() const
{
    std::uint64_t total = 0;
    for (int i = 0; i < kBuckets; ++i)
        total += load(i);
    return total;
}

std::uint64_t Histogram::percentile(double percent) const
{
    const std::uint64_t total = count();
    if (total == 0)
        return 0;
    const double wanted =
        std::ceil(std::clamp(percent, 0.0, 100.0) / 100.0 * static_cast<double>(total));
    // The rank is at least 1, or 0 percent would stop at bucket 0 even when that is empty. For 95
    // percent of 10 samples it is ceil(9.5) = 10, the highest sample.
    const auto rank = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(wanted));
    std::uint64_t seen = 0;
    for (int i = 0; i < kBuckets; ++i) {
        seen += load(i);
        if (seen >= rank)
            return std::min(valueOf(i), max());
    }
    return max();
}

std::vector<std::pair<int, std::uint64_t>> Histogram::buckets() const
{
    std::vector<std::pair<int, std::uint64_t>> out;
    for (int i = 0; i < kBuckets; ++i) {
        const std::uint64_t n = load(i);
        if (n != 0)
            out.emplace_back(i, n);
    }
    return out;
}

// Leaves the maximum alone. percentile() caps its answer at max(), so raiseMax() has to follow
// when a histogram is rebuilt from its buckets.
bool Histogram::addBucket(int index, std::uint64_t count)
{
    if (index < 0 || index >= kBuckets)
        return false;
    slot(index).fetch_add(count, kRelaxed);
    return true;
}

nlohmann::ordered_json histogramJson(const Histogram &h)
{
    nlohmann::ordered_json buckets = nlohmann::ordered_json::array();
    for (const auto &[index, count] : h.buckets())
        buckets.push_back({index, count});
    return {{"count", h.count()},      {"p50", h.percentile(50)}, {"p95", h.percentile(95)},
            {"p99", h.percentile(99)}, {"max", h.max()},          {"buckets", buckets}};
}

// Adds to what h already holds and stops at the first bad bucket with the earlier ones left in, so
// h is of use only when the result is true. `why` is set for an index out of range and for
// overflowing counts; other failures leave it as it was.
bool histogramFromJson(const nlohmann::json &j, Histogram &h, std::string &why)
{
    if (!j.is_object() || !j.contains("buckets") || !j["buckets"].is_array())
        return false;
    std::uint64_t total = 0;
    for (const auto &b : j["buckets"]) {
        if (!b.is_array() || b.size() != 2 || !b[0].is_number_integer() ||
            !b[1].is_number_unsigned())
            return false;
        // Read the index whole: a narrowing read would fold a wild one onto a real bucket.
        if (!b[0].is_number_unsigned() || b[0].get<std::uint64_t>() >= Histogram::kBuckets) {
            why = "bucket index " + b[0].dump() + " is out of range";
            return false;
        }
        const auto count = b[1].get<std::uint64_t>();
        // Compared by subtraction, since total + count could itself wrap.
        if (count > std::numeric_limits<std::uint64_t>::max() - total) {
            why = "its counts add up past 2^64";
            return false;
        }
        total += count;
        if (!h.addBucket(b[0].get<int>(), count))
            return false;
    }
    if (j.contains("max") && j["max"].is_number_unsigned())
        h.raiseMax(j["max"].get<std::uint64_t>());
    return true;
}

} // namespace fleet
