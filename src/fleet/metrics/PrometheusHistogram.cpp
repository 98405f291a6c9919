/*
 * Writes one histogram as cumulative Prometheus buckets, a sum and a count. A single copy of the
 * non-empty buckets feeds all the lines, so the +Inf bucket and the count agree even while samples
 * are being recorded. The sum is built from the buckets' reported values and is therefore an
 * estimate.
 */
#include "PrometheusHistogram.h"

#include <charconv>

namespace fleet {

namespace {

struct Bound
{
    std::uint64_t micros;
    const char *seconds;
};
constexpr Bound kBounds[] = {
    {100, "0.0001"},  {250, "0.00025"}, {500, "0.0005"},  {1000, "0.001"},  {2500, "0.0025"},
    {5000, "0.005"},  {10000, "0.01"},  {25000, "0.025"}, {50000, "0.05"},  {100000, "0.1"},
    {250000, "0.25"}, {500000, "0.5"},  {1000000, "1"},   {2500000, "2.5"}, {5000000, "5"},
    {10000000, "10"}, {30000000, "30"}, {60000000, "60"},
};

std::string text(double v)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, end) : std::string("NaN");
}

} // namespace

std::string prometheusHistogram(const std::string &name, const std::string &labels,
                                const Histogram &h)
{
    const auto buckets = h.buckets();
    std::uint64_t total = 0;
    double sum = 0;
    for (const auto &[index, count] : buckets) {
        total += count;
        sum += static_cast<double>(count) * static_cast<double>(Histogram::valueOf(index));
    }
    const std::string before = labels.empty() ? "{" : "{" + labels + ",";
    const std::string own = labels.empty() ? " " : "{" + labels + "} ";
    std::string out;
    for (const Bound &b : kBounds) {
        // The first bucket that can hold a sample above the bound; those before it lie wholly
        // within. For 1000 it is the bucket of 1001, number 317, which spans 1000 to 1007, so a
        // sample of exactly 1000 is not yet counted under 0.001.
        const int firstAbove = Histogram::bucketOf(b.micros + 1);
        std::uint64_t below = 0;
        for (const auto &[index, count] : buckets)
            if (index < firstAbove)
                below += count;
        out += name + "_bucket" + before + "le=\"" + b.seconds + "\"} " + std::to_string(below) + "\n";
    }
    out += name + "_bucket" + before + "le=\"+Inf\"} " + std::to_string(total) + "\n";
    out += name + "_sum" + own + text(sum / 1e6) + "\n";
    out += name + "_count" + own + std::to_string(total) + "\n";
    return out;
}

} // namespace fleet
