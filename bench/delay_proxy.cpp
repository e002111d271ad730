// A delaying TCP relay for the benchmarks: a real-looking link on loopback (this kernel has no
// netem). It listens on one address on a list of ports and relays each connection to the same
// port on another address, holding every chunk it reads for the given time before it sends it
// on, in both directions. For FTP it listens on the control port and on every port of the
// server's passive range, so the data connections of a client in passive mode pass it too,
// whatever the control connection carries (TLS included): the client connects to the control
// connection's peer with the port of the 227/229 reply.
//
//   delay_proxy --listen 127.0.0.2 --to 127.0.0.1 --delay-ms 10 --ports 2121,40000-40019
//
// Prints "ready" on stdout once every port listens; runs until it is killed.
//
// Each direction of a connection has a thread of its own that reads whatever has arrived (up to
// 1 MiB at a time), stamps it with its due time and sends it once due, so the time a chunk waits
// does not hold up the reading of the next: the rate is bounded by the copies, not by the delay.
// Up to --window bytes (default 16 MiB) wait per direction; past that the relay stops reading
// and TCP's own flow control holds the sender, as a link's window would.
// Opening a connection: the kernel completes the client's handshake at once, so the relay
// delays its own connect to the server by the one-way time instead; a connection thus costs
// every client one round trip less than on a real link, alike for all of them.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string listen = "127.0.0.2", to = "127.0.0.1";
    std::chrono::microseconds delay{10000};
    size_t window = 16u << 20;
    std::vector<uint16_t> ports;
};

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "delay_proxy: %s\n", why.c_str());
    std::exit(2);
}

sockaddr_in address(const std::string& host, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
        die("not an IPv4 address: " + host);
    return a;
}

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void tune(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

struct Chunk {
    Clock::time_point due;
    std::vector<char> bytes;
    size_t sent = 0;
};

// Moves src's bytes to dst, each chunk once its due time has come. Ends at src's end (then
// half-closes dst) or at any error (then shuts both down, which ends the other direction too).
void relay(int src, int dst, const Options& o) {
    std::deque<Chunk> queue;
    size_t queued = 0;
    bool ended = false, failed = false;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        // Send what is due.
        bool blocked = false;
        Clock::time_point now = Clock::now();
        while (!queue.empty() && queue.front().due <= now && !blocked) {
            Chunk& c = queue.front();
            ssize_t n = ::send(dst, c.bytes.data() + c.sent, c.bytes.size() - c.sent, MSG_NOSIGNAL);
            if (n > 0) {
                c.sent += size_t(n);
                if (c.sent == c.bytes.size()) {
                    queued -= c.bytes.size();
                    queue.pop_front();
                }
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                blocked = true;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                failed = true;
                break;
            }
        }
        if (failed)
            break;
        if (ended && queue.empty()) {
            ::shutdown(dst, SHUT_WR);
            return;
        }
        pollfd fds[2];
        int nfds = 0;
        const bool reading = !ended && queued < o.window;
        if (reading)
            fds[nfds++] = {src, POLLIN, 0};
        if (blocked)
            fds[nfds++] = {dst, POLLOUT, 0};
        timespec wait{};
        timespec* timeout = nullptr;
        if (!queue.empty() && !blocked) {
            auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(queue.front().due -
                                                                            Clock::now());
            if (left.count() < 0)
                left = {};
            wait.tv_sec = time_t(left.count() / 1000000000);
            wait.tv_nsec = long(left.count() % 1000000000);
            timeout = &wait;
        }
        if (::ppoll(fds, nfds_t(nfds), timeout, nullptr) < 0 && errno != EINTR) {
            failed = true;
            break;
        }
        if (reading && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = ::recv(src, buffer.data(), buffer.size(), 0);
            if (n > 0) {
                Chunk c{Clock::now() + o.delay, std::vector<char>(buffer.data(), buffer.data() + n)};
                queued += size_t(n);
                queue.push_back(std::move(c));
            } else if (n == 0) {
                ended = true;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                failed = true;
                break;
            }
        }
    }
    // A reset or a failed send: the other side sees its connection end, as over a real link.
    ::shutdown(src, SHUT_RDWR);
    ::shutdown(dst, SHUT_RDWR);
}

void serve(int client, uint16_t port, const Options& o) {
    std::this_thread::sleep_for(o.delay); // the connect's way to the server
    sockaddr_in to = address(o.to, port);
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (server >= 0)
            ::close(server);
        ::close(client);
        return;
    }
    tune(server);
    setNonBlocking(client);
    setNonBlocking(server);
    std::thread up([&] { relay(client, server, o); });
    relay(server, client, o);
    up.join();
    ::close(server);
    ::close(client);
}

std::vector<uint16_t> parsePorts(const std::string& list) {
    std::vector<uint16_t> ports;
    size_t at = 0;
    while (at < list.size()) {
        size_t comma = list.find(',', at);
        std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? list.size() : comma + 1;
        size_t dash = item.find('-');
        long lo = std::atol(item.c_str());
        long hi = dash == std::string::npos ? lo : std::atol(item.c_str() + dash + 1);
        if (lo < 1 || hi > 65535 || hi < lo || hi - lo > 1000)
            die("bad port list: " + list);
        for (long p = lo; p <= hi; ++p)
            ports.push_back(uint16_t(p));
    }
    return ports;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--listen")
            o.listen = value;
        else if (key == "--to")
            o.to = value;
        else if (key == "--delay-ms")
            o.delay = std::chrono::microseconds(long(std::atof(value.c_str()) * 1000));
        else if (key == "--window")
            o.window = size_t(std::atoll(value.c_str()));
        else if (key == "--ports")
            o.ports = parsePorts(value);
        else
            die("unknown option " + key);
    }
    if (o.ports.empty())
        die("usage: delay_proxy --listen ADDR --to ADDR --delay-ms MS --ports P[,P1-P2]...");
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<pollfd> listeners;
    std::vector<uint16_t> portOf;
    for (uint16_t port : o.ports) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = address(o.listen, port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0)
            die("cannot listen on " + o.listen + ":" + std::to_string(port) + ": " +
                std::strerror(errno));
        listeners.push_back({fd, POLLIN, 0});
        portOf.push_back(port);
    }
    std::printf("ready\n");
    std::fflush(stdout);

    for (;;) {
        if (::poll(listeners.data(), nfds_t(listeners.size()), -1) < 0) {
            if (errno == EINTR)
                continue;
            die(std::string("poll: ") + std::strerror(errno));
        }
        for (size_t i = 0; i < listeners.size(); ++i) {
            if (!(listeners[i].revents & POLLIN))
                continue;
            int client = ::accept4(listeners[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            tune(client);
            std::thread(serve, client, portOf[i], std::cref(o)).detach();
        }
    }
}
