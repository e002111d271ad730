/*
 * Wraps the system's socket calls and reports their outcome as a Result that carries a status and
 * the saved errno. Connecting, accepting and resolving wait through waitReady, a poll that also
 * watches the descriptors of the passed wakers, so another thread can end the wait. recvSome and
 * sendSome never wait: on WouldBlock the caller polls and calls again. A timeout becomes one
 * deadline on the steady clock, so interrupted polls and refused connections do not extend it. A
 * new descriptor belongs to a local Socket until the operation has succeeded and only then moves
 * to the out parameter, so early returns close it.
 */
#include "net/socket_posix.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace tw::net::sys {

namespace {

using Clock = std::chrono::steady_clock;

// Stops at 0 because poll takes a negative value as "wait without end". Fractions are cut off:
// with 0.9 ms left this gives 0, and the next poll just checks and returns.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : int(left.count());
}

// A negative timeout gives time_point::max(), meaning no deadline. Callers must test timeoutMs < 0
// themselves and pass -1 to the wait, because the distance to that maximum does not fit the int of
// remainingMs.
Clock::time_point deadlineAfter(int timeoutMs) {
    return timeoutMs < 0 ? Clock::time_point::max()
                         : Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// An IPv4-mapped IPv6 address compares as the IPv4 address it carries.
bool ipv4Of(const Address& a, in_addr& out) {
    if (a.family() == AF_INET) {
        out = reinterpret_cast<const sockaddr_in&>(a.storage).sin_addr;
        return true;
    }
    if (a.family() == AF_INET6) {
        auto& s6 = reinterpret_cast<const sockaddr_in6&>(a.storage);
        if (IN6_IS_ADDR_V4MAPPED(&s6.sin6_addr)) {
            // The last four of the sixteen bytes hold the IPv4 address, already in network order
            // as in_addr wants it, so no swapping is needed.
            std::memcpy(&out, s6.sin6_addr.s6_addr + 12, 4);
            return true;
        }
    }
    return false;
}

} // namespace

// Non-blocking, so that the write in signal cannot hang the thread that signals; close-on-exec
// keeps the descriptor out of programs started later.
Waker::Waker() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waker::~Waker() {
    if (fd_ >= 0)
        ::close(fd_);
}

