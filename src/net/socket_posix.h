#pragma once
// Every operating-system socket call of the internet client lives behind this header, so a port
// to another system replaces socket_posix.cpp alone. Sockets are non-blocking; every wait is a
// poll() that also watches the wake-up descriptors of the calling handle and its parents, so a
// close from another thread ends the wait at once.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace tw::net::sys {

// Signalled once by close() from any thread; stays signalled. Waits include its descriptor.
class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    void signal();
    int fd() const { return fd_; }
private:
    int fd_ = -1;
};

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
    bool isIpv6() const;
    uint16_t port() const;
    void setPort(uint16_t port);
    std::string host() const;                // numeric text: "127.0.0.1", "::1"
    bool sameHost(const Address& other) const; // equal IP, any port
};

// Outcome of a socket call. Errors keep errno for the mapping to InetError.
enum class Status { Ok, WouldBlock, Closed, Timeout, Cancelled, Error };
struct [[nodiscard]] Result {
    Status status = Status::Ok;
    int sysError = 0;    // errno for Error
    std::size_t count = 0; // bytes moved
};

// Waits until fd is ready for events (POLLIN/POLLOUT), `timeoutMs` passes (-1: none), or one of
// the wakers fires. `extraFd` (-1: none) is watched for input as well; `extraReady` tells whether
// it fired (fd may be ready too).
Result waitReady(int fd, short events, int timeoutMs, std::span<const int> wakers,
                 int extraFd = -1, bool* extraReady = nullptr);

// Name resolution (getaddrinfo) on a helper thread, so that a close ends the wait at once.
enum class ResolveStatus { Ok, NotFound, Timeout, Cancelled };
ResolveStatus resolve(const std::string& host, uint16_t port, int timeoutMs,
                      std::span<const int> wakers, std::vector<Address>& out);

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { reset(); }
    Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset();

    // Connects within timeoutMs. Status::Error with ECONNREFUSED/ENETUNREACH/... on failure.
    static Result connectTo(const Address& to, int timeoutMs, std::span<const int> wakers,
                            Socket& out);
    // Listens on `local` with an ephemeral port (backlog 4).
    static Result listenOn(Address local, Socket& out);
    // Accepts one connection whose peer has the same IP as `peer`; others are closed and the
    // wait goes on, within the same deadline.
    Result acceptFrom(const Address& peer, int timeoutMs, std::span<const int> wakers,
                      Socket& out) const;

    // One non-blocking recv/send. Closed: orderly end of the peer's data.
    Result recvSome(void* buffer, std::size_t n) const;
    Result sendSome(const void* buffer, std::size_t n) const;
    void shutdownWrite() const;

    bool localAddress(Address& out) const;
    bool peerAddress(Address& out) const;

private:
    int fd_ = -1;
};

// errno classification used by the error table.
bool isResetError(int sysError);
bool isUnreachableError(int sysError);

} // namespace tw::net::sys
