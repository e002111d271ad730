/*
 * Provides two SFTP peers for tests, each reached through an FdChannel: a real sftp-server process
 * over two pipes, and a scripted fake over a socket pair. FdChannel waits in poll on its
 * non-blocking data descriptor together with an eventfd, so close() can end a wait from another
 * thread. On the fake's side a thread runs the script, which takes requests with next() and
 * answers with packets built by the static helpers.
 */
#include "sftp_pipes.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tw::test {

namespace {

net::InetError err(net::ErrorCode code, const char* what) {
    return net::makeError(code, what);
}

} // namespace

// Takes over both descriptors, which may be the same one, as for a socket. SIGPIPE is ignored for
// the whole process so that writing to a pipe without a reader returns an error instead of killing
// the test.
FdChannel::FdChannel(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {
    std::signal(SIGPIPE, SIG_IGN);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ::fcntl(readFd_, F_SETFL, ::fcntl(readFd_, F_GETFL) | O_NONBLOCK);
    ::fcntl(writeFd_, F_SETFL, ::fcntl(writeFd_, F_GETFL) | O_NONBLOCK);
}

FdChannel::~FdChannel() {
    ::close(readFd_);
    if (writeFd_ != readFd_)
        ::close(writeFd_);
    ::close(wake_);
}

// The eventfd is never read back, so it stays readable: a later readSome, or writeAll with bytes
// to send, ends with Cancelled too.
void FdChannel::close() {
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

net::InetError FdChannel::writeAll(const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        pollfd fds[2] = {{writeFd_, POLLOUT, 0}, {wake_, POLLIN, 0}};
        // The 60 s limit applies to each wait, not to the whole buffer.
        int r = ::poll(fds, 2, 60000);
        if (r < 0 && errno == EINTR)
            continue;
        // Checked before the timeout and the data, so a close wins even when the descriptor is
        // ready.
        if (fds[1].revents)
            return err(net::ErrorCode::Cancelled, "closed");
        if (r == 0)
            return err(net::ErrorCode::Timeout, "write timed out");
        ssize_t w = ::write(writeFd_, p, n);
        if (w < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return err(errno == ECONNRESET ? net::ErrorCode::Reset : net::ErrorCode::Aborted,
                       "the peer closed");
        }
        p += w;
        n -= std::size_t(w);
    }
    return {};
}

// Returns after one successful read, which may give fewer than n bytes. End of stream is an error
// (Aborted), so a success carries at least one byte.
net::InetError FdChannel::readSome(void* data, std::size_t n, std::size_t& got, int timeoutMs) {
    got = 0;
    while (true) {
        pollfd fds[2] = {{readFd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        int r = ::poll(fds, 2, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (fds[1].revents)
            return err(net::ErrorCode::Cancelled, "closed");
        if (r == 0)
            return err(net::ErrorCode::Timeout, "no bytes");
        ssize_t k = ::read(readFd_, data, n);
        if (k < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return err(errno == ECONNRESET ? net::ErrorCode::Reset : net::ErrorCode::Aborted,
                       "the peer closed");
        }
        if (k == 0)
            return err(net::ErrorCode::Aborted, "the peer closed the stream");
        got = std::size_t(k);
        return {};
    }
}

SftpServerProcess::SftpServerProcess(const std::string& folder) {
    int toServer[2], fromServer[2];
    if (::pipe2(toServer, O_CLOEXEC) != 0 || ::pipe2(fromServer, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    // Bigger pipes move more per system call, nearer to what an SSH channel gives.
    ::fcntl(toServer[1], F_SETPIPE_SZ, 1 << 20);
    ::fcntl(fromServer[1], F_SETPIPE_SZ, 1 << 20);
    // The pipes are close-on-exec, but the dup2 copies on 0 and 1 are not, so the child keeps just
    // those ends. Otherwise it would hold a write end of its own stdin and never see it close.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, toServer[0], 0);
    posix_spawn_file_actions_adddup2(&fa, fromServer[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string dir = folder;
    char* argv[] = {const_cast<char*>("sftp-server"), const_cast<char*>("-d"), dir.data(), nullptr};
    int rc = posix_spawn(&pid_, kSftpServerPath, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(toServer[0]);
    ::close(fromServer[1]);
    if (rc != 0) {
        ::close(toServer[1]);
        ::close(fromServer[0]);
        throw std::runtime_error("cannot start sftp-server");
    }
    channel_ = std::make_shared<FdChannel>(fromServer[0], toServer[1]);
}

SftpServerProcess::~SftpServerProcess() {
    channel_.reset(); // its end of the pipes closes, and the server ends
    if (pid_ > 0) {
        // Up to 200 tries 10 ms apart give the server about 2 s to leave by itself; after that
        // SIGKILL ends it.
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            ::usleep(10000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string FakeRequest::str() {
    uint32_t n = u32();
    std::string s = body.substr(at, n);
    at += n;
    return s;
}

// Reads big-endian and moves at on by 4: bytes 00 00 01 02 give 258. With fewer than 4 bytes left
// it returns 0 and at stays.
uint32_t FakeRequest::u32() {
    if (at + 4 > body.size())
        return 0;
    auto* p = reinterpret_cast<const unsigned char*>(body.data() + at);
    at += 4;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint64_t FakeRequest::u64() {
    // The high half is read in its own statement because the operands of | have no fixed order of
    // evaluation.
    uint64_t hi = u32();
    return (hi << 32) | u32();
}

FakeSftpPeer::FakeSftpPeer(Script script) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        throw std::runtime_error("socketpair");
    fd_ = sv[1];
    channel_ = std::make_shared<FdChannel>(sv[0], sv[0]);
    thread_ = std::thread([this, script = std::move(script)] {
        script(*this);
        // Whatever comes after the script is read and dropped until the client goes.
        FakeRequest r;
        while (next(r)) {
        }
    });
}

FakeSftpPeer::~FakeSftpPeer() {
    channel_->close();
    channel_.reset(); // the client's end closes: the script's reads end
    // The join comes before fd_ is closed, because the thread may still be reading from it.
    if (thread_.joinable())
        thread_.join();
    ::close(fd_);
}

// Blocks until one whole packet is there; false means end of stream, a read error or a length
// outside 1 byte to 4 MiB. The length covers the type byte. The id is cut off, so out.body starts
// at the request's own fields.
bool FakeSftpPeer::next(FakeRequest& out) {
    auto readN = [&](char* p, std::size_t n) {
        while (n > 0) {
            ssize_t k = ::read(fd_, p, n);
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0)
                return false;
            p += k;
            n -= std::size_t(k);
        }
        return true;
    };
    char len[4];
    if (!readN(len, 4))
        return false;
    auto* u = reinterpret_cast<unsigned char*>(len);
    uint32_t n = (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
    if (n < 1 || n > (4u << 20))
        return false;
    std::string body(n, '\0');
    if (!readN(body.data(), n))
        return false;
    out = FakeRequest{};
    out.type = uint8_t(body[0]);
    out.body = body.substr(1);
    if (out.type != 1) // INIT has a version where others have an id
        out.id = out.u32();
    out.body = out.body.substr(out.at);
    out.at = 0;
    return true;
}

bool FakeSftpPeer::readable(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

void FakeSftpPeer::send(const std::string& packet) {
    std::size_t at = 0;
    while (at < packet.size()) {
        ssize_t k = ::send(fd_, packet.data() + at, packet.size() - at, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return;
        at += std::size_t(k);
    }
}

// Shuts down without closing, so the number in fd_ stays valid for the script's thread until the
// destructor closes it.
void FakeSftpPeer::closeStream() {
    ::shutdown(fd_, SHUT_RDWR);
}

// INIT is answered with version 3 and each extension at "1"; the next request must be REALPATH
// (16), answered with home as a directory. Another packet in either place gives false and has then
// been consumed.
bool FakeSftpPeer::handshake(const std::vector<std::string>& extensions, const std::string& home) {
    FakeRequest r;
    if (!next(r) || r.type != 1)
        return false;
    std::string body = be32(3);
    for (const auto& e : extensions)
        body += str(e) + str("1");
    send(packet(2, body));
    if (!next(r) || r.type != 16)
        return false;
    send(names(r.id, {FakeName{home, 040755}}));
    return true;
}

std::string FakeSftpPeer::be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string FakeSftpPeer::be64(uint64_t v) {
    return be32(uint32_t(v >> 32)) + be32(uint32_t(v));
}

std::string FakeSftpPeer::str(const std::string& s) {
    return be32(uint32_t(s.size())) + s;
}

// The length counts the type byte but not itself: a 4-byte body gives length 5 and 9 bytes in all.
std::string FakeSftpPeer::packet(uint8_t type, const std::string& body) {
    return be32(uint32_t(body.size() + 1)) + char(type) + body;
}

std::string FakeSftpPeer::status(uint32_t id, uint32_t code, const std::string& message) {
    return packet(101, be32(id) + be32(code) + str(message) + str("en"));
}

std::string FakeSftpPeer::handle(uint32_t id, const std::string& h) {
    return packet(102, be32(id) + str(h));
}

std::string FakeSftpPeer::data(uint32_t id, const std::string& bytes) {
    return packet(103, be32(id) + str(bytes));
}

namespace {
// The flags announce size, permissions and times, and the fields must follow in that order; mtime
// fills both the access and the modification time.
std::string attrBytes(const FakeName& e) {
    return FakeSftpPeer::be32(0x01 | 0x04 | 0x08) + FakeSftpPeer::be64(e.size) +
           FakeSftpPeer::be32(e.permissions) + FakeSftpPeer::be32(e.mtime) +
           FakeSftpPeer::be32(e.mtime);
}
} // namespace

std::string FakeSftpPeer::names(uint32_t id, const std::vector<FakeName>& entries) {
    std::string body = be32(id) + be32(uint32_t(entries.size()));
    for (const auto& e : entries)
        body += str(e.name) + str(e.name) + attrBytes(e);
    return packet(104, body);
}

std::string FakeSftpPeer::attrs(uint32_t id, const FakeName& entry) {
    return packet(105, be32(id) + attrBytes(entry));
}

} // namespace tw::test
