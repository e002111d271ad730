#include "fault_proxy.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tw::test {

namespace {

using Clock = std::chrono::steady_clock;

// How long a cut connection is read and dropped while its ends have not closed yet.
constexpr auto kDrainLimit = std::chrono::seconds(30);
constexpr int kConnectMs = 5000;

// The host must be a numeric IPv4 address, since inet_pton looks up no names. Port and address are
// stored in network byte order.
sockaddr_in addressOf(const char* host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}

// Listening on host:port, or (probe) only bound, without SO_REUSEADDR, so that any socket on
// the port counts as taking it. -1 when taken.
int bound(const char* host, int port, bool probe) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    if (!probe)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = addressOf(host, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (!probe && ::listen(fd, 64) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void nonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Closed with a reset instead of a FIN.
void resetClose(int fd) {
    // Linger switched on with a time of zero makes close() discard unsent data and send RST, so
    // the peer sees an error and not an orderly end.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// The server's side, connected within kConnectMs unless the proxy stops first; -1 on failure.
int connectServer(int port, int stopFd) {
    // Non-blocking from the start, so that the wait below can also watch stopFd; the socket is
    // returned in that mode, which the relay loop in serve() depends on.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in to = addressOf("127.0.0.1", port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        return fd;
    if (errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    pollfd p[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
    int error = 0;
    socklen_t len = sizeof error;
    // A socket turning writable only says that the connect is over, not that it worked, so
    // SO_ERROR gives the verdict. A poll result of 0 is the timeout, and any event on stopFd ends
    // the attempt even if the connect succeeded at the same moment.
    if (::poll(p, 2, kConnectMs) <= 0 || p[1].revents || !(p[0].revents & (POLLOUT | POLLERR)) ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

const char* channelName(FaultProxy::Channel c) {
    return c == FaultProxy::Channel::Control ? "control" : "data";
}

} // namespace

// The state of one relayed connection, shared by its worker and the live_ map. Its fields are read
// and written under mutex_ only, because arming the next control fault can attach it to a link
// that another worker is serving.
struct FaultProxy::Link {
    int id = 0;
    Channel channel = Channel::Data;
    int index = 0;           // on its channel
    uint64_t bytes = 0;      // passed so far, both ways
    bool serverSpoke = false;
    long fault = -1;         // the fault it carries (index into faults_), -1 none
    uint64_t base = 0;       // bytes passed when the fault was attached
    bool standing = false;   // the fault waits for a new control connection, out of turn
};

// The wording used in the log: a stall with stallMs 250 and afterBytes 10 reads "stall of 250 ms
// after 10 bytes", while stallMs 0 or less reads as one lasting until the client closes.
std::string FaultProxy::Fault::text() const {
    const std::string after = " after " + std::to_string(afterBytes) + " bytes";
    switch (kind) {
    case Kind::Cut: return "cut" + after;
    case Kind::Reset: return "reset" + after;
    case Kind::Stall:
        return stallMs > 0 ? "stall of " + std::to_string(stallMs) + " ms" + after
                           : "stall until the client closes," + after;
    case Kind::Refuse: return "refused";
    case Kind::CloseInLogin: return "closed during login";
    }
    return "?";
}

// The same seed and shape give the same plan: the output of mt19937 is fixed by the standard, and
// plain modulo is used in place of the library's distributions, whose results may differ between
// implementations. The order of the draws is part of this, so adding, removing or moving one
// changes the plan of existing seeds.
std::vector<FaultProxy::Fault> FaultProxy::randomPlan(unsigned seed, const PlanShape& s) {
    std::mt19937 gen(seed);
    auto below = [&](uint64_t n) { return n == 0 ? 0 : uint64_t(gen()) % n; };
    // The order must match the enumerators of Kind, because the index found below is cast to it.
    const int weights[] = {s.cutWeight, s.resetWeight, s.stallWeight, s.refuseWeight,
                           s.loginWeight};
    int total = 0;
    for (int w : weights)
        total += w;
    std::vector<Fault> plan;
    for (int i = 0; i < s.faults && total > 0; ++i) {
        Fault f;
        // A weighted choice: with weights 3, 1, 2, 0, 0 the total is 6, and a pick of 4 becomes 1
        // after the first weight, 0 after the second, and stops at index 2. As the pick is below
        // the total, the walk ends inside the array; a total of 0 never gets here.
        int pick = int(below(uint64_t(total)));
        int k = 0;
        while (pick >= weights[k])
            pick -= weights[k++];
        f.kind = static_cast<Kind>(k);
        // Drawn for each kind, even for a close during login, which belongs to the control channel
        // whatever comes out. That kind takes no byte count, so the limit chosen below agrees with
        // the channel wherever it is used.
        const bool control = int(below(100)) < s.controlPercent;
        f.channel = f.kind == Kind::CloseInLogin || control ? Channel::Control : Channel::Data;
        if (f.kind != Kind::Refuse && f.kind != Kind::CloseInLogin)
            f.afterBytes = below((control ? s.controlBytesMax : s.dataBytesMax) + 1);
        if (f.kind == Kind::Stall)
            f.stallMs = int(below(100)) < s.stallUntilGivenUpPercent
                            ? 0
                            : s.stallMsMin + int(below(uint64_t(s.stallMsMax - s.stallMsMin + 1)));
        // Only data faults skip connections; the value lies between 0 and skipMax, both included.
        if (f.channel == Channel::Data)
            f.skip = int(below(uint64_t(s.skipMax + 1)));
        plan.push_back(f);
    }
    return plan;
}

// Looks for passivePorts consecutive ports, trying up to 200 random starting points from 20000 to
// 31999. On success the listeners stay open until destruction; otherwise firstPassive_ and
// dataListen_ keep their initial values. With passivePorts 0 nothing is searched.
FaultProxy::FaultProxy(int passivePorts) {
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Below the kernel's ephemeral range, where the client sockets of tests running beside
    // this one never land; the ports must stay free on 127.0.0.1 until the server takes them.
    std::minstd_rand pick(unsigned(::getpid()) ^ unsigned(::time(nullptr)));
    for (int attempt = 0; attempt < 200 && firstPassive_ == 0 && passivePorts > 0; ++attempt) {
        const int first = 20000 + int(pick() % 12000);
        std::vector<int> fds;
        for (int p = first; p < first + passivePorts; ++p) {
            int fd = bound(kHost, p, false);
            int probe = fd >= 0 ? bound("127.0.0.1", p, true) : -1;
            if (probe >= 0)
                ::close(probe);
            if (probe < 0) {
                if (fd >= 0)
                    ::close(fd);
                break;
            }
            fds.push_back(fd);
        }
        // A run that broke off is released whole, since acceptLoop() computes a port from its
        // position and so needs them without gaps.
        if (int(fds.size()) == passivePorts) {
            dataListen_ = std::move(fds);
            firstPassive_ = first;
        } else {
            for (int fd : fds)
                ::close(fd);
        }
    }
}

// The threads must be gone before the descriptors close: they poll them, and a closed number could
// be reused for something else.
FaultProxy::~FaultProxy() {
    stop();
    for (int fd : dataListen_)
        ::close(fd);
    if (controlListen_ >= 0)
        ::close(controlListen_);
    if (stopFd_ >= 0)
        ::close(stopFd_);
}

void FaultProxy::addFault(const Fault& fault) { addFaults({fault}); }

// Can be called before start() or while connections run. done_ grows in step with faults_, so an
// index means the same fault in both.
void FaultProxy::addFaults(const std::vector<Fault>& faults) {
    std::lock_guard lock(mutex_);
    for (const Fault& f : faults) {
        faults_.push_back(f);
        done_.push_back(false);
    }
    // A channel's turn goes on to the new ones when none was left in turn.
    for (Channel c : {Channel::Control, Channel::Data}) {
        // faults_.size() - faults.size() is the size before this call. With 3 old faults used up,
        // next is 3, and adding 2 arms the channel from index 3; with next at 1 an old fault is
        // still in turn, and its skip count and attachment must not be reset.
        const Turn& t = turns_[turnOf(c)];
        if (!t.armed || t.next >= faults_.size() - faults.size())
            armNextLocked(c, false, 0);
    }
}

// Returns false when the passive ports were not obtained, when the proxy already runs, or when the
// port is taken on kHost. The control port equals the server's own, which works because the two
// listen on different addresses.
bool FaultProxy::start(int serverPort) {
    if (!ok() || acceptor_.joinable() || stopFd_ < 0)
        return false;
    controlListen_ = bound(kHost, serverPort, false);
    if (controlListen_ < 0)
        return false;
    serverPort_ = port_ = serverPort;
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
}

// Serves one run: stopped_ is not cleared again, and a second call returns at once.
void FaultProxy::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
    }
    // Nothing reads this counter back, so the descriptor stays readable and one write wakes the
    // acceptor and every worker, including those still connecting to the server.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
    // The acceptor goes first, so that no worker is added after the list is taken. The workers are
    // joined without the mutex, which they still need in gate() and closed() to finish.
    if (acceptor_.joinable())
        acceptor_.join();
    std::vector<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (Worker& w : workers)
        w.thread.join();
}

int FaultProxy::faultsDone() const {
    std::lock_guard lock(mutex_);
    return faultCount_;
}

int FaultProxy::faultsLeft() const {
    std::lock_guard lock(mutex_);
    return int(faults_.size()) - faultCount_;
}

int FaultProxy::connections(Channel channel) const {
    std::lock_guard lock(mutex_);
    return channel == Channel::Control ? controlCount_ : dataCount_;
}

std::vector<std::string> FaultProxy::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::string FaultProxy::logText() const {
    // Works on the copy log() returns, so the mutex is held only while copying and must not be
    // taken here as well.
    std::string text;
    for (const std::string& line : log())
        text += line + "\n";
    return text;
}

// --- The plan ---

// The next fault of the plan in turn on the channel. Those that need a new control connection
// (a refusal, a close during login) stand aside until one comes, so that a healthy session
// never holds up the rest of the plan; a mid-stream control fault takes the live control
// connection (not `exceptLink`, whose own fault has just acted).
void FaultProxy::armNextLocked(Channel channel, bool advance, int exceptLink) {
    // With `advance` the fault at t.next is finished and passed by; without it the search begins
    // at that fault. When the plan has no more for the channel, t.next ends at faults_.size(),
    // which open() reads as nothing in turn.
    Turn& t = turns_[turnOf(channel)];
    if (advance)
        ++t.next;
    t.armed = true;
    t.skipLeft = 0;
    t.attached = false;
    for (; t.next < faults_.size(); ++t.next) {
        const Fault& f = faults_[t.next];
        // A fault with a connection number of its own is outside the turns: open() matches it by
        // number.
        if (f.channel != channel || done_[t.next] || f.connection >= 0)
            continue;
        const bool needsNew = f.kind == Kind::Refuse || f.kind == Kind::CloseInLogin;
        if (channel == Channel::Control && needsNew)
            continue; // taken by open() from the standing ones, in order
        // Data faults wait for connections still to come, and open() counts the skipped ones down.
        if (channel == Channel::Data) {
            t.skipLeft = f.skip;
            return;
        }
        // The current byte count becomes the base, so a fault of 50 bytes on a connection that has
        // passed 800 acts at 850. With no suitable connection live the fault stays unattached, and
        // open() gives it to the next one.
        for (auto& [id, link] : live_) {
            if (id != exceptLink && link->channel == Channel::Control && link->fault < 0) {
                attachLocked(*link, t.next, link->bytes);
                break;
            }
        }
        return;
    }
}

void FaultProxy::attachLocked(Link& link, std::size_t fault, uint64_t base) {
    link.fault = long(fault);
    link.base = base;
    link.standing = false;
    // Marks the turn as taken only for the fault that is in turn, so no second connection gets it.
    // A fault attached by number or from the standing ones leaves the turn open for another
    // connection.
    Turn& t = turns_[turnOf(faults_[fault].channel)];
    if (fault == t.next)
        t.attached = true;
}

void FaultProxy::noteLocked(const Link& link, const Fault& fault) {
    ++faultCount_;
    log_.push_back(std::string(channelName(link.channel)) + " #" + std::to_string(link.index) +
                   ": " + fault.text());
}

// Joining with the mutex held cannot deadlock, because a worker sets its flag after its last use
// of the mutex. Without this, finished threads would pile up until stop().
void FaultProxy::reapLocked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

// Registers the connection and chooses at most one fault for it. A refusal is completed here: it
// is marked done and logged, and the link is not put into live_, so the caller must not call
// closed() for it.
std::shared_ptr<FaultProxy::Link> FaultProxy::open(Channel channel, Fault& refused, bool& refuse) {
    std::lock_guard lock(mutex_);
    auto link = std::make_shared<Link>();
    link->id = ++linkIds_;
    link->channel = channel;
    link->index = channel == Channel::Control ? controlCount_++ : dataCount_++;
    // A fault for this very connection first, then one standing for a new control connection,
    // then the plan's fault in turn.
    for (std::size_t i = 0; i < faults_.size() && link->fault < 0; ++i)
        if (!done_[i] && faults_[i].channel == channel && faults_[i].connection == link->index)
            attachLocked(*link, i, 0);
    if (link->fault < 0 && channel == Channel::Control) {
        // Standing faults are those the turn has already passed by, hence the bound at next. One
        // that a live link carries is left alone; once that link is gone from live_ it can be
        // chosen again, so closed() needs no special step for it.
        for (std::size_t i = 0; i < faults_.size() && i < turns_[turnOf(channel)].next; ++i) {
            const Fault& f = faults_[i];
            if (!done_[i] && f.connection < 0 && f.channel == Channel::Control &&
                (f.kind == Kind::Refuse || f.kind == Kind::CloseInLogin)) {
                bool taken = false;
                for (auto& [id, other] : live_)
                    taken = taken || other->fault == long(i);
                if (!taken) {
                    attachLocked(*link, i, 0);
                    // Set after attaching, because attachLocked() clears it.
                    link->standing = true;
                    break;
                }
            }
        }
    }
    Turn& turn = turns_[turnOf(channel)];
    // With a skip of 2, the first two connections that carry no other fault lower the count and
    // pass untouched, and the third gets the fault.
    if (link->fault < 0 && turn.next < faults_.size() && !turn.attached) {
        if (turn.skipLeft > 0)
            --turn.skipLeft;
        else
            attachLocked(*link, turn.next, 0);
    }
    refuse = link->fault >= 0 && faults_[std::size_t(link->fault)].kind == Kind::Refuse;
    if (refuse) {
        const auto i = std::size_t(link->fault);
        refused = faults_[i];
        done_[i] = true;
        noteLocked(*link, refused);
        // Only a fault in turn moves the turn on; one matched by number or taken from the standing
        // ones does not.
        if (i == turn.next)
            armNextLocked(channel, true, 0);
        return link;
    }
    live_[link->id] = link;
    return link;
}

// Called for each chunk of n bytes before it is forwarded. It says how many bytes to keep and,
// when the fault acts, after how many of them.
FaultProxy::Decision FaultProxy::gate(Link& link, bool fromClient, std::size_t n) {
    std::lock_guard lock(mutex_);
    Decision d;
    d.pass = n;
    if (link.fault >= 0) {
        const auto i = std::size_t(link.fault);
        const Fault& f = faults_[i];
        bool act = false;
        if (f.kind == Kind::CloseInLogin) {
            // The server's greeting has passed and the client now answers: that answer is dropped
            // whole, so the server never sees it.
            if (fromClient && link.serverSpoke) {
                act = true;
                d.pass = 0;
            }
        } else if (link.bytes + n >= link.base + f.afterBytes) {
            // Bytes of both directions count together. With 90 passed, a base of 0 and afterBytes
            // 100, a chunk of 30 gives actAt 10: a cut keeps 10 bytes and drops 20, while a stall
            // keeps all 30 but pauses after the tenth. The difference cannot go negative, since
            // the fault acts on the first chunk that reaches its mark.
            act = true;
            d.actAt = std::size_t(link.base + f.afterBytes - link.bytes);
            // A stall holds the rest of the chunk back; a cut or reset drops it.
            if (f.kind != Kind::Stall)
                d.pass = d.actAt;
        }
        if (act) {
            d.act = true;
            d.fault = f;
            // The fault is marked done and taken off the link before the next one is armed, as the
            // search skips done faults and links that already carry one.
            done_[i] = true;
            link.fault = -1;
            noteLocked(link, f);
            if (i == turns_[turnOf(link.channel)].next)
                armNextLocked(link.channel, true, link.id);
        }
    }
    // Counts what is forwarded, not what was received, so dropped bytes do not bring a later fault
    // nearer.
    link.bytes += d.pass;
    if (!fromClient && d.pass > 0)
        link.serverSpoke = true;
    return d;
}

// A connection ended with its fault not done: the fault waits for the next one.
void FaultProxy::closed(Link& link) {
    // Freeing the turn lets open() attach the same fault again. It then counts its bytes from the
    // start of the new connection, and its skipped connections are not counted a second time.
    std::lock_guard lock(mutex_);
    live_.erase(link.id);
    Turn& turn = turns_[turnOf(link.channel)];
    if (link.fault >= 0 && std::size_t(link.fault) == turn.next)
        turn.attached = false;
    link.fault = -1;
}

// --- The relay ---

void FaultProxy::acceptLoop() {
    // The positions carry meaning: 0 is the stop event, 1 the control listener, and from 2 on the
    // passive ports in order, so position 4 is firstPassive_ + 2.
    std::vector<pollfd> p;
    p.push_back({stopFd_, POLLIN, 0});
    p.push_back({controlListen_, POLLIN, 0});
    for (int fd : dataListen_)
        p.push_back({fd, POLLIN, 0});
    for (;;) {
        for (auto& e : p)
            e.revents = 0;
        if (::poll(p.data(), nfds_t(p.size()), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[0].revents)
            return;
        for (std::size_t i = 1; i < p.size(); ++i) {
            if (!p[i].revents)
                continue;
            int client = ::accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0)
                continue;
            const Channel channel = i == 1 ? Channel::Control : Channel::Data;
            const int port = i == 1 ? serverPort_ : firstPassive_ + int(i) - 2;
            auto done = std::make_shared<std::atomic<bool>>(false);
            // Held until the worker is stored; the new thread waits for the same mutex in open(),
            // so it starts its work only after it is in the list.
            std::lock_guard lock(mutex_);
            reapLocked();
            workers_.push_back(
                {std::thread([this, client, channel, port, done] { serve(client, channel, port, done); }),
                 done});
        }
    }
}

// Runs one connection from accept to close on its own thread and owns both sockets. Each way out
// sets `finished` last.
void FaultProxy::serve(int client, Channel channel, int port,
                       std::shared_ptr<std::atomic<bool>> finished) {
    Fault refused;
    bool refuse = false;
    std::shared_ptr<Link> link = open(channel, refused, refuse);
    if (refuse) {
        resetClose(client);
        finished->store(true);
        return;
    }
    // The connection already has its number and its fault by now. If the server cannot be reached,
    // the client gets a reset and closed() hands the fault back.
    int server = connectServer(port, stopFd_);
    if (server < 0) {
        resetClose(client);
        closed(*link);
        finished->store(true);
        return;
    }
    nonBlocking(client);

    // Direction 0 runs from the client to the server, 1 back; side 0 is the client's socket.
    struct Dir {
        // The bytes from off to len are still to be sent. A direction is read again only when its
        // buffer is empty, so a slow receiver slows the sender down and memory stays bounded. The
        // two buffers of 64 KiB live on the heap to spare the thread's stack.
        int from, to;
        char buf[65536];
        std::size_t len = 0, off = 0;
        bool eof = false;
    };
    auto dirs = std::make_unique<Dir[]>(2);
    dirs[0].from = client;
    dirs[0].to = server;
    dirs[1].from = server;
    dirs[1].to = client;
    auto sideOf = [&](int fd) { return fd == client ? 0 : 1; };

    // Normal forwards bytes. Stalled forwards nothing and returns to Normal when it ends. Draining
    // reads and discards, and leads only to the close.
    enum class Mode { Normal, Stalled, Draining } mode = Mode::Normal;
    bool pending = false; // a fault acts once its direction's buffer went out
    int pendingDir = 0;
    std::size_t actAt = 0; // of that direction's buffer
    Fault act;
    bool stallForever = false;
    Clock::time_point until{};
    bool quiet[2] = {false, false}; // while stalled: a side already seen closing
    bool abortive = false;

    for (;;) {
        // Both tests are needed: a buffer sent completely has off set back to 0, so an actAt equal
        // to the chunk's length shows up only as len 0. The first test also covers a chunk dropped
        // whole.
        if (mode == Mode::Normal && pending &&
            (dirs[pendingDir].len == 0 || dirs[pendingDir].off >= actAt)) {
            pending = false;
            if (act.kind == Kind::Reset) {
                abortive = true;
                break;
            }
            if (act.kind == Kind::Stall) {
                mode = Mode::Stalled;
                stallForever = act.stallMs <= 0;
                until = Clock::now() + std::chrono::milliseconds(act.stallMs);
                // A side that already ended its sending would be reported closing at once.
                quiet[0] = dirs[0].eof;
                quiet[1] = dirs[1].eof;
                if (stallForever && dirs[0].eof)
                    mode = Mode::Normal; // the client has nothing more to give up on
            } else { // a cut, or a close during login: FIN both ways, the rest dropped
                ::shutdown(client, SHUT_WR);
                ::shutdown(server, SHUT_WR);
                // Reading on after the FINs matters, because closing a socket with unread input
                // can send a reset, which would turn the cut into another kind of fault.
                dirs[0].len = dirs[1].len = 0;
                mode = Mode::Draining;
                until = Clock::now() + kDrainLimit;
            }
        }
        // One ended direction is not enough: the other may still carry data, and in normal
        // relaying its buffer must go out first.
        if (dirs[0].eof && dirs[1].eof && (mode == Mode::Draining || (dirs[0].len == 0 && dirs[1].len == 0)))
            break;

        pollfd p[3] = {{client, 0, 0}, {server, 0, 0}, {stopFd_, POLLIN, 0}};
        int timeout = -1;
        if (mode == Mode::Normal) {
            for (int d = 0; d < 2; ++d) {
                // The direction with a pending fault is not read, so nothing overwrites its chunk
                // before the fault acts; the other direction goes on as usual.
                if (!dirs[d].eof && dirs[d].len == 0 && !(pending && pendingDir == d))
                    p[sideOf(dirs[d].from)].events |= POLLIN;
                if (dirs[d].len > dirs[d].off)
                    p[sideOf(dirs[d].to)].events |= POLLOUT;
            }
        } else if (mode == Mode::Stalled) {
            // Data is not asked for, so it waits in the kernel's buffers and the senders feel the
            // stall. A side already seen closing is taken out, as it would wake the poll again and
            // again.
            for (int s = 0; s < 2; ++s) {
                if (quiet[s])
                    p[s].fd = -1;
                else
                    p[s].events = POLLRDHUP;
            }
            // Computed from the deadline on each pass, so a wake-up in between, such as the server
            // closing, does not lengthen the stall.
            if (!stallForever)
                timeout = int(std::max<long long>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())
                           .count()));
        } else {
            for (int d = 0; d < 2; ++d)
                if (!dirs[d].eof)
                    p[sideOf(dirs[d].from)].events |= POLLIN;
            timeout = int(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())
                       .count()));
        }
        for (int s = 0; s < 2; ++s)
            if (p[s].fd >= 0 && p[s].events == 0)
                p[s].fd = -1; // nothing wanted: HUP/ERR would only spin
        int r = ::poll(p, 3, timeout);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            abortive = true;
            break;
        }
        // On stop both ends are reset, whatever is still in the buffers.
        if (p[2].revents) {
            abortive = true;
            break;
        }
        if (mode == Mode::Stalled) {
            bool clientGone = false;
            for (int s = 0; s < 2; ++s) {
                if (p[s].fd >= 0 && p[s].revents) {
                    quiet[s] = true;
                    clientGone = clientGone || s == 0;
                }
            }
            // The client gave up, or the time is over: all moves again, its end included.
            if (clientGone || (!stallForever && Clock::now() >= until))
                mode = Mode::Normal;
            continue;
        }
        if (mode == Mode::Draining) {
            if (r == 0)
                break; // its ends never closed: given up
            for (int d = 0; d < 2; ++d) {
                const int s = sideOf(dirs[d].from);
                if (dirs[d].eof || !p[s].revents)
                    continue;
                // The bytes land in the buffer but len stays 0, so they are neither forwarded nor
                // counted by gate().
                ssize_t n = ::recv(dirs[d].from, dirs[d].buf, sizeof dirs[d].buf, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    dirs[d].eof = true;
            }
            continue;
        }
        bool failed = false;
        for (int d = 0; d < 2 && !failed; ++d) {
            Dir& dir = dirs[d];
            const int to = sideOf(dir.to), from = sideOf(dir.from);
            // Sending stops exactly at the fault's mark: with a chunk of 30 and actAt 10, ten
            // bytes go out, and after a stall the other twenty follow from off.
            const std::size_t end = pending && pendingDir == d ? std::min(actAt, dir.len) : dir.len;
            // Errors and hang-ups also lead to the send, whose result then tells what happened.
            // MSG_NOSIGNAL turns a vanished peer into an error code instead of a SIGPIPE that
            // would end the process.
            if (end > dir.off && (p[to].revents & (POLLOUT | POLLERR | POLLHUP))) {
                ssize_t w = ::send(dir.to, dir.buf + dir.off, end - dir.off, MSG_NOSIGNAL);
                if (w < 0 && errno != EAGAIN && errno != EINTR) {
                    failed = true;
                    break;
                }
                if (w > 0)
                    dir.off += std::size_t(w);
                if (dir.off == dir.len) {
                    dir.len = dir.off = 0;
                    if (dir.eof)
                        ::shutdown(dir.to, SHUT_WR);
                }
            }
            if (dir.len == 0 && !dir.eof && !(pending && pendingDir == d) &&
                (p[from].revents & (POLLIN | POLLERR | POLLHUP))) {
                ssize_t n = ::recv(dir.from, dir.buf, sizeof dir.buf, 0);
                if (n > 0) {
                    Decision decision = gate(*link, d == 0, std::size_t(n));
                    dir.len = decision.pass;
                    dir.off = 0;
                    if (decision.act) {
                        pending = true;
                        pendingDir = d;
                        actAt = decision.actAt;
                        act = decision.fault;
                    }
                } else if (n == 0) {
                    // Only this direction ends. Passing the FIN on while the other stays open lets
                    // the receiver still answer, as after a half-close between the two ends
                    // directly.
                    dir.eof = true;
                    ::shutdown(dir.to, SHUT_WR);
                } else if (errno != EAGAIN && errno != EINTR) {
                    failed = true; // a reset from one end goes on to the other
                }
            }
        }
        if (failed) {
            abortive = true;
            break;
        }
    }
    if (abortive) {
        resetClose(client);
        resetClose(server);
    } else {
        ::close(client);
        ::close(server);
    }
    // This order is needed: closed() takes the mutex, and reapLocked() joins flagged workers while
    // holding it, so a flag set earlier could leave both waiting for each other.
    closed(*link);
    finished->store(true);
}

} // namespace tw::test
