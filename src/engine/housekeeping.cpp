// The connection's part of the 300 ms housekeeping tick: idle disconnect, keep-alive, and the
// completion of close and disconnect requests once the connection's operation has ended.
#include "connection.h"

namespace tw::engine {

namespace {

// Elapsed times in the 32-bit clock: unsigned subtraction stays right across a wrap.
bool longerThan(uint32_t now, uint32_t then, uint32_t limit) {
    return static_cast<uint32_t>(now - then) > limit;
}

} // namespace

bool Connection::tick(const Housekeeping& limits) {
    const uint32_t t = now();

    // Idle for the configured minutes with nothing queued: disconnect. A running keep-alive
    // does not hold it off (it never moves lastActivityTime).
    const ConnectionState state = getState();
    if (connected() && longerThan(t, lastActivityTime.load(), limits.idleLimitMs) &&
        (state == ConnectionState::Idle || state == ConnectionState::KeepAlive) &&
        !closing.load() && !disconnecting.load() && queueCount(QueueKind::Receive) == 0 &&
        queueCount(QueueKind::Send) == 0) {
        activity("Idle time of " + limits.idleMinutes + " minutes has expired!");
        requestDisconnect(); // asks nothing: both queues are empty
    }

    // Quiet for too long: a keep-alive, admitted by one compare-and-set from Idle (a worker
    // may be starting the transfer driver at this very moment).
    if (connected() && keepAliveDue(limits.keepAliveAfterMs)) {
        if (getState() != ConnectionState::Idle) return false;
        if (!closing.load() && !disconnecting.load()) requestKeepAlive();
    }

    // Complete a pending close or disconnect once no operation runs.
    if (getState() == ConnectionState::Idle) {
        if (closing.load()) return finishClose();
        if (disconnecting.load()) finishDisconnect();
    }
    return false;
}

} // namespace tw::engine