void Waker::signal() {
    // An eventfd accepts writes of eight bytes, hence the 64-bit type.
    uint64_t one = 1;
    // The counter is never read back, so the descriptor stays readable from now on.
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

// A mapped address has family AF_INET6 but counts as IPv4 here, so this is not the same as testing
// family() alone.
bool Address::isIpv6() const {
    in_addr v4;
    return family() == AF_INET6 && !ipv4Of(*this, v4);
}

uint16_t Address::port() const {
    if (family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port);
    if (family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
    return 0;
}

void Address::setPort(uint16_t port) {
    if (family() == AF_INET)
        reinterpret_cast<sockaddr_in&>(storage).sin_port = htons(port);
    else if (family() == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(storage).sin6_port = htons(port);
}

std::string Address::host() const {
    // The zero fill makes the result empty text for any family other than the two handled below,
    // since then no inet_ntop call runs.
    char text[INET6_ADDRSTRLEN] = {};
    in_addr v4;
    if (ipv4Of(*this, v4))
        inet_ntop(AF_INET, &v4, text, sizeof text);
    else if (family() == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr, text,
                  sizeof text);
    return text;
}

bool Address::sameHost(const Address& other) const {
    in_addr a{}, b{};
    bool a4 = ipv4Of(*this, a), b4 = ipv4Of(other, b);
    if (a4 || b4)
        return a4 && b4 && a.s_addr == b.s_addr;
    if (family() != AF_INET6 || other.family() != AF_INET6)
        return false;
    // Only the sixteen address bytes are compared; comparing the whole structure would let ports
    // and scope ids decide.
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(other.storage).sin6_addr,
                       sizeof(in6_addr)) == 0;
}

// Ok means that fd or extraFd has some event. poll reports errors and hang-ups without being
// asked, so Ok does not promise success: the caller finds out by making its own call on the
// descriptor.
Result waitReady(int fd, short events, int timeoutMs, std::span<const int> wakers, int extraFd,
                 bool* extraReady) {
    // Room for fd plus seven wakers, or six when extraFd is used. The order fd, extraFd, wakers is
    // what extraIndex and firstWaker rely on.
    pollfd fds[8];
    std::size_t n = 0;
    fds[n++] = {fd, events, 0};
    std::size_t extraIndex = 0;
    if (extraFd >= 0) {
        extraIndex = n;
        fds[n++] = {extraFd, POLLIN, 0};
    }
    std::size_t firstWaker = n;
    for (int w : wakers)
        if (n < std::size(fds))
            fds[n++] = {w, POLLIN, 0};
    if (extraReady)
        *extraReady = false;
    auto deadline = deadlineAfter(timeoutMs);
    for (;;) {
        // Computed anew on each turn: if a signal interrupts a 500 ms wait after 200 ms, the next
        // poll gets about 300 ms, not another 500.
        int wait = timeoutMs < 0 ? -1 : remainingMs(deadline);
        int r = ::poll(fds, nfds_t(n), wait);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return {Status::Error, errno, 0};
        }
        // Wakers are checked before anything else, so a cancel wins even when data arrived in the
        // same poll.
        for (std::size_t i = firstWaker; i < n; ++i)
            if (fds[i].revents)
                return {Status::Cancelled, 0, 0};
        if (r == 0)
            return {Status::Timeout, 0, 0};
        if (extraFd >= 0 && fds[extraIndex].revents && extraReady)
            *extraReady = true;
        return {Status::Ok, 0, 0};
    }
}

namespace {

// Shared by the resolving thread and the waiting caller. Whoever lets go last destroys it, so the
// eventfd is still open when the thread signals after the caller has left. The mutex guards done
// and found.
struct ResolveJob {
    std::mutex mutex;
    bool done = false;
    std::vector<Address> found;
    Waker finished;
};

std::vector<Address> lookUp(const std::string& host, uint16_t port, int flags) {
    addrinfo hints{};
    // Asks for both IP versions. Naming one socket type keeps getaddrinfo from listing the same
    // address once per type, and the port is always digits, so no service name is looked up.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::vector<Address> out;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0)
        return out;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Address a;
        std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = socklen_t(ai->ai_addrlen);
        out.push_back(a);
    }
    freeaddrinfo(list);
    return out;
}

} // namespace

ResolveStatus resolve(const std::string& host, uint16_t port, int timeoutMs,
                      std::span<const int> wakers, std::vector<Address>& out) {
    // Numeric addresses are settled here without a thread or a name query. The assignment also
    // empties out, so a failed call leaves no old addresses behind.
    out = lookUp(host, port, AI_NUMERICHOST);
    if (!out.empty())
        return ResolveStatus::Ok;
    if (host.empty())
        return ResolveStatus::NotFound;
    // getaddrinfo cannot be interrupted: it runs on a thread of its own, which finishes on its
    // own time while an abandoned wait has long returned.
    auto job = std::make_shared<ResolveJob>();
    std::thread([job, host, port] {
        // The slow lookup runs before the lock is taken; otherwise a caller whose wait timed out
        // would block on the mutex until the lookup ended.
        auto found = lookUp(host, port, AI_ADDRCONFIG);
        std::lock_guard lock(job->mutex);
        job->found = std::move(found);
        job->done = true;
        job->finished.signal();
    }).detach();
    Result r = waitReady(job->finished.fd(), POLLIN, timeoutMs, wakers);
    if (r.status == Status::Cancelled)
        return ResolveStatus::Cancelled;
    // The done flag decides, not the wait's status: a lookup that finishes between the timeout and
    // this lock still counts.
    std::lock_guard lock(job->mutex);
    if (!job->done)
        return ResolveStatus::Timeout;
    out = job->found;
    return out.empty() ? ResolveStatus::NotFound : ResolveStatus::Ok;
}

