#include "StageScheduler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace fleet {

StageScheduler::StageScheduler(asio::io_context &control, std::vector<scenario::Stage> stages,
                               std::vector<std::uint64_t> sizes, Switch change,
                               std::function<void()> over)
    : timer_(control), stages_(std::move(stages)), sizes_(std::move(sizes)),
      on_(sizes_.size(), 0), total_(std::accumulate(sizes_.begin(), sizes_.end(), std::uint64_t{0})),
      change_(std::move(change)), over_(std::move(over))
{
}

void StageScheduler::start()
{
    stageStart_ = std::chrono::steady_clock::now();
    tick();
}

void StageScheduler::cancel()
{
    cancelled_ = true;
    timer_.cancel();
}

void StageScheduler::tick()
{
    if (cancelled_)
        return;
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    while (stage_ < stages_.size()) {
        const scenario::Stage &st = stages_[stage_];
        const auto length = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(st.seconds));
        const double into =
            std::chrono::duration<double>(std::min(now - stageStart_, length)).count();
        if (st.target) {
            const double share = st.seconds > 0 ? into / st.seconds : 1.0;
            const double want =
                stageFrom_ + (static_cast<double>(*st.target) - stageFrom_) * share;
            switchTo(static_cast<std::uint64_t>(std::llround(want)));
        } else {
            const double due = *st.arrivalRate * into;
            if (due > arrivals_) {
                switchTo(onNow_ + static_cast<std::uint64_t>(due) -
                         static_cast<std::uint64_t>(arrivals_));
                arrivals_ = due;
            }
        }
        if (now - stageStart_ < length)
            break;
        ++stage_;
        stageStart_ += length;
        stageFrom_ = static_cast<double>(onNow_);
        arrivals_ = 0;
    }
    if (stage_ == stages_.size()) {
        over_();
        return;
    }
    timer_.expires_after(kTick);
    timer_.async_wait([this](const asio::error_code &ec) {
        if (!ec)
            tick();
    });
}

void StageScheduler::switchTo(std::uint64_t want)
{
    want = std::min(want, total_);
    if (want == onNow_)
        return;
    const bool raising = want > onNow_;
    std::vector<std::uint64_t> change(sizes_.size(), 0);
    // Evenly over the threads: each time the one with the fewest on (or, to
    // stop, the most).
    while (onNow_ != want) {
        std::size_t pick = 0;
        bool found = false;
        for (std::size_t w = 0; w < sizes_.size(); ++w) {
            if (raising ? on_[w] >= sizes_[w] : on_[w] == 0)
                continue;
            if (!found || (raising ? on_[w] < on_[pick] : on_[w] > on_[pick])) {
                pick = w;
                found = true;
            }
        }
        if (!found)
            break;
        ++change[pick];
        if (raising) {
            ++on_[pick];
            ++onNow_;
        } else {
            --on_[pick];
            --onNow_;
        }
    }
    for (std::size_t w = 0; w < sizes_.size(); ++w)
        if (change[w] != 0)
            change_(w, change[w], raising);
}

} // namespace fleet
