/*
 * Paces transfers by bookkeeping in time: each direction has a finish time that take pushes
 * forward by the cost of the bytes at the current rate, and the caller sleeps until that time is
 * no more than the burst ahead. Flows of one direction share its bucket, so their costs queue
 * behind one another. The rate and flow count are atomics read without the lock; the mutex guards
 * the finish time and the rate it was reckoned at.
 */
#include "engine/bandwidth_limit.h"

#include <algorithm>
#include <thread>

namespace tw::engine {

namespace {

class SteadyClock final : public LimitClock {
public:
    std::chrono::nanoseconds now() override {
        return std::chrono::steady_clock::now().time_since_epoch();
    }
    void sleepFor(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

} // namespace

LimitClock& LimitClock::steady() {
    static SteadyClock clock;
    return clock;
}

BandwidthLimit::BandwidthLimit(LimitClock& clock) : clock_(clock) {}

BandwidthLimit& BandwidthLimit::process() {
    static BandwidthLimit limit;
    return limit;
}

void BandwidthLimit::setLimits(uint32_t downloadKiBs, uint32_t uploadKiBs) {
    down_.bytesPerSecond = uint64_t(downloadKiBs) * 1024;
    up_.bytesPerSecond = uint64_t(uploadKiBs) * 1024;
}

uint32_t BandwidthLimit::limitKiBs(Direction d) const {
    return uint32_t(bucket(d).bytesPerSecond.load() / 1024);
}

BandwidthLimit::Flow BandwidthLimit::open(Direction d) {
    return Flow(this, d);
}

BandwidthLimit::Flow::Flow(BandwidthLimit* owner, Direction d) : owner_(owner), direction_(d) {
    ++owner_->bucket(direction_).flows;
}

// The moved-from flow gives up its owner, so the count drops only once; chunk and take must not be
// called on it afterwards, as both dereference the owner.
BandwidthLimit::Flow::Flow(Flow&& other) noexcept
    : owner_(other.owner_), direction_(other.direction_) {
    other.owner_ = nullptr;
}

BandwidthLimit::Flow::~Flow() {
    if (owner_)
        --owner_->bucket(direction_).flows;
}

std::size_t BandwidthLimit::Flow::chunk(std::size_t wanted) const {
    const Bucket& b = owner_->bucket(direction_);
    const uint64_t rate = b.bytesPerSecond.load(std::memory_order_relaxed);
    if (rate == 0)
        return wanted;
    // Flows running together take turns: each one's slice shrinks so that a turn of all of
    // them still takes about kSlice, and none waits long for its next.
    const uint64_t flows = uint64_t(std::max(1, b.flows.load(std::memory_order_relaxed)));
    // At 1000 KiB/s a lone flow gets 1024000 * 80 / 1000 = 81920 bytes, and four flows get 20480
    // each.
    const uint64_t slice = rate * uint64_t(kSlice.count()) / 1000 / flows;
    return std::min<std::size_t>(wanted, std::max<std::size_t>(kMinSlice, std::size_t(slice)));
}

bool BandwidthLimit::Flow::take(std::size_t bytes, const std::function<bool()>& stopped) {
    Bucket& b = owner_->bucket(direction_);
    const uint64_t rate = b.bytesPerSecond.load(std::memory_order_relaxed);
    if (rate == 0 || bytes == 0)
        return true;
    LimitClock& clock = owner_->clock_;
    std::chrono::nanoseconds due;
    {
        std::lock_guard lock(b.mutex);
        const std::chrono::nanoseconds now = clock.now();
        // Otherwise debt run up at a slow rate would still hold transfers back after the limit was
        // raised.
        if (b.rateOfPaid != rate) { // a new limit starts afresh
            b.rateOfPaid = rate;
            b.paidUntil = now;
        }
        // Time that passed unused is not saved up beyond the burst.
        b.paidUntil = std::max(b.paidUntil, now);
        b.paidUntil += std::chrono::nanoseconds(int64_t(double(bytes) * 1e9 / double(rate)));
        // On an idle bucket at 1024000 bytes a second, 102400 bytes cost 100 ms, just the burst,
        // so take returns at once; a second such take right after waits about 100 ms.
        due = b.paidUntil - std::chrono::duration_cast<std::chrono::nanoseconds>(kBurst);
    }
    // The lock is released before any sleep, so other flows can book their bytes meanwhile.
    for (;;) {
        const std::chrono::nanoseconds now = clock.now();
        if (now >= due)
            return true;
        if (b.bytesPerSecond.load(std::memory_order_relaxed) != rate)
            return true; // the next take follows the new limit

        if (stopped && stopped())
            return false;
        clock.sleepFor(std::min<std::chrono::nanoseconds>(due - now, kWaitStep));
    }
}

} // namespace tw::engine