Socket& Socket::operator=(Socket&& o) noexcept {
    if (this != &o) {
        // The descriptor held so far is closed first, and the source is set to -1 so that exactly
        // one Socket closes the new one.
        reset();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

void Socket::reset() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

Result Socket::connectTo(const Address& to, int timeoutMs, std::span<const int> wakers,
                         Socket& out) {
    Socket s(::socket(to.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s.valid())
        return {Status::Error, errno, 0};
    int one = 1;
    // Sends small writes at once instead of holding them back until earlier data is acknowledged.
    setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&to.storage), to.length) != 0) {
        // errno is copied into the result before s is destroyed, whose close could overwrite it.
        if (errno != EINPROGRESS)
            return {Status::Error, errno, 0};
        Result r = waitReady(s.fd(), POLLOUT, timeoutMs, wakers);
        if (r.status != Status::Ok)
            return r;
        // A failed connect makes the socket ready as well, so readiness proves nothing. SO_ERROR
        // holds the real outcome: 0 when connected, otherwise an errno such as ECONNREFUSED.
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        if (err != 0)
            return {Status::Error, err, 0};
    }
    out = std::move(s);
    return {};
}

Result Socket::listenOn(Address local, Socket& out) {
    // Port 0 lets the kernel pick a free port, which localAddress reports afterwards. local is a
    // copy, so the caller's address keeps its port.
    local.setPort(0);
    Socket s(::socket(local.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s.valid())
        return {Status::Error, errno, 0};
    if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&local.storage), local.length) != 0 ||
        ::listen(s.fd(), 4) != 0)
        return {Status::Error, errno, 0};
    out = std::move(s);
    return {};
}

Result Socket::acceptFrom(const Address& peer, int timeoutMs, std::span<const int> wakers,
                          Socket& out) const {
    auto deadline = deadlineAfter(timeoutMs);
    for (;;) {
        Result r = waitReady(fd_, POLLIN, timeoutMs < 0 ? -1 : remainingMs(deadline), wakers);
        if (r.status != Status::Ok)
            return r;
        Address from;
        from.length = sizeof from.storage;
        int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&from.storage), &from.length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // The connection seen by poll may be gone by now, which is no failure of the listener;
            // the loop waits on with what is left of the deadline.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
                errno == ECONNABORTED)
                continue;
            return {Status::Error, errno, 0};
        }
        Socket s(fd);
        if (!from.sameHost(peer))
            continue; // not the server: refused, keep waiting
        out = std::move(s);
        return {};
    }
}

Result Socket::recvSome(void* buffer, std::size_t n) const {
    for (;;) {
        ssize_t got = ::recv(fd_, buffer, n, MSG_DONTWAIT);
        if (got > 0)
            return {Status::Ok, 0, std::size_t(got)};
        // n must be above 0, because a zero-length recv also returns 0 and would read as the end
        // of the data.
        if (got == 0)
            return {Status::Closed, 0, 0};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {Status::WouldBlock, 0, 0};
        return {Status::Error, errno, 0};
    }
}

Result Socket::sendSome(const void* buffer, std::size_t n) const {
    for (;;) {
        // May take fewer than n bytes; count tells how many, and the caller sends the rest.
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a process
        // signal.
        ssize_t sent = ::send(fd_, buffer, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0)
            return {Status::Ok, 0, std::size_t(sent)};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {Status::WouldBlock, 0, 0};
        return {Status::Error, errno, 0};
    }
}

void Socket::shutdownWrite() const {
    ::shutdown(fd_, SHUT_WR);
}

bool Socket::localAddress(Address& out) const {
    // Goes in as the room available and comes back as the real size of the address.
    out.length = sizeof out.storage;
    return ::getsockname(fd_, reinterpret_cast<sockaddr*>(&out.storage), &out.length) == 0;
}

bool Socket::peerAddress(Address& out) const {
    out.length = sizeof out.storage;
    return ::getpeername(fd_, reinterpret_cast<sockaddr*>(&out.storage), &out.length) == 0;
}

bool isResetError(int e) {
    return e == ECONNRESET || e == EPIPE || e == ECONNABORTED;
}

// Failures to get a connection at all, including a missing local address or address family. No
// code is in both this set and that of isResetError.
bool isUnreachableError(int e) {
    return e == ECONNREFUSED || e == ENETUNREACH || e == EHOSTUNREACH || e == EADDRNOTAVAIL ||
           e == ENETDOWN || e == EHOSTDOWN || e == EAFNOSUPPORT;
}

} // namespace tw::net::sys
