// SFTP against the private sshd that scripts/bench starts: one large file both ways with our
// client (SshConnection + SftpSession, 32 KiB calls to and from a real local file, as the engine
// moves it), OpenSSH's sftp (its defaults: 64 requests of 32 KiB) and curl's sftp://, in the
// same rounds, on loopback and through a relay of our own that holds every chunk for 10 ms each
// way (a 20 ms round trip); and a 10,000-entry listing against sftp's "ls -l".
//
// Every client logs in with the bench's key and checks the host key against the bench's
// known_hosts in the temporary HOME that scripts/bench gives this process.
#include "bench_util.h"
#include "sftp/sftp_session.h"
#include "sftp/ssh_connection.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Times complete client runs, from connect and login to exit or close, and turns them into rates,
// ratios and CPU cost. main prepares the files, forks the relay, adds the relay's port to
// known_hosts and learns which cipher our login negotiates, before any timed round starts. Each
// round then calls ourTransfer, openssh and curl directly or through the relay, checks and deletes
// the copy each one left, and appends wall and CPU seconds to a series. The printed figures are
// medians of those series. Peers are child processes, so their cost is read from the usage of
// waited-for children, ours from this process.
extern char** environ;

using namespace tw;
using namespace tw::bench;

namespace {

constexpr size_t kChunk = 32768;
constexpr auto kDelay = std::chrono::milliseconds(10); // each way

// ---- The delaying relay, in a child process of its own (its CPU and memory are not ours) ----

// One direction: a reader takes what arrives and stamps it, a writer sends each piece once it
// is 10 ms old. What waits is bounded, so a stalled side stalls the other as a link would.
struct Direction {
    // Reads from one socket and writes to the other, with readLoop and writeLoop on separate
    // threads sharing the queue. The mutex guards queue, bytes and ended; the blocking read, the
    // sleep and the write run without it, so neither loop holds up the other while it waits on a
    // socket.
    Direction(int f, int t) : from(f), to(t) {}
    int from, to;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> queue;
    // Bytes accepted but not yet fully written, including the piece the writer has already taken
    // off the queue. readLoop adds, writeLoop subtracts.
    size_t bytes = 0;
    bool ended = false;
    // 64 MiB held for 10 ms bounds a direction at roughly 6,400 MiB/s, so the cap matters mainly
    // when the receiving side stops reading.
    static constexpr size_t kCap = 64u << 20;

    void readLoop() {
        std::string buf(256 * 1024, '\0');
        for (;;) {
            ssize_t n = ::read(from, buf.data(), buf.size());
            if (n < 0 && errno == EINTR)
                continue;
            std::unique_lock lock(m);
            // End of stream and a read error are treated alike: no more data will come, but what
            // is queued is still delivered, because writeLoop looks at ended only once the queue
            // is empty.
            if (n <= 0) {
                ended = true;
                cv.notify_all();
                return;
            }
            // The test comes before the piece is added, so bytes may pass the cap by up to one
            // read (256 KiB). While this waits nothing is read from the socket, and TCP then slows
            // the sender.
            cv.wait(lock, [&] { return bytes < kCap; });
            // The due time is an absolute point, so the delay is latency and not a rate limit:
            // pieces queued at 0 ms and 1 ms are due at 10 ms and 11 ms, not at 10 ms and 20 ms.
            queue.emplace_back(std::chrono::steady_clock::now() + kDelay, buf.substr(0, size_t(n)));
            bytes += size_t(n);
            cv.notify_all();
        }
    }
    void writeLoop() {
        for (;;) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return !queue.empty() || ended; });
            // After the wait, an empty queue means ended is set. Passing the end on as a
            // half-close lets the opposite direction keep flowing until it finishes by itself.
            if (queue.empty()) {
                ::shutdown(to, SHUT_WR);
                return;
            }
            auto due = queue.front().first;
            std::string piece = std::move(queue.front().second);
            queue.pop_front();
            // Sleeping with the lock held would keep readLoop from queueing and stamping later
            // pieces, and their delays would add up.
            lock.unlock();
            std::this_thread::sleep_until(due);
            for (size_t off = 0; off < piece.size();) {
                ssize_t w = ::write(to, piece.data() + off, piece.size() - off);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    ::shutdown(from, SHUT_RD); // the far side is gone: end the reader too
                    // Clearing the queue and zeroing bytes wakes a reader stuck at the cap. It may
                    // still queue one piece, which nobody sends, and then its next read sees the
                    // end that SHUT_RD causes, so both threads finish and can be joined.
                    lock.lock();
                    ended = true;
                    queue.clear();
                    bytes = 0;
                    cv.notify_all();
                    return;
                }
                off += size_t(w);
            }
            lock.lock();
            // Subtracted after the write has completed, so data stuck in a slow write still counts
            // against the cap.
            bytes -= piece.size();
            cv.notify_all();
        }
    }
};

