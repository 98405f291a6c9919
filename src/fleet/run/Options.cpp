#include "Options.h"

#include <algorithm>

namespace fleet {

// The first count % shards slices take one more, and each slice starts where the one before it
// ends. 10 terminals from 100 over 3 shards give (100, 4), (104, 3) and (107, 3). `shards` must be
// at least 1 and `index` from 0 to shards - 1, which the caller has checked.
std::pair<std::uint64_t, std::uint64_t> shardSlice(std::uint64_t first, std::uint64_t count,
                                                   int index, int shards)
{
    const auto n = static_cast<std::uint64_t>(shards);
    const auto i = static_cast<std::uint64_t>(index);
    const std::uint64_t base = count / n;
    const std::uint64_t extra = count % n;
    return {first + i * base + std::min(i, extra), base + (i < extra ? 1 : 0)};
}

} // namespace fleet
