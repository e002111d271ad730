/*
 * Turns the idle-minutes setting into milliseconds and keeps one shared, changeable set of tick
 * limits, which the connection tick reads afresh each time.
 */
#include "ui/main/connection_timing.h"

#include "ui/common/number_text.h"

namespace tw::ui {

ConnectionTimings& connectionTimings() {
    static ConnectionTimings timings;
    return timings;
}

uint32_t idleLimitMs(std::string_view idleMinutes, uint32_t minuteMs) {
    uint32_t minutes = 10;
    if (auto n = leadingInt(idleMinutes); n && *n >= 1 && *n <= 9999)
        minutes = static_cast<uint32_t>(*n);
    return minutes * minuteMs; // at most 9999 * 60000, well inside 32 bits
}

} // namespace tw::ui
