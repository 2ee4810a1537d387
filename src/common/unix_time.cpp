// SPDX-License-Identifier: MIT
// Unix time from the platform's UTC system clock (100 ns intervals since 1601-01-01).
#include "common/unix_time.h"

#include "platform/platform.h"

namespace {

const uint64_t kIntervalsPerSecond = 10000000u;
const int64_t kSecondsFrom1601To1970 = 11644473600;

}  // namespace

int64_t unix_time_now(void)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t intervals = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // Whole seconds since 1601 (the clock never stands before it, so an unsigned division rounds
    // down, also for a clock before 1970), then the epochs' difference. A signed 64-bit division
    // would bring the C runtime's signed helpers into the 32-bit Windows program.
    return static_cast<int64_t>(intervals / kIntervalsPerSecond) - kSecondsFrom1601To1970;
}
