/*
 * Plays an FTP server from a script: the builder methods append steps to steps_, and start()
 * launches a thread that accepts a client and runs them in order. A step returns true to go on and
 * false to end the conversation. The steps share the control and data sockets, their optional TLS
 * sessions and the control bytes not yet split into lines. Commands, received data, the sent count
 * and problems are kept under a mutex for the test to read. The script has to be complete before
 * start(), since run() walks the steps without a lock.
 */
#include "fake_ftp_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tw::test {

namespace {

constexpr int kStepWaitMs = 8000; // no step of a script waits longer than this

// A numeric IPv4 or IPv6 address.
struct Endpoint {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
};

// A colon in the host selects IPv6. inet_pton takes numeric addresses only, so no name is looked
// up.
Endpoint endpoint(const std::string& host, int port) {
    Endpoint e;
    if (host.find(':') != std::string::npos) {
        auto& a = reinterpret_cast<sockaddr_in6&>(e.storage);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(uint16_t(port));
        inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
        e.length = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(e.storage);
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        e.length = sizeof a;
    }
    return e;
}

// Binds to port 0 and reports the kernel's choice through `port`; returns -1 when the address
// cannot be bound.
int listenOn(const std::string& host, int& port) {
    Endpoint e = endpoint(host, 0);
    int fd = ::socket(e.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&e.storage), e.length) != 0 ||
        ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof e.storage;
    getsockname(fd, reinterpret_cast<sockaddr*>(&e.storage), &len);
    port = e.family() == AF_INET6
               ? ntohs(reinterpret_cast<sockaddr_in6&>(e.storage).sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in&>(e.storage).sin_port);
    return fd;
}

// Sets the field to -1, so that a later step or the destructor can close it again without touching
// a number the kernel has since reused.
void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The search resumes after the inserted text, so a replacement that contains `what` is not
// replaced again. `what` must not be empty: it would match without end.
void replaceAll(std::string& s, const std::string& what, const std::string& with) {
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
}

} // namespace

FakeFtpServer::FakeFtpServer(std::string host) : host_(std::move(host)) {
    // OpenSSL writes to its sockets without MSG_NOSIGNAL: a client gone must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    // The counter is written to stop the server and not read back, so it stays readable and ends
    // each later wait too.
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Listening starts here, so a client may connect before start(); it waits in the backlog.
    listenFd_ = listenOn(host_, port_);
}

FakeFtpServer::~FakeFtpServer() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
    // The thread uses the sockets and TLS sessions released below, so it has to end first. It may
    // never have been started, or commands() may have joined it already.
    if (thread_.joinable())
        thread_.join();
    dropData(false);
    if (ctlSsl_)
        SSL_free(ctlSsl_);
    closeFd(control_);
    closeFd(dataListen_);
    closeFd(listenFd_);
    closeFd(stopFd_);
    if (ctx_)
        SSL_CTX_free(ctx_);
    if (otherCtx_)
        SSL_CTX_free(otherCtx_);
    if (certCtx_)
        SSL_CTX_free(certCtx_);
}

