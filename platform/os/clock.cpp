/*
 * Folds the real-time clock's seconds and nanoseconds into one signed 64-bit count of nanoseconds.
 */
#include "platform/os/clock.h"

#include <time.h>

namespace os {

std::optional<int64_t> wall_clock_ns() {
    struct timespec ts {};
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return std::nullopt;
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace os
