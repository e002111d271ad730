#include "engine/bandwidth_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono;
using tw::engine::BandwidthLimit;
using Dir = BandwidthLimit::Direction;

namespace {

// Time that moves only when the limiter sleeps (one thread).
class FakeClock final : public tw::engine::LimitClock {
public:
    nanoseconds t{seconds(1000)};
    nanoseconds longestSleep{0};
    nanoseconds now() override { return t; }
    void sleepFor(nanoseconds d) override {
        longestSleep = std::max(longestSleep, d);
        t += d;
    }
};

struct Moved {
    nanoseconds at;
    size_t flow, bytes;
};

// Flows taking turns, each moving what chunk() allows, until `run` has passed.
std::vector<Moved> simulate(BandwidthLimit& limit, FakeClock& clock, size_t flows, size_t wanted,
                            nanoseconds run, Dir d = Dir::Download) {
    std::vector<BandwidthLimit::Flow> open;
    for (size_t i = 0; i < flows; ++i)
        open.push_back(limit.open(d));
    std::vector<Moved> moved;
    const nanoseconds end = clock.t + run;
    while (clock.t < end)
        for (size_t i = 0; i < flows; ++i) {
            const size_t n = open[i].chunk(wanted);
            EXPECT_TRUE(open[i].take(n));
            moved.push_back({clock.t, i, n});
        }
    return moved;
}

// The most bytes in any `window` (of moves since `from`), the least in any that ends at least
// `window` after `from`, and the longest time one flow went without moving anything after `from`.
struct Shape {
    double most = 0, least = 1e300;
    nanoseconds longestGap{0};
};
Shape shapeOf(const std::vector<Moved>& moved, nanoseconds from, nanoseconds window, size_t flows) {
    Shape s;
    size_t head = 0;
    double inWindow = 0;
    for (const Moved& m : moved) {
        inWindow += double(m.bytes);
        while (moved[head].at <= m.at - window)
            inWindow -= double(moved[head++].bytes);
        s.most = std::max(s.most, inWindow); // a burst at the start counts too
        if (m.at >= from + window)
            s.least = std::min(s.least, inWindow);
    }
    for (size_t f = 0; f < flows; ++f) {
        nanoseconds last = from;
        for (const Moved& m : moved)
            if (m.flow == f && m.at >= from) {
                s.longestGap = std::max(s.longestGap, m.at - last);
                last = m.at;
            }
    }
    return s;
}

} // namespace

TEST(BandwidthLimit, HoldsTheRateWithinFivePercentAndNeverStallsAFlow) {
    struct Row {
        uint32_t kiBs;
        size_t flows, wanted;
    };
    const Row rows[] = {
        {100, 1, 256 * 1024},   // chunks far larger than a moment at the rate
        {10, 1, 32 * 1024},     // a slow link
        {1, 1, 32 * 1024},      // slower than one chunk a second: the smallest slices
        {10240, 4, 256 * 1024}, // four sessions sharing a fast limit
        {50, 10, 32 * 1024},    // ten sessions sharing a slow one
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("limit " + std::to_string(row.kiBs) + " KiB/s, " + std::to_string(row.flows) +
                     " flows");
        FakeClock clock;
        BandwidthLimit limit(clock);
        limit.setLimits(row.kiBs, 0);
        const nanoseconds start = clock.t;
        const auto moved = simulate(limit, clock, row.flows, row.wanted, seconds(12));
        const Shape s = shapeOf(moved, start, seconds(5), row.flows);
        const double want = double(row.kiBs) * 1024 * 5;
        EXPECT_LE(s.most, want * 1.05);
        EXPECT_GE(s.least, want * 0.95);
        EXPECT_LE(s.longestGap, milliseconds(250));
        EXPECT_LE(clock.longestSleep, BandwidthLimit::kWaitStep);
    }
}

TEST(BandwidthLimit, EachDirectionHasItsOwnLimitAndZeroIsNone) {
    FakeClock clock;
    BandwidthLimit limit(clock);
    limit.setLimits(0, 20);
    EXPECT_EQ(limit.limitKiBs(Dir::Download), 0u);
    EXPECT_EQ(limit.limitKiBs(Dir::Upload), 20u);
    auto down = limit.open(Dir::Download);
    const nanoseconds before = clock.t;
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(down.chunk(256 * 1024), 256u * 1024);
        EXPECT_TRUE(down.take(256 * 1024));
    }
    EXPECT_EQ(clock.t, before); // 250 MiB without a wait

    const auto moved = simulate(limit, clock, 1, 32 * 1024, seconds(11), Dir::Upload);
    const Shape s = shapeOf(moved, before, seconds(5), 1);
    EXPECT_LE(s.most, 20 * 1024 * 5 * 1.05);
    EXPECT_GE(s.least, 20 * 1024 * 5 * 0.95);
}