// Binds with port 0, so the kernel picks a free port, and getsockname puts the chosen one into
// port. The caller owns the returned descriptor.
int listenLoopback(uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        fail("relay: cannot listen on loopback");
    port = ntohs(a.sin_port);
    return fd;
}

// Accepts for as long as the process lives and pairs each client with a fresh connection to target
// on loopback. A failed connect drops that client and the loop goes on.
[[noreturn]] void relayMain(int listenFd, uint16_t target) {
    for (;;) {
        int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(target);
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            if (server >= 0)
                ::close(server);
            continue;
        }
        // Without TCP_NODELAY, Nagle's algorithm could hold back small packets until earlier ones
        // are acknowledged, adding waits on top of the 10 ms.
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // One detached thread per connection leaves the accept loop free for the next one. The two
        // Direction objects live on its stack and the four loops refer to them, so all four are
        // joined before the sockets are closed and the objects go away.
        std::thread([client, server] {
            Direction up{client, server}, down{server, client};
            std::thread t[4] = {std::thread([&] { up.readLoop(); }),
                                std::thread([&] { up.writeLoop(); }),
                                std::thread([&] { down.readLoop(); }),
                                std::thread([&] { down.writeLoop(); })};
            for (auto& x : t)
                x.join();
            ::close(client);
            ::close(server);
        }).detach();
    }
}

