/*
 * Computes doubling pauses and sleeps through them on a condition variable. One mutex guards the
 * schedule and the stop flag. The flag stays set after stop(), so later waits return false at once
 * until reset() clears it.
 */
#include "reconnect.h"
#include <algorithm>
#include <chrono>

namespace tw::engine {

uint32_t Reconnect::pauseBefore(unsigned n) const {
    std::lock_guard lock(mutex_);
    uint64_t ms = schedule_.firstMs;
    // Doubling ends at the cap, so a large n cannot overflow: with 1000 and 30000, try 6 reaches
    // 32000 and returns 30000.
    for (unsigned i = 1; i < n && ms < schedule_.maxMs; ++i) ms *= 2;
    return static_cast<uint32_t>(std::min<uint64_t>(ms, schedule_.maxMs));
}

void Reconnect::setSchedule(Schedule schedule) {
    std::lock_guard lock(mutex_);
    schedule_ = schedule;
}

bool Reconnect::wait(uint32_t ms, const std::function<void(unsigned)>& shown) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock lock(mutex_);
    unsigned lastShown = 0;
    for (;;) {
        if (stopped_) return false;
        const auto now = Clock::now();
        if (now >= end) return true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
        const auto seconds = static_cast<unsigned>((left.count() + 999) / 1000);
        if (shown && seconds != lastShown) {
            lastShown = seconds;
            // Unlocked for the callback, which may then call stop() without deadlock; the flag is
            // read again afterwards.
            lock.unlock();
            shown(seconds);
            lock.lock();
            if (stopped_) return false;
        }
        // Up to the next whole second, so the seconds shown count down.
        auto step = left % std::chrono::milliseconds(1000);
        // With 2500 ms left, 3 is shown and the sleep is 500 ms; with exactly 2000 left it is
        // 1000, not zero.
        if (step.count() == 0) step = std::chrono::milliseconds(1000);
        wake_.wait_for(lock, std::min(step, left), [this] { return stopped_; });
    }
}

void Reconnect::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
}

void Reconnect::reset() {
    std::lock_guard lock(mutex_);
    stopped_ = false;
}

bool Reconnect::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

} // namespace tw::engine