// The TLS branch does not poll; its time limit comes from the socket timeouts that accept() sets.
bool FakeFtpServer::writeTo(int fd, ssl_st* ssl, const char* p, std::size_t n) {
    if (!ssl)
        return writeAll(fd, p, n);
    while (n > 0) {
        int w = SSL_write(ssl, p, int(n));
        if (w <= 0)
            return false;
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

// Builds a TLS context on first use and keeps it in one of three members: certCtx_ for a
// certificate named by the caller, ctx_ for resumable sessions, otherCtx_ for the rest. A session
// can be resumed only if control and data connection share a context, which is why ctx_ serves
// both.
ssl_ctx_st* FakeFtpServer::context(bool resumable, const std::string& certificate) {
    const bool own = !certificate.empty();
    // A reference, so the assignments below store into the chosen member. Setting it back to null
    // after a failed load lets the next call try again.
    SSL_CTX*& ctx = own ? certCtx_ : resumable ? ctx_ : otherCtx_;
    if (ctx)
        return ctx;
    const std::string& pem = own ? certificate : certificate_;
    ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx)
        return nullptr;
    if (SSL_CTX_use_certificate_chain_file(ctx, pem.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, pem.c_str(), SSL_FILETYPE_PEM) != 1) {
        problem("cannot load the certificate " + pem);
        SSL_CTX_free(ctx);
        ctx = nullptr;
        return nullptr;
    }
    const char* id = own ? "own" : resumable ? "fake" : "other";
    // OpenSSL ties a session to this id, so one made under "fake" is not accepted under "other" or
    // "own".
    SSL_CTX_set_session_id_context(ctx, reinterpret_cast<const unsigned char*>(id),
                                   unsigned(std::strlen(id)));
    // The session cache and the tickets are separate ways to resume; either one left on could
    // still let a client do so.
    if (!resumable) {
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    }
    return ctx;
}

// Runs the server side of a handshake on a connected socket. The caller owns the session returned;
// null means there was no context or socket, or the handshake failed.
ssl_st* FakeFtpServer::accept(int fd, bool resumable, const std::string& certificate) {
    SSL_CTX* ctx = context(resumable, certificate);
    if (!ctx || fd < 0)
        return nullptr;
    // Blocking calls, but none waits longer than a step may.
    timeval limit{kStepWaitMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        char text[256] = {};
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        // The error queue belongs to the thread and may hold several entries. Emptying it keeps
        // leftovers out of the next report.
        ERR_clear_error();
        problem(std::string("TLS handshake failed: ") + text);
        SSL_free(ssl);
        return nullptr;
    }
    return ssl;
}

// With `notify` a TLS client gets close_notify and can tell a complete transfer from a broken one;
// without it the stream just stops. SSL_shutdown is called once, so the client's own close_notify
// is not awaited.
void FakeFtpServer::dropData(bool notify) {
    if (dataSsl_) {
        if (notify)
            SSL_shutdown(dataSsl_);
        SSL_free(dataSsl_);
        dataSsl_ = nullptr;
    }
    closeFd(data_);
}

// From this step on readLine() decrypts what it reads. It belongs after the step that answers the
// client's AUTH.
FakeFtpServer& FakeFtpServer::startTls() {
    steps_.push_back([this] {
        ctlSsl_ = accept(control_, true);
        return ctlSsl_ != nullptr;
    });
    return *this;
}

// With `resumable`, a full handshake is recorded as a problem but the transfer goes on. Without
// it, the context used cannot resume the control session.
FakeFtpServer& FakeFtpServer::dataTls(bool resumable) {
    steps_.push_back([this, resumable] {
        dataSsl_ = accept(data_, resumable);
        if (dataSsl_ && resumable && !SSL_session_reused(dataSsl_))
            problem("the data connection did not resume the control connection's session");
        return dataSsl_ != nullptr;
    });
    return *this;
}

FakeFtpServer& FakeFtpServer::dataTlsWith(std::string pemFile) {
    steps_.push_back([this, pemFile] {
        dataSsl_ = accept(data_, false, pemFile);
        return dataSsl_ != nullptr;
    });
    return *this;
}

// Ends the data connection without close_notify, as a broken link would. The listener goes too, so
// the client cannot connect to that port again.
FakeFtpServer& FakeFtpServer::cutData() {
    steps_.push_back([this] {
        dropData(false);
        closeFd(dataListen_);
        return true;
    });
    return *this;
}

void FakeFtpServer::problem(std::string what) {
    std::lock_guard lock(mutex_);
    problems_.push_back(std::move(what));
}

// True only when fd has an event and no stop was asked for; the stop wins if both are ready.
// Hang-ups and errors count as events, so the read or write that follows is what reports them.
bool FakeFtpServer::waitFd(int fd, short events, int timeoutMs) {
    pollfd p[2] = {{fd, events, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
        int r = ::poll(p, 2, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0 && !p[1].revents && p[0].revents;
    }
}

// The time limit applies to each wait for room, not to the whole buffer, so a slow but steady
// reader does not run into it.
bool FakeFtpServer::writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        if (!waitFd(fd, POLLOUT, kStepWaitMs))
            return false;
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

// Returns one line without its line ending and records it as a command. Bytes after the newline
// stay in pending_: if "USER a\r\nPASS b\r\n" arrives at once, this call gives "USER a" and the
// next "PASS b" without reading the socket. A last line without a newline is not recorded.
bool FakeFtpServer::readLine(std::string& line) {
    for (;;) {
        std::size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            line = pending_.substr(0, nl);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            pending_.erase(0, nl + 1);
            std::lock_guard lock(mutex_);
            commands_.push_back(line);
            return true;
        }
        // OpenSSL may already hold decrypted bytes from an earlier read. The socket then shows
        // nothing to read, and polling it would wait in vain.
        if (!(ctlSsl_ && SSL_pending(ctlSsl_) > 0) && !waitFd(control_, POLLIN, kStepWaitMs))
            return false;
        char buf[4096];
        ssize_t n = ctlSsl_ ? SSL_read(ctlSsl_, buf, sizeof buf) : ::recv(control_, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        pending_.append(buf, std::size_t(n));
    }
}

FakeFtpServer& FakeFtpServer::send(std::string bytes) {
    steps_.push_back([this, bytes] {
        if (!writeControl(bytes.data(), bytes.size())) {
            problem("send failed: " + bytes.substr(0, 40));
            return false;
        }
        return true;
    });
    return *this;
}

// Writes one byte at a time, 200 microseconds apart, so that the client is likely to find a reply
// split at any point, even between \r and \n.
FakeFtpServer& FakeFtpServer::sendBytewise(std::string bytes) {
    steps_.push_back([this, bytes] {
        for (char c : bytes) {
            if (!writeControl(&c, 1)) {
                problem("bytewise send failed");
                return false;
            }
            usleep(200);
        }
        return true;
    });
    return *this;
}

// Repeats the chunk until a write fails because the client left, a wait ran out or the server was
// stopped. That is the expected end, so no problem is recorded; false skips the remaining steps.
FakeFtpServer& FakeFtpServer::sendForever(std::string chunk) {
    steps_.push_back([this, chunk] {
        while (writeControl(chunk.data(), chunk.size())) {
        }
        return false;
    });
    return *this;
}

// Forty bytes at 100 ms each take four seconds. The wait polls stopFd_ instead of sleeping, so the
// destructor can interrupt it.
FakeFtpServer& FakeFtpServer::trickle(std::string bytes, int everyMs) {
    steps_.push_back([this, bytes, everyMs] {
        for (char c : bytes) {
            if (!writeControl(&c, 1))
                return false; // the client went
            pollfd p{stopFd_, POLLIN, 0};
            if (::poll(&p, 1, everyMs) > 0)
                return false;
        }
        return true;
    });
    return *this;
}

// No line at all ends the script. A line with the wrong prefix is only recorded as a problem, and
// the following steps still run and answer the client.
FakeFtpServer& FakeFtpServer::expect(std::string prefix) {
    steps_.push_back([this, prefix] {
        std::string line;
        if (!readLine(line)) {
            problem("expected " + prefix + ", got nothing");
            return false;
        }
        if (line.rfind(prefix, 0) != 0)
            problem("expected " + prefix + ", got " + line);
        // Remember where an active-mode data connection should go.
        if (line.rfind("PORT ", 0) == 0) {
            int n[6] = {};
            if (std::sscanf(line.c_str() + 5, "%d,%d,%d,%d,%d,%d", &n[0], &n[1], &n[2], &n[3],
                            &n[4], &n[5]) == 6) {
                activeHost_ = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." +
                              std::to_string(n[2]) + "." + std::to_string(n[3]);
                // The last two numbers are the high and low byte of the port: "PORT
                // 127,0,0,1,78,32" gives 78 * 256 + 32 = 20000.
                activePort_ = n[4] * 256 + n[5];
            }
        } else if (line.rfind("EPRT ", 0) == 0 && line.size() > 6) {
            char d = line[5];
            std::size_t a = line.find(d, 6), b = line.find(d, a + 1), c = line.find(d, b + 1);
            if (c != std::string::npos) {
                activeHost_ = line.substr(a + 1, b - a - 1);
                activePort_ = std::atoi(line.substr(b + 1, c - b - 1).c_str());
            }
        }
        return true;
    });
    return *this;
}

FakeFtpServer& FakeFtpServer::login() {
    send("220 fake ready\r\n");
    // A client that asks for TLS first (a bare host does) is told there is none, as a plain
    // server would; the AUTH is recorded like any command.
    steps_.push_back([this] {
        std::string line;
        if (!readLine(line)) {
            problem("expected USER, got nothing");
            return false;
        }
        if (line.rfind("AUTH", 0) == 0) {
            const char* refusal = "500 AUTH not understood\r\n";
            // This readLine() replaces the AUTH line, so the check below sees the command that
            // came after it. Only one AUTH is answered this way.
            if (!writeControl(refusal, std::strlen(refusal)) || !readLine(line)) {
                problem("expected USER after AUTH, got nothing");
                return false;
            }
        }
        if (line.rfind("USER", 0) != 0)
            problem("expected USER, got " + line);
        const char* ask = "331 password please\r\n";
        return writeControl(ask, std::strlen(ask));
    });
    return reply("PASS", "230 logged in\r\n");
}

// Opens a fresh listener, then sends the reply with the port filled in. The listener has to come
// first, as the client may connect as soon as it reads the reply. An empty bindHost means the
// control connection's address.
FakeFtpServer& FakeFtpServer::listenPassive(std::string replyTemplate, std::string bindHost) {
    steps_.push_back([this, replyTemplate, bindHost] {
        int port = 0;
        closeFd(dataListen_);
        const std::string host = bindHost.empty() ? host_ : bindHost;
        dataListen_ = listenOn(host, port);
        if (dataListen_ < 0) {
            problem("cannot listen on " + host);
            return false;
        }
        std::string text = replyTemplate;
        // For port 50000, {p1} becomes 195 and {p2} becomes 80, since 195 * 256 + 80 = 50000;
        // {port} is the plain number.
        replaceAll(text, "{p1}", std::to_string(port >> 8));
        replaceAll(text, "{p2}", std::to_string(port & 0xff));
        replaceAll(text, "{port}", std::to_string(port));
        return writeControl(text.data(), text.size());
    });
    return *this;
}

// Needs a listenPassive() step before it. The listener stays open afterwards, until a step closes
// or replaces it.
FakeFtpServer& FakeFtpServer::acceptData() {
    steps_.push_back([this] {
        if (dataListen_ < 0 || !waitFd(dataListen_, POLLIN, kStepWaitMs)) {
            problem("no passive data connection came");
            return false;
        }
        closeFd(data_);
        data_ = ::accept4(dataListen_, nullptr, nullptr, SOCK_CLOEXEC);
        return data_ >= 0;
    });
    return *this;
}

// Connects to the address that expect() took from the client's last PORT or EPRT, so such a step
// has to run first. fromHost sets the source address the client sees; port 0 leaves the source
// port to the kernel.
FakeFtpServer& FakeFtpServer::connectData(std::string fromHost) {
    steps_.push_back([this, fromHost] {
        closeFd(data_);
        const std::string host = fromHost.empty() ? host_ : fromHost;
        Endpoint from = endpoint(host, 0);
        Endpoint to = endpoint(activeHost_, activePort_);
        // Non-blocking, so that waitFd() can bound the connect and a stop can interrupt it.
        data_ = ::socket(to.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::bind(data_, reinterpret_cast<sockaddr*>(&from.storage), from.length) != 0) {
            problem("cannot bind to " + host);
            return false;
        }
        int r = ::connect(data_, reinterpret_cast<sockaddr*>(&to.storage), to.length);
        if (r != 0 && errno != EINPROGRESS) {
            problem("active connect failed");
            return false;
        }
        if (!waitFd(data_, POLLOUT, kStepWaitMs))
            return false;
        // A refused connection also wakes the poll, so the outcome has to be read from SO_ERROR.
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(data_, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            problem("active connect refused");
            return false;
        }
        // Back to blocking: the TLS calls made later treat an incomplete operation as a failure.
        fcntl(data_, F_SETFL, fcntl(data_, F_GETFL) & ~O_NONBLOCK);
        return true;
    });
    return *this;
}

// Takes a signed amount so that a failed write can be taken back: +1000 before it, -1000 after.
void FakeFtpServer::countSent(std::ptrdiff_t n) {
    std::lock_guard lock(mutex_);
    sent_ = std::size_t(std::ptrdiff_t(sent_) + n);
}

FakeFtpServer& FakeFtpServer::sendData(std::string bytes) {
    steps_.push_back([this, bytes] {
        // Counted before the write: the client may see the bytes (and a test ask for the
        // count) before this thread returns from it.
        countSent(std::ptrdiff_t(bytes.size()));
        if (!writeData(bytes.data(), bytes.size())) {
            // The whole amount is withdrawn, even if part of it did go out.
            countSent(-std::ptrdiff_t(bytes.size()));
            problem("data send failed");
            return false;
        }
        return true;
    });
    return *this;
}

// Ten bytes in pieces of four go out as 4, 4 and 2, with a wait after the first two only. `piece`
// must be above zero, or the loop would not advance.
FakeFtpServer& FakeFtpServer::trickleData(std::string bytes, std::size_t piece, int everyMs) {
    steps_.push_back([this, bytes, piece, everyMs] {
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            std::size_t n = std::min(piece, bytes.size() - at);
            countSent(std::ptrdiff_t(n));
            if (!writeData(bytes.data() + at, n)) {
                countSent(-std::ptrdiff_t(n));
                problem("data send failed");
                return false;
            }
            pollfd p{stopFd_, POLLIN, 0};
            if (at + n < bytes.size() && ::poll(&p, 1, everyMs) > 0)
                return false;
        }
        return true;
    });
    return *this;
}

// Unlike sendForever() this returns true when the write fails: the control connection is still
// there, and later steps can answer on it. These bytes are not added to dataSent().
FakeFtpServer& FakeFtpServer::sendDataForever(std::string chunk) {
    steps_.push_back([this, chunk] {
        while (writeData(chunk.data(), chunk.size())) {
        }
        return true;
    });
    return *this;
}

FakeFtpServer& FakeFtpServer::resetData() {
    steps_.push_back([this] {
        // Lingering switched on with zero seconds makes close() send a reset instead of a FIN. It
        // has to be set before dropData() closes the socket.
        linger hard{1, 0};
        setsockopt(data_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        dropData(false);
        closeFd(dataListen_);
        return true;
    });
    return *this;
}

// Collects an upload until the client ends it. An end of file and a read error both leave the
// loop.
FakeFtpServer& FakeFtpServer::readData() {
    steps_.push_back([this] {
        for (;;) {
            if (!(dataSsl_ && SSL_pending(dataSsl_) > 0) && !waitFd(data_, POLLIN, kStepWaitMs)) {
                problem("data did not end");
                return false;
            }
            char buf[65536];
            ssize_t n = dataSsl_ ? SSL_read(dataSsl_, buf, sizeof buf)
                                 : ::recv(data_, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            // The lock lasts for one pass of the loop, so it is free while waiting for data and
            // when problem() takes it.
            std::lock_guard lock(mutex_);
            received_.append(buf, std::size_t(n));
        }
        // Over TLS a bare FIN does not prove that the upload is complete; close_notify does. A
        // missing one is recorded, and the script goes on to its reply.
        if (dataSsl_ && !(SSL_get_shutdown(dataSsl_) & SSL_RECEIVED_SHUTDOWN))
            problem("the data ended without close_notify");
        return true;
    });
    return *this;
}

// The orderly end of a transfer: close_notify first if TLS is on, then the socket and its
// listener.
FakeFtpServer& FakeFtpServer::closeData() {
    steps_.push_back([this] {
        dropData(true);
        closeFd(dataListen_);
        return true;
    });
    return *this;
}

// Returns false, so the steps after it are not run. To go on with a second connection use
// acceptControl() alone, which closes the old one itself.
FakeFtpServer& FakeFtpServer::closeControl() {
    steps_.push_back([this] {
        closeFd(control_);
        return false;
    });
    return *this;
}

// Waits for the client to connect again. What belongs to the old connection goes first, pending_
// included, or its leftover bytes would be read as the new connection's first command. The
// recorded commands are kept and continue in the same list.
FakeFtpServer& FakeFtpServer::acceptControl() {
    steps_.push_back([this] {
        dropData(false);
        if (ctlSsl_)
            SSL_free(ctlSsl_);
        ctlSsl_ = nullptr;
        closeFd(control_);
        pending_.clear();
        if (waitFd(listenFd_, POLLIN, kStepWaitMs))
            control_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (control_ < 0)
            problem("no client connected again");
        return control_ >= 0;
    });
    return *this;
}

// Hangs up with a reset rather than a FIN and, like closeControl(), ends the script.
FakeFtpServer& FakeFtpServer::resetControl() {
    steps_.push_back([this] {
        linger hard{1, 0};
        setsockopt(control_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        closeFd(control_);
        return false;
    });
    return *this;
}

FakeFtpServer& FakeFtpServer::pause(int ms) {
    steps_.push_back([this, ms] {
        // Returns true even when a stop cuts the wait short; the next step that waits finds
        // stopFd_ still readable.
        pollfd p{stopFd_, POLLIN, 0};
        ::poll(&p, 1, ms);
        return true;
    });
    return *this;
}

// Calls `ready` on the script's thread about every 5 ms, for at most kStepWaitMs, so what it reads
// must be fit for use across threads. It may call commandsSoFar() but not commands(), which would
// join the thread it runs on.
FakeFtpServer& FakeFtpServer::waitUntil(std::function<bool()> ready) {
    steps_.push_back([this, ready = std::move(ready)] {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStepWaitMs);
        while (!ready()) {
            pollfd p{stopFd_, POLLIN, 0};
            if (::poll(&p, 1, 5) > 0)
                return false;
            if (std::chrono::steady_clock::now() > until) {
                problem("waited in vain");
                return false;
            }
        }
        return true;
    });
    return *this;
}

// Does nothing by itself. As the last step it leaves the client unanswered, while run() goes on
// recording what it sends.
FakeFtpServer& FakeFtpServer::silent() {
    steps_.push_back([] { return true; });
    return *this;
}

void FakeFtpServer::start() {
    thread_ = std::thread([this] { run(); });
}

// The client has kStepWaitMs from start() to connect. A step that returns false skips the rest of
// the script and the reading after it, and goes straight to the cleanup.
void FakeFtpServer::run() {
    if (listenFd_ >= 0 && waitFd(listenFd_, POLLIN, kStepWaitMs))
        control_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (control_ < 0) {
        problem("no client connected");
        finished_ = true;
        return;
    }
    bool going = true;
    for (auto& step : steps_)
        if (!(going = step()))
            break;
    // Record whatever else the client sends, unanswered, until it leaves.
    std::string line;
    // readLine() does the recording. The loop ends when the client leaves, sends no data for
    // kStepWaitMs or the server is stopped.
    while (going && control_ >= 0 && readLine(line)) {
    }
    dropData(false);
    if (ctlSsl_)
        SSL_free(ctlSsl_);
    ctlSsl_ = nullptr;
    closeFd(control_);
    // Set last, after the sockets are closed, because commands() takes it as the sign to stop
    // waiting.
    finished_ = true;
}

// Gives the script up to waitMs to finish, then stops and joins the thread, so the list returned
// is final. The stop is permanent: call this once the client is done.
std::vector<std::string> FakeFtpServer::commands(int waitMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!finished_ && std::chrono::steady_clock::now() < until)
        usleep(2000);
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    return commands_;
}

// A copy taken while the script may still be running; it leaves the thread alone.
std::vector<std::string> FakeFtpServer::commandsSoFar() {
    std::lock_guard lock(mutex_);
    return commands_;
}

// May be part of an upload while readData() is still running.
std::string FakeFtpServer::dataReceived() {
    std::lock_guard lock(mutex_);
    return received_;
}

// May include bytes whose write is still in progress, as they are counted beforehand.
std::size_t FakeFtpServer::dataSent() {
    std::lock_guard lock(mutex_);
    return sent_;
}

// Can hold several entries, since many mismatches do not end the script. Later steps may still add
// to it until commands() has joined the thread.
std::vector<std::string> FakeFtpServer::problems() {
    std::lock_guard lock(mutex_);
    return problems_;
}

} // namespace tw::test