// Owns the relay's child process. The socket is listening before the fork, so the parent knows the
// port at once and a client that connects before the child reaches accept waits in the backlog.
struct Relay {
    pid_t pid = -1;
    uint16_t port = 0;
    Relay(uint16_t target) {
        int fd = listenLoopback(port);
        pid = ::fork();
        if (pid < 0)
            fail("relay: fork failed");
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM); // gone with the benchmark, however it ends
            ::signal(SIGPIPE, SIG_IGN); // a client that closes mid-stream ends its pair only
            // Does not return, so the child never leaves this constructor and never runs the
            // destructor or the rest of main.
            relayMain(fd, target);
        }
        ::close(fd);
    }
    // The child is reaped here, after the last measurement. RUSAGE_CHILDREN counts a child once it
    // has been waited for, so the relay's CPU does not enter the peers' figures.
    ~Relay() {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

// ---- Running the peers ----

double cpuSeconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    // User and system time are added together: 1 s 250,000 µs and 0 s 500,000 µs give 1.75. The
    // value is a running total, so callers subtract two readings.
    auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

struct Cost {
    double wall = 0, cpu = 0;
};

// Runs argv with stdout and stderr into `log` (stdout holds figures only); fails hard unless it
// exits with status 0. CPU is the child's with its waited-for children (sftp waits for its ssh).
Cost runPeer(const std::vector<std::string>& argv, const std::string& log) {
    // These pointers refer to the strings in argv, which outlive the spawn. The closing null is
    // what marks the end of the list for posix_spawnp.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order they are added: descriptor 1 must be open on the log before 2
    // is duplicated from it. O_TRUNC means each run replaces the previous log, so a caller that
    // wants something from it must read it before the next run with the same name.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Children's usage grows when a child is waited for, so the difference taken around the
    // waitpid below is this child's alone, as long as no other child is reaped in between.
    const double cpu = cpuSeconds(RUSAGE_CHILDREN);
    const double start = nowSeconds();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        fail("cannot start " + argv[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Cost c{nowSeconds() - start, cpuSeconds(RUSAGE_CHILDREN) - cpu};
    // A child ended by a signal fails the run too, not just one with a non-zero status. The start
    // of its log goes into the message.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fail(argv[0] + " failed: " + text.substr(0, 2000));
    }
    return c;
}

// An empty value counts as unset, so callers get a non-empty string.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v)
        fail(std::string(name) + " is not set (run the benchmarks through scripts/bench)");
    return v;
}

struct Setup {
    uint16_t port = 0;   // sshd's
    std::string home;    // the clients' HOME
    std::string key;     // $HOME/.ssh/id_ed25519
    std::string work;
    // The values here are placeholders until main overwrites them with what our own login
    // negotiated; matched runs must come after that.
    std::string cipher = "aes128-ctr", mac = "hmac-sha2-256"; // both clients, made to match
};

// OpenSSH's sftp in batch mode, as a user runs it: key login, the bench's known_hosts only,
// no configuration or agent of the machine's. `matched` takes our cipher and MAC.
Cost openssh(const Setup& s, uint16_t port, const std::string& batch, bool matched,
             bool verbose = false) {
    const std::string batchFile = s.work + "/sftp.batch";
    {
        // The inner scope closes, and so flushes, the stream before sftp opens the file. The batch
        // file and the log are shared by these calls, so they must not overlap.
        std::ofstream out(batchFile);
        out << batch << "\n";
    }
    std::vector<std::string> argv = {"sftp", "-q", "-F", "none", "-b", batchFile, "-P",
                                     std::to_string(port), "-i", s.key,
                                     "-o", "UserKnownHostsFile=" + s.home + "/.ssh/known_hosts",
                                     "-o", "GlobalKnownHostsFile=/dev/null",
                                     "-o", "StrictHostKeyChecking=yes", "-o", "IdentitiesOnly=yes",
                                     "-o", "IdentityAgent=none"};
    if (matched) {
        argv.insert(argv.end(), {"-o", "Ciphers=" + s.cipher, "-o", "MACs=" + s.mac});
    }
    // Options have to come before the destination, so the host is appended last.
    if (verbose)
        argv.push_back("-v");
    argv.push_back("root@127.0.0.1");
    // Called ahead of runPeer, so its time stays outside the measured span.
    settle();
    return runPeer(argv, s.work + "/sftp.log");
}

Cost curl(const Setup& s, uint16_t port, bool download, const std::string& remote,
          const std::string& local) {
    // remote is appended straight after the port, so it must be an absolute path starting with a
    // slash.
    const std::string url = "sftp://127.0.0.1:" + std::to_string(port) + remote;
    // curl honours -q, which skips the user's curlrc, when it is the first argument. "root:" gives
    // the user with an empty password, leaving the key to do the login.
    std::vector<std::string> argv = {"curl", "-q", "-s", "-S", "-u", "root:", "--key", s.key,
                                     "--pubkey", s.key + ".pub"};
    if (download)
        argv.insert(argv.end(), {"-o", local, url});
    else
        argv.insert(argv.end(), {"-T", local, url});
    settle();
    return runPeer(argv, s.work + "/curl.log");
}

// The cipher and MAC sftp settled on, from its -v lines ("kex: server->client cipher: ...").
std::string negotiated(const std::string& log) {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        // The marker is 28 characters long, and the remainder of the first matching line is
        // returned, MAC included: "... cipher: aes128-ctr MAC: hmac-sha2-256 ..." gives
        // "aes128-ctr MAC: hmac-sha2-256 ...". Callers therefore compare the beginning, not the
        // whole.
        auto at = line.find("kex: server->client cipher: ");
        if (at != std::string::npos)
            return line.substr(at + 28);
    }
    return "unknown";
}

