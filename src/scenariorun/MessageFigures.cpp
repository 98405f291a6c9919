#include "MessageFigures.h"

#include <algorithm>
#include <cmath>

void MessageFigures::recordLatency(double ms)
{
    if (++skipped_ < stride_)
        return;
    skipped_ = 0;
    if (samples_.size() >= kMaxSamples) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < samples_.size(); i += 2)
            samples_[kept++] = samples_[i];
        samples_.resize(kept);
        stride_ *= 2;
    }
    samples_.push_back(float(ms));
}

std::optional<double> MessageFigures::percentile(double p) const
{
    if (samples_.empty())
        return std::nullopt;
    // Nearest rank, on a copy: asked for when the panel draws a row, not per answer.
    std::vector<float> v = samples_;
    const auto rank = std::size_t(std::ceil(p / 100.0 * double(v.size())));
    const std::size_t k = std::clamp<std::size_t>(rank, 1, v.size()) - 1;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return double(v[k]);
}
