#include "cutting_relay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ctime>
#include <random>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tw::test {

namespace {

sockaddr_in addressOf(const char* host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}

// A socket bound to host:port (0: any free port), listening unless `probe`; -1 when taken.
// A probe takes no SO_REUSEADDR: a port that any socket holds, a client's among them, counts
// as taken.
int bound(const char* host, int port, bool probe, int& boundPort) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (!probe)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = addressOf(host, port);
    socklen_t len = sizeof a;
    // getsockname replaces a requested port 0 with the port the kernel picked.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (!probe && ::listen(fd, 8) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    boundPort = ntohs(a.sin_port);
    return fd;
}

// send() may take fewer bytes than asked, hence the loop. MSG_NOSIGNAL turns a vanished peer into
// an error return instead of a SIGPIPE that would end the process.
bool sendAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

} // namespace

CuttingRelay::CuttingRelay(uint64_t cutAfter) : cutAfter_(cutAfter) {
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    controlListen_ = bound(kHost, 0, false, port_);
    // The same port must stay free on 127.0.0.1 until the server listens on it. It is taken
    // below the kernel's ephemeral range, where the client sockets of tests running beside
    // this one never land.
    std::minstd_rand pick(static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(::time(nullptr)));
    // After 200 failed tries dataListen_ is still -1 and ok() returns false.
    for (int attempt = 0; attempt < 200 && dataListen_ < 0; ++attempt) {
        // Ports run from 20000 to 31999: a pick of 25000 leaves 1000 and gives 21000.
        const int port = 20000 + static_cast<int>(pick() % 12000);
        int fd = bound(kHost, port, false, dataPort_);
        int ignored = 0;
        // The relay's own listener is held while the probe runs, so both addresses are known to
        // have the port free together.
        int probe = fd >= 0 ? bound("127.0.0.1", dataPort_, true, ignored) : -1;
        if (probe >= 0) {
            ::close(probe);
            dataListen_ = fd;
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
}

CuttingRelay::~CuttingRelay() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
    // The acceptor goes first: once it has ended, nothing adds to relays_ while the loop below
    // walks it.
    if (acceptor_.joinable())
        acceptor_.join();
    for (auto& t : relays_)
        t.join();
    for (int fd : {controlListen_, dataListen_, stopFd_})
        if (fd >= 0)
            ::close(fd);
}

void CuttingRelay::start(int serverPort) {
    // Stored before the thread exists, so acceptLoop() can read it without a lock.
    serverPort_ = serverPort;
    acceptor_ = std::thread([this] { acceptLoop(); });
}

void CuttingRelay::acceptLoop() {
    for (;;) {
        pollfd p[3] = {{controlListen_, POLLIN, 0}, {dataListen_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[2].revents)
            return;
        for (int i = 0; i < 2; ++i) {
            if (!p[i].revents)
                continue;
            int client = ::accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // A data connection goes to the same port number it arrived on, only on the server's
            // address.
            sockaddr_in to = addressOf("127.0.0.1", i == 0 ? serverPort_ : dataPort_);
            if (::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                ::close(server);
                ::close(client);
                continue;
            }
            std::lock_guard lock(mutex_);
            relays_.emplace_back([this, client, server, data = i == 1] {
                relay(client, server, data);
            });
        }
    }
}

// The two directions end separately: an end of input on one side is passed on as a FIN while the
// other side may still send. The loop is over when both have ended, a send fails or the relay is
// stopped.
void CuttingRelay::relay(int client, int server, bool data) {
    bool fromClient = true, fromServer = true;
    bool cutHere = false; // this connection was ended towards the server
    uint64_t up = 0;
    char buf[65536];
    while (fromClient || fromServer) {
        // poll() skips a negative descriptor, so a direction that has ended does not wake the loop
        // again and again.
        pollfd p[3] = {{fromClient ? client : -1, POLLIN, 0},
                       {fromServer ? server : -1, POLLIN, 0},
                       {stopFd_, POLLIN, 0}};
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[2].revents)
            break;
        if (p[0].revents) {
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) {
                fromClient = false;
                if (!cutHere)
                    ::shutdown(server, SHUT_WR);
            } else if (!cutHere) {
                std::size_t pass = std::size_t(n);
                bool expected = false;
                // With cutAfter_ 1000, 600 bytes already up and 700 just read, 400 are passed and
                // up becomes 1000. Exactly 1000 bytes are not a cut. The exchange comes last, so
                // only a connection over the limit can claim the flag; one that finds it taken
                // passes everything.
                if (data && up + pass > cutAfter_ && cut_.compare_exchange_strong(expected, true)) {
                    pass = std::size_t(cutAfter_ - up);
                    cutHere = true;
                }
                up += pass;
                if (!sendAll(server, buf, pass))
                    break;
                if (cutHere)
                    ::shutdown(server, SHUT_WR); // the FIN; the rest is dropped
            }
        }
        if (p[1].revents) {
            ssize_t n = ::recv(server, buf, sizeof buf, 0);
            if (n <= 0) {
                fromServer = false;
                ::shutdown(client, SHUT_WR);
            } else if (!sendAll(client, buf, std::size_t(n))) {
                break;
            }
        }
    }
    ::close(client);
    ::close(server);
}

} // namespace tw::test