// ---- Ours ----

struct Ours {
    double wall = 0, cpu = 0;
    long rssDeltaKiB = 0;
    std::string cipher, mac;
};

// Hands back the connection through ssh as well, because callers read the negotiated cipher from
// it. They close the session first and the connection after it, since the session runs on the
// connection's channel.
std::shared_ptr<sftp::SftpSession> login(const Setup& s, uint16_t port,
                                         std::shared_ptr<sftp::SshConnection>& ssh) {
    sftp::SshOptions o;
    o.sshFolder = s.home + "/.ssh";
    o.connectTimeoutMs = o.replyTimeoutMs = 30000;
    ssh = std::make_shared<sftp::SshConnection>(o); // no askHostKey: an unknown key is refused
    auto err = ssh->connect("127.0.0.1", port, "root", "");
    if (err)
        fail("ssh connect: error " + std::to_string(net::codeNumber(err.code)) + " " + err.detail);
    std::shared_ptr<sftp::SftpSession> session;
    sftp::SftpOptions so;
    // The three variables tune a run without a rebuild, and an unset one leaves the SftpOptions
    // default. The sizes are given in KiB: 256 becomes 262,144 bytes.
    if (const char* x = std::getenv("TW_BENCH_SFTP_INFLIGHT_KIB"))
        so.maxInFlight = std::size_t(std::atol(x)) * 1024;
    if (const char* x = std::getenv("TW_BENCH_SFTP_REQUESTS"))
        so.maxRequests = std::atoi(x);
    if (const char* x = std::getenv("TW_BENCH_SFTP_CHUNK_KIB"))
        so.largestChunk = uint32_t(std::atol(x)) * 1024;
    err = sftp::SftpSession::start(ssh->channel(), so, session);
    if (err)
        fail("sftp start: error " + std::to_string(net::codeNumber(err.code)) + " " + err.detail);
    return session;
}

