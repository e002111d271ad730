#pragma once
// The pauses of a session that recovers by itself: a schedule that doubles from a first pause
// up to a cap (1, 2, 4 ... 30 s for a reconnect; 1, 2, 4 s for a file tried again), and a wait
// that the user's stop ends at once. A session of any kind (the window's main one or a
// transfer session of its own) keeps one per purpose.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tw::engine {

class Reconnect {
public:
    struct Schedule {
        uint32_t firstMs = 1000;
        uint32_t maxMs = 30000;
    };
    Reconnect() = default;
    explicit Reconnect(Schedule schedule) : schedule_(schedule) {}

    // The pause before try `n` (1 for the first): firstMs doubled n-1 times, at most maxMs.
    uint32_t pauseBefore(unsigned n) const;
    void setSchedule(Schedule schedule); // before the first wait
    // Waits `ms`; `shown` gets the whole seconds left at the start and at each second after.
    // False when stopped (now, or by a stop() since the last reset()).
    bool wait(uint32_t ms, const std::function<void(unsigned secondsLeft)>& shown = {});
    // Any thread: ends a wait at once, and every wait after it until reset().
    void stop();
    void reset();
    bool stopped() const;

private:
    mutable std::mutex mutex_;
    Schedule schedule_; // guarded by mutex_
    std::condition_variable wake_;
    bool stopped_ = false;
};

} // namespace tw::engine
