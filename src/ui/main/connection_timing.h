#pragma once
// The housekeeping tick's time limits. Process-wide; the product keeps the defaults, tests
// shorten them to see keep-alives and idle disconnects within seconds.
#include <cstdint>
#include <string_view>

namespace tw::ui {

struct ConnectionTimings {
    uint32_t keepAliveAfterMs = 100000; // quiet time before a keep-alive
    uint32_t idleMinuteMs = 60000;      // one minute of the idle limit
};

ConnectionTimings& connectionTimings();

// The idle limit for the `idleMinutes` setting: its leading decimal number (blanks and a sign
// allowed) when that is 1 to 9999, else 10, times `minuteMs`.
uint32_t idleLimitMs(std::string_view idleMinutes, uint32_t minuteMs);

} // namespace tw::ui