// Connect, log in, transfer, end: all of what a user waits for, as for the peers.
Ours ourTransfer(const Setup& s, uint16_t port, bool download, const std::string& remote,
                 const std::string& local) {
    settle();
    Ours r;
    const double cpu = cpuSeconds(RUSAGE_SELF);
    const double start = nowSeconds();
    std::shared_ptr<sftp::SshConnection> ssh;
    auto session = login(s, port, ssh);
    // Taken after login, so memory used for connecting and authenticating is part of the baseline.
    // The peak is reset right after it, and the difference shows what the transfer itself adds.
    const long idle = currentRssKiB();
    resetPeakRss();
    std::shared_ptr<net::RemoteFile> file;
    auto err = session->openFile(remote, download ? net::Access::Read : net::Access::Write,
                                 net::TransferType::Binary, file);
    if (err)
        fail("open " + remote + ": " + session->lastResponseInfo());
    int fd = download ? ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                      : ::open(local.c_str(), O_RDONLY);
    if (fd < 0)
        fail("cannot open " + local);
    std::vector<char> buffer(kChunk);
    for (;;) {
        if (download) {
            size_t got = 0;
            if (file->read(buffer.data(), kChunk, got))
                fail("read: " + session->lastResponseInfo());
            // A successful read of zero bytes is the end of the remote file.
            if (got == 0)
                break;
            // write may accept less than asked, so the rest is sent again from off.
            for (size_t off = 0; off < got;) {
                ssize_t w = ::write(fd, buffer.data() + off, got - off);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    fail("local write failed");
                off += size_t(w);
            }
        } else {
            ssize_t n = ::read(fd, buffer.data(), kChunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail("local read failed");
            if (n == 0)
                break;
            for (size_t off = 0; off < size_t(n);) {
                size_t written = 0;
                // written may be smaller than the request; the loop moves on by that amount until
                // the local block has been handed over.
                if (file->write(buffer.data() + off, size_t(n) - off, written))
                    fail("write: " + session->lastResponseInfo());
                off += written;
            }
        }
    }
    // Asked for uploads once the whole local file has been passed on, and inside the timed span,
    // so an error it returns fails the run instead of leaving a figure behind.
    if (!download && file->finish())
        fail("finish: " + session->lastResponseInfo());
    // A local write error can surface as late as close, hence the check.
    if (::close(fd) != 0)
        fail("local close failed");
    file->close();
    r.rssDeltaKiB = peakRssKiB() - idle;
    // Copied out while the connection is still open; the timing below also covers both closes.
    r.cipher = ssh->security().cipher;
    r.mac = ssh->security().mac;
    session->close();
    ssh->close();
    r.wall = nowSeconds() - start;
    r.cpu = cpuSeconds(RUSAGE_SELF) - cpu;
    return r;
}

double ourListing(const Setup& s, const std::string& dir, size_t expected) {
    settle();
    const double start = nowSeconds();
    std::shared_ptr<sftp::SshConnection> ssh;
    auto session = login(s, s.port, ssh);
    if (session->setCurrentDirectory(dir))
        fail("cd " + dir + ": " + session->lastResponseInfo());
    size_t files = 0;
    // The count adds up across calls, so it holds whether the entries arrive in one batch or many.
    // Folders are not counted.
    auto err = session->list([&](std::vector<net::RemoteEntry>& entries) {
        for (const auto& e : entries)
            files += e.folder() ? 0 : 1;
    });
    if (err)
        fail("list: " + session->lastResponseInfo());
    session->close();
    ssh->close();
    // The clock stops before the count is checked, and a short or overfull listing ends the
    // benchmark rather than giving a time.
    const double took = nowSeconds() - start;
    if (files != expected)
        fail("listed " + std::to_string(files) + " files, expected " + std::to_string(expected));
    return took;
}

// The size is checked on each call; the byte comparison reads both files in full and is done on
// request.
void check(const std::string& what, const std::string& path, const std::string& source,
           uint64_t size, bool fullCompare) {
    if (fileSize(path) != int64_t(size))
        fail(what + ": size " + std::to_string(fileSize(path)) + ", expected " +
             std::to_string(size));
    if (fullCompare && !sameContent(path, source))
        fail(what + ": content differs");
}

// A smaller file for curl through the relay: its libssh2 file calls move one buffer per round
// trip there (about 3 MB/s up), and a whole GiB would take minutes.
std::string smallFile(const Server& server, uint64_t bytes) {
    const std::string path = server.root + "/small.bin";
    // A file that already has the right size is kept, so repeated runs do not write it again.
    if (fileSize(path) != int64_t(bytes) && !makeFile(path, bytes))
        fail("cannot make " + path);
    return path;
}

} // namespace

