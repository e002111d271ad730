#pragma once
// Download and upload limits for every transfer of the process together (all connections, all
// sessions). A token bucket per direction with a small burst: each transfer opens a Flow, asks
// it how much to move next (a slice the size of a short moment at the rate, shared out among
// the flows running), moves that much and then takes it from the bucket, which sleeps until the
// rate allows it. Sleeps come in short slices so an abort ends them at once. A limit of 0 costs
// one atomic load per call and changes nothing.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tw::engine {

// The time the limiter goes by; the tests give it a clock of their own.
class LimitClock {
public:
    virtual ~LimitClock() = default;
    virtual std::chrono::nanoseconds now() = 0;
    virtual void sleepFor(std::chrono::nanoseconds d) = 0;
    static LimitClock& steady();
};

class BandwidthLimit {
public:
    enum class Direction { Download, Upload };

    // A burst of this much time at the rate passes at once; a flow's slice moves in this time
    // when it runs alone.
    static constexpr std::chrono::milliseconds kBurst{100};
    static constexpr std::chrono::milliseconds kSlice{80};
    // Waits end at least this often to look at the caller's stop condition.
    static constexpr std::chrono::milliseconds kWaitStep{20};
    static constexpr std::size_t kMinSlice = 64;

    explicit BandwidthLimit(LimitClock& clock = LimitClock::steady());
    BandwidthLimit(const BandwidthLimit&) = delete;
    BandwidthLimit& operator=(const BandwidthLimit&) = delete;

    // The one every transfer of the process shares.
    static BandwidthLimit& process();

    // KiB/s (1024 bytes a second), 0 for none; any thread, at any time (running flows follow).
    void setLimits(uint32_t downloadKiBs, uint32_t uploadKiBs);
    uint32_t limitKiBs(Direction d) const;

    // One transfer's share of a direction, for as long as it runs (one thread uses it).
    class Flow {
    public:
        Flow(Flow&& other) noexcept;
        Flow& operator=(Flow&&) = delete;
        ~Flow();
        // How much to move next: `wanted`, or less when the direction is limited.
        std::size_t chunk(std::size_t wanted) const;
        // Counts bytes just moved (or about to be) and sleeps as long as the rate asks. False
        // when `stopped` said so while waiting (checked every kWaitStep); the bytes still count.
        bool take(std::size_t bytes, const std::function<bool()>& stopped = {});

    private:
        friend class BandwidthLimit;
        Flow(BandwidthLimit* owner, Direction d);
        BandwidthLimit* owner_;
        Direction direction_;
    };
    Flow open(Direction d);

private:
    struct Bucket {
        std::atomic<uint64_t> bytesPerSecond{0};
        std::atomic<int> flows{0};
        std::mutex mutex;
        // When the bucket will have paid for everything taken so far (the virtual finish time).
        std::chrono::nanoseconds paidUntil{0};
        uint64_t rateOfPaid = 0; // the rate paidUntil was reckoned at
    };
    Bucket& bucket(Direction d) { return d == Direction::Download ? down_ : up_; }
    const Bucket& bucket(Direction d) const { return d == Direction::Download ? down_ : up_; }

    LimitClock& clock_;
    Bucket down_, up_;
};

} // namespace tw::engine
