#pragma once
// Wall and monotonic clocks.

#include <cstdint>
#include <optional>

namespace os {

// Wall-clock time in nanoseconds since the UNIX epoch; none when the clock
// cannot be read. Negative before the epoch.
std::optional<int64_t> wall_clock_ns();

}  // namespace os