int main() {
    const Server server = serverFromEnv();
    Setup s;
    s.port = uint16_t(std::atoi(env("TW_BENCH_SSH_PORT").c_str()));
    s.home = env("HOME");
    s.key = s.home + "/.ssh/id_ed25519";
    s.work = server.work + "/sftp";
    ::mkdir(s.work.c_str(), 0755);
    const uint64_t size = sizeFromEnv();
    // One thirty-second of the large file, but at least 16 MiB: 1 GiB gives 32 MiB, while 256 MiB
    // would give 8 and is raised to 16.
    const uint64_t smallSize = std::max<uint64_t>(16u << 20, size / 32);
    const int rounds = roundsFromEnv();
    const double mib = double(size) / (1 << 20), smallMib = double(smallSize) / (1 << 20);
    const std::string source = bigFile(server, size);
    const std::string small = smallFile(server, smallSize);
    const std::string listDir = server.root + "/" + makeManyFiles(server, 10000);

    // The relay first, before any thread of ours; its port joins the bench's known_hosts.
    Relay relay(s.port);
    {
        std::ifstream in(s.home + "/.ssh/host_key.pub");
        // Takes the type and key fields and drops any trailing comment. A non-default port needs
        // its own "[host]:port" entry, without which both kinds of client would refuse the relay's
        // address.
        std::string type, key;
        in >> type >> key;
        std::ofstream out(s.home + "/.ssh/known_hosts", std::ios::app);
        out << "[127.0.0.1]:" << relay.port << " " << type << " " << key << "\n";
    }

    // What each client negotiates: ours (libssh2's defaults), sftp's defaults, and sftp told to
    // use ours, which is what the timed runs compare.
    {
        std::shared_ptr<sftp::SshConnection> ssh;
        auto session = login(s, s.port, ssh);
        // Must precede the matched runs, which pass these two names to sftp.
        s.cipher = ssh->security().cipher;
        s.mac = ssh->security().mac;
        note("ours: " + ssh->security().describe());
        session->close();
        ssh->close();
        // "pwd" is enough to make sftp log in and negotiate without moving a file.
        openssh(s, s.port, "pwd", false, true);
        note("sftp with its defaults: " + negotiated(s.work + "/sftp.log"));
        openssh(s, s.port, "pwd", true, true);
        const std::string matched = negotiated(s.work + "/sftp.log");
        note("sftp in the timed runs: " + matched);
        // The text goes on after the cipher, so it has to begin with our name. "unknown" fails
        // here as well.
        if (matched.find(s.cipher) != 0)
            fail("sftp did not take the cipher " + s.cipher);
    }

    const std::string down = s.work + "/down.bin";
    const std::string upOurs = server.root + "/pub/sftp_up_ours.bin";
    const std::string upPeer = server.root + "/pub/sftp_up_peer.bin";
    // TW_BENCH_SFTP_OURS_ONLY=1: our loopback download and upload only, for a profiler.
    if (const char* only = std::getenv("TW_BENCH_SFTP_OURS_ONLY"); only && *only == '1') {
        // "1" goes straight to sshd, "1s" through the relay. With "1" the second character is the
        // terminating null, so reading it is valid.
        const uint16_t port = only[1] == 's' ? relay.port : s.port;
        Ours d = ourTransfer(s, port, true, source, down);
        removeFile(down);
        note("peak rss delta " + std::to_string(d.rssDeltaKiB) + " KiB");
        Ours u = ourTransfer(s, port, false, upOurs, source);
        removeFile(upOurs);
        printFigure("sftp_download_mib_s", mib / d.wall, 0);
        printFigure("sftp_upload_mib_s", mib / u.wall, 0);
        // CPU seconds scaled to 1 GiB: 2 s for 512 MiB gives 2 * 1024 / 512 = 4.
        printFigure("sftp_cpu_s_per_gib_download_tidewell", d.cpu * 1024 / mib);
        printFigure("sftp_cpu_s_per_gib_upload_tidewell", u.cpu * 1024 / mib);
        return 0;
    }
    // Wall and CPU seconds of one client, one entry per round at the same index. In slow the
    // second index is 0 for ours and 1 for sftp; in slowSmall it is 0 for ours and 1 for curl.
    struct Series {
        std::vector<double> wall, cpu;
        void add(double w, double c) {
            wall.push_back(w);
            cpu.push_back(c);
        }
    };
    // [direction][client]: 0 ours, 1 sftp (our cipher), 2 curl, 3 sftp with its own defaults
    Series loop[2][4], slow[2][2], slowSmall[2][2];
    std::vector<double> listOurs, listPeer;
    long rssDeltaKiB = 0;

    for (int r = 0; r < rounds; ++r) {
        // Our full-size copies are compared byte by byte in the first round; later rounds check
        // the size alone.
        const bool verify = r == 0;
        for (int dir = 0; dir < 2; ++dir) {
            const bool download = dir == 0;
            const std::string remotePeer = download ? source : upPeer;
            const std::string localPeer = download ? down : source;
            const std::string batch = download ? "get " + source + " " + down
                                               : "put " + source + " " + upPeer;
            // Runs after the timing. Deleting the copy matters because the clients share down.bin:
            // a leftover could pass the next client's size check, and each one should start
            // without an existing target.
            auto settleCopy = [&](const std::string& what, bool ours) {
                const std::string copy = download ? down : (ours ? upOurs : upPeer);
                check(what, copy, source, size, ours && verify);
                removeFile(copy);
            };
            // Loopback: the order of the clients rotates per round.
            for (int step = 0; step < 3; ++step) {
                // Round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0, 1, so no
                // client keeps the first place.
                const int client = (step + r) % 3;
                if (client == 0) {
                    Ours o = ourTransfer(s, s.port, download, download ? source : upOurs,
                                         download ? down : source);
                    loop[dir][0].add(o.wall, o.cpu);
                    // The largest growth over the loopback transfers of both directions and all
                    // rounds; the relayed ones do not enter it.
                    rssDeltaKiB = std::max(rssDeltaKiB, o.rssDeltaKiB);
                    settleCopy("our transfer", true);
                } else if (client == 1) {
                    Cost c = openssh(s, s.port, batch, true);
                    loop[dir][1].add(c.wall, c.cpu);
                    settleCopy("sftp", false);
                } else {
                    Cost c = curl(s, s.port, download, remotePeer, localPeer);
                    loop[dir][2].add(c.wall, c.cpu);
                    settleCopy("curl", false);
                }
            }
            Cost d = openssh(s, s.port, batch, false);
            loop[dir][3].add(d.wall, d.cpu);
            settleCopy("sftp (its ciphers)", false);

            // 20 ms: ours and sftp on the whole file, ours and curl on the small one.
            for (int step = 0; step < 2; ++step) {
                // In even rounds step 0 is ours; in odd rounds step 0 is sftp and step 1 ours,
                // since false equals false.
                if ((step == 0) == (r % 2 == 0)) {
                    Ours o = ourTransfer(s, relay.port, download, download ? source : upOurs,
                                         download ? down : source);
                    slow[dir][0].add(o.wall, o.cpu);
                    settleCopy("our transfer at 20 ms", true);
                } else {
                    Cost c = openssh(s, relay.port, batch, true);
                    slow[dir][1].add(c.wall, c.cpu);
                    settleCopy("sftp at 20 ms", false);
                }
            }
            // Both small uploads use the same remote path, so the first copy is checked and
            // removed before curl writes its own.
            const std::string smallCopy = download ? down : upPeer;
            Ours o = ourTransfer(s, relay.port, download, download ? small : upPeer,
                                 download ? down : small);
            slowSmall[dir][0].add(o.wall, o.cpu);
            check("our small transfer at 20 ms", smallCopy, small, smallSize, verify);
            removeFile(smallCopy);
            Cost c = curl(s, relay.port, download, download ? small : upPeer,
                          download ? down : small);
            slowSmall[dir][1].add(c.wall, c.cpu);
            check("curl at 20 ms", smallCopy, small, smallSize, false);
            removeFile(smallCopy);
        }
        for (int step = 0; step < 2; ++step) {
            if ((step == 0) == (r % 2 == 0))
                listOurs.push_back(ourListing(s, listDir, 10000));
            else
                listPeer.push_back(openssh(s, s.port, "ls -l " + listDir, true).wall);
        }
        char line[400];
        // back() is this round's value, because each series gains one entry per round.
        std::snprintf(line, sizeof line,
                      "round %d, MiB/s ours/sftp/curl/sftp-own-cipher: loopback down %.0f/%.0f/"
                      "%.0f/%.0f up %.0f/%.0f/%.0f/%.0f; 20 ms down %.0f/%.0f up %.0f/%.0f; "
                      "listing %.3f/%.3f s",
                      r + 1, mib / loop[0][0].wall.back(), mib / loop[0][1].wall.back(),
                      mib / loop[0][2].wall.back(), mib / loop[0][3].wall.back(),
                      mib / loop[1][0].wall.back(), mib / loop[1][1].wall.back(),
                      mib / loop[1][2].wall.back(), mib / loop[1][3].wall.back(),
                      mib / slow[0][0].wall.back(), mib / slow[0][1].wall.back(),
                      mib / slow[1][0].wall.back(), mib / slow[1][1].wall.back(), listOurs.back(),
                      listPeer.back());
        note(line);
    }

    // Dividing by the median time keeps a single disturbed round from moving the rate. m must be
    // the size that series moved: mib, or smallMib for slowSmall.
    auto rate = [](double m, const Series& x) { return m / median(x.wall); };
    // Valid for full-size series, as it divides by mib.
    auto perGiB = [&](const Series& x) { return median(x.cpu) * 1024 / mib; };
    const char* dirName[2] = {"download", "upload"};
    for (int dir = 0; dir < 2; ++dir) {
        const std::string d = dirName[dir];
        const double ours = rate(mib, loop[dir][0]), peer = rate(mib, loop[dir][1]);
        printFigure("sftp_" + d + "_mib_s", ours, 0);
        printFigure("openssh_" + d + "_mib_s", peer, 0);
        printFigure("curl_sftp_" + d + "_mib_s", rate(mib, loop[dir][2]), 0);
        printFigure("openssh_own_cipher_" + d + "_mib_s", rate(mib, loop[dir][3]), 0);
        // Above 1 means ours is faster, since both sides are rates.
        printFigure("sftp_" + d + "_vs_openssh", ours / peer);
        printFigure("sftp_" + d + "_vs_openssh_own_cipher", ours / rate(mib, loop[dir][3]));
        printFigure("sftp_" + d + "_vs_curl", ours / rate(mib, loop[dir][2]));
        const double ours20 = rate(mib, slow[dir][0]), peer20 = rate(mib, slow[dir][1]);
        printFigure("sftp_" + d + "_mib_s_20ms", ours20, 1);
        printFigure("openssh_" + d + "_mib_s_20ms", peer20, 1);
        printFigure("sftp_" + d + "_vs_openssh_20ms", ours20 / peer20);
        const double oursSmall = rate(smallMib, slowSmall[dir][0]);
        const double curlSmall = rate(smallMib, slowSmall[dir][1]);
        printFigure("curl_sftp_" + d + "_mib_s_20ms", curlSmall, 1);
        printFigure("sftp_" + d + "_vs_curl_20ms", oursSmall / curlSmall);
        printFigure("sftp_cpu_s_per_gib_" + d + "_tidewell", perGiB(loop[dir][0]));
        printFigure("sftp_cpu_s_per_gib_" + d + "_openssh", perGiB(loop[dir][1]));
        printFigure("sftp_cpu_s_per_gib_" + d + "_curl", perGiB(loop[dir][2]));
    }
    // Both directions together, as one figure per client.
    auto both = [&](int client) {
        // The two directions together move twice mib, so the factor is 1024 / 2. With 1,024 MiB, 3
        // s down and 5 s up give 8 * 512 / 1024 = 4 s per GiB.
        return (median(loop[0][client].cpu) + median(loop[1][client].cpu)) * 512 / mib;
    };
    printFigure("sftp_cpu_s_per_gib_tidewell", both(0));
    printFigure("sftp_cpu_s_per_gib_openssh", both(1));
    std::printf("sftp_cipher: %s\nsftp_mac: %s\n", s.cipher.c_str(), s.mac.c_str());
    std::fflush(stdout);
    printFigure("sftp_peak_rss_delta_mib", double(rssDeltaKiB) / 1024, 1);
    printFigure("sftp_list_10k_s", median(listOurs), 3);
    printFigure("openssh_list_10k_s", median(listPeer), 3);
    // A ratio of times, unlike the transfer ratios: below 1 means ours is faster.
    printFigure("sftp_list_10k_vs_openssh", median(listOurs) / median(listPeer));
    return 0;
}