TEST(BandwidthLimit, ANewLimitHoldsFromItsStartAndIdleTimeIsNotSavedUp) {
    FakeClock clock;
    BandwidthLimit limit(clock);
    limit.setLimits(1024, 0);
    simulate(limit, clock, 1, 256 * 1024, seconds(3));
    limit.setLimits(64, 0); // lowered while running: no debt of the old rate, no burst of it
    nanoseconds from = clock.t;
    auto moved = simulate(limit, clock, 1, 256 * 1024, seconds(11));
    Shape s = shapeOf(moved, from, seconds(5), 1);
    EXPECT_LE(s.most, 64 * 1024 * 5 * 1.05);
    EXPECT_GE(s.least, 64 * 1024 * 5 * 0.95);
    EXPECT_LE(s.longestGap, milliseconds(250));

    clock.t += seconds(60); // a minute without transfers
    from = clock.t;
    moved = simulate(limit, clock, 1, 256 * 1024, seconds(6));
    s = shapeOf(moved, from, seconds(5), 1);
    EXPECT_LE(s.most, 64 * 1024 * 5 * 1.05);
}

TEST(BandwidthLimit, AStopEndsAWaitWithinAStep) {
    FakeClock clock;
    BandwidthLimit limit(clock);
    limit.setLimits(1, 0);
    auto flow = limit.open(Dir::Download);
    const nanoseconds stopAt = clock.t + milliseconds(300);
    // A whole MiB at 1 KiB/s owes about 17 minutes; the stop comes after 300 ms of it.
    EXPECT_FALSE(flow.take(1 << 20, [&] { return clock.t >= stopAt; }));
    EXPECT_LE(clock.t - stopAt, BandwidthLimit::kWaitStep);
}

// The real clock, threads and a local socket loop: two flows under one upload limit, every
// byte timed where it arrives.
TEST(BandwidthLimit, RealTimeTwoFlowsHoldTheSharedRateWithoutStalls) {
    BandwidthLimit limit;
    constexpr uint32_t kKiBs = 256;
    limit.setLimits(0, kKiBs);
    static constexpr auto kRun = milliseconds(3000);
    struct Loop {
        int fds[2] = {-1, -1};
        std::vector<std::pair<steady_clock::time_point, size_t>> arrived;
    };
    Loop loops[2];
    for (Loop& l : loops)
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, l.fds), 0);
    const auto start = steady_clock::now();
    std::vector<std::thread> threads;
    for (Loop& l : loops) {
        threads.emplace_back([&l, &limit, start] {
            auto flow = limit.open(Dir::Upload);
            std::vector<char> bytes(64 * 1024, 'x');
            while (steady_clock::now() - start < kRun) {
                const size_t n = flow.chunk(bytes.size());
                flow.take(n);
                for (size_t sent = 0; sent < n;) {
                    const ssize_t w = ::write(l.fds[0], bytes.data() + sent, n - sent);
                    if (w <= 0 && errno != EINTR)
                        return;
                    sent += w > 0 ? size_t(w) : 0;
                }
            }
            ::shutdown(l.fds[0], SHUT_WR);
        });
        threads.emplace_back([&l] {
            std::vector<char> buffer(256 * 1024);
            for (ssize_t r; (r = ::read(l.fds[1], buffer.data(), buffer.size())) != 0;)
                if (r > 0)
                    l.arrived.emplace_back(steady_clock::now(), size_t(r));
        });
    }
    // Meanwhile a transfer aborted in a long wait returns at once.
    {
        BandwidthLimit slow;
        slow.setLimits(1, 0);
        auto flow = slow.open(Dir::Download);
        std::atomic<bool> abort{false};
        std::thread stopper([&] {
            std::this_thread::sleep_for(milliseconds(100));
            abort = true;
        });
        const auto before = steady_clock::now();
        EXPECT_FALSE(flow.take(10 << 20, [&] { return abort.load(); }));
        EXPECT_LT(steady_clock::now() - before, milliseconds(1000));
        stopper.join();
    }
    for (auto& t : threads)
        t.join();

    size_t total = 0;
    auto last = steady_clock::time_point::min();
    for (Loop& l : loops) {
        ::close(l.fds[0]);
        ::close(l.fds[1]);
        ASSERT_FALSE(l.arrived.empty());
        auto previous = start;
        nanoseconds gap{0};
        for (auto& [at, n] : l.arrived) {
            gap = std::max<nanoseconds>(gap, at - previous);
            previous = at;
            total += n;
        }
        EXPECT_LE(gap, milliseconds(250));
        last = std::max(last, l.arrived.back().first);
    }
    // What arrived over the run, at the limit within 5% (the first burst included).
    const double secs = duration<double>(last - start).count();
    const double rate = double(total) / secs / 1024;
    EXPECT_NEAR(rate, kKiBs, kKiBs * 0.05) << total << " bytes in " << secs << " s";
}
