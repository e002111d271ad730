/*
 * Sends FTP command lines and reads replies over one stream that may switch to TLS, with waits
 * that a cancel or a deadline can end. Received bytes go from the stream into the assembler, and
 * whole replies come out through pollReply, which readReply wraps with waiting and readFinalReply
 * wraps to skip 1xx. A failed send or read sets dead_, after which new sends are refused until
 * attach supplies another socket. The text shown to the user lives apart under textMutex_, with
 * the password masked.
 */
#include "ftp/control_connection.h"

#include <chrono>
#include <poll.h>

namespace tw::ftp::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as no limit. Part milliseconds are cut off,
// so 0.9 ms left counts as 0.
int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : int(left.count());
}

void maskAll(std::string& text, const std::string& secret) {
    // An empty secret matches at every position, so the loop below would insert stars forever.
    if (secret.empty())
        return;
    // The search resumes 8 characters on, past the mask just written. With the secret "*", "a*b"
    // becomes "a********b" and the search goes on at "b" instead of matching its own stars.
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 8))
        text.replace(at, secret.size(), "********");
}

} // namespace

CancelChain::CancelChain(std::shared_ptr<Canceller> own) {
    // The descriptor is read before own is moved away. The token kept beside it holds the waker
    // alive as long as fds_ lists its descriptor.
    fds_.push_back(own->waker.fd());
    tokens_.push_back(std::move(own));
}

// Delegating first puts the handle's own token at the front, where own() expects it; the parent's
// tokens follow.
CancelChain::CancelChain(const CancelChain& parent, std::shared_ptr<Canceller> own)
    : CancelChain(std::move(own)) {
    tokens_.insert(tokens_.end(), parent.tokens_.begin(), parent.tokens_.end());
    fds_.insert(fds_.end(), parent.fds_.begin(), parent.fds_.end());
}

bool CancelChain::cancelled() const {
    for (const auto& t : tokens_)
        if (t->closed.load(std::memory_order_acquire))
            return true;
    return false;
}

bool hasLineBreakOrNul(std::string_view s) {
    // The length 3 is given because a view built from the bare literal would stop at the NUL and
    // never look for it.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Both addresses are kept because data connections use them: active mode listens on the local one,
// passive mode connects to the peer. The counter and assembler are reset so nothing of an earlier
// socket carries over.
void ControlConnection::attach(net::sys::Socket socket, std::string password) {
    stream_ = net::tls::Stream(std::move(socket));
    stream_.socket().peerAddress(peer_);
    stream_.socket().localAddress(local_);
    password_ = std::move(password);
    dead_ = false;
    repliesSinceSend_ = 0;
    assembler_.reset();
}

net::InetError ControlConnection::lost(net::ErrorCode code, std::string detail) {
    dead_ = true;
    return net::makeError(code, std::move(detail));
}

void ControlConnection::kill() {
    dead_ = true;
}

net::InetError ControlConnection::send(const std::string& line, const CancelChain& cancel,
                                  int timeoutMs) {
    if (cancel.cancelled())
        return net::makeError(net::ErrorCode::Cancelled);
    if (!alive())
        return net::makeError(net::ErrorCode::Dropped, "control connection lost earlier");
    // Each command gets a fresh allowance of kMaxRepliesPerCommand replies.
    repliesSinceSend_ = 0;
    std::string out = line + "\r\n";
    std::size_t done = 0;
    // One deadline covers the whole line; partial sends do not extend it.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (done < out.size()) {
        net::sys::Result r = stream_.sendSome(out.data() + done, out.size() - done);
        if (r.status == net::sys::Status::Ok) {
            done += r.count;
            continue;
        }
        if (r.status == net::sys::Status::Error)
            return lost(net::sys::isResetError(r.sysError) ? net::ErrorCode::Reset
                                                           : net::ErrorCode::Aborted,
                        "sending a command failed");
        // The stream picks the events, since TLS may have to read before it can write.
        r = net::sys::waitReady(stream_.fd(), stream_.wants(POLLOUT), msLeft(deadline),
                                cancel.fds());
        if (r.status == net::sys::Status::Cancelled)
            return net::makeError(net::ErrorCode::Cancelled);
        if (r.status == net::sys::Status::Timeout)
            return lost(net::ErrorCode::Timeout, "sending a command timed out");
        if (r.status == net::sys::Status::Error)
            return lost(net::ErrorCode::Reset, "poll failed");
    }
    return {};
}

void ControlConnection::store(FtpReply& reply) {
    // Only the copy that is shown is masked: the callers parse the server's own words, and a
    // short password would otherwise cut into paths, sizes and facts.
    std::string shown = reply.text;
    maskAll(shown, password_);
    setLastResponse(std::move(shown));
    // The caller still receives this 421; it is the next send that fails, with Dropped.
    if (reply.code == 421)
        dead_ = true; // the server is closing the control connection
}

// False with an empty error means no whole reply has arrived yet; false with an error set means
// failure.
bool ControlConnection::pollReply(FtpReply& out, net::InetError& error) {
    error = {};
    for (;;) {
        // Checked before alive(), so replies already assembled are still handed out after the
        // connection is lost. One recv can bring several.
        if (assembler_.hasReply()) {
            // The 100th reply passes, the 101st gives the connection up.
            if (++repliesSinceSend_ > kMaxRepliesPerCommand) {
                error = lost(net::ErrorCode::Protocol, "too many replies to one command");
                error.fault = net::ProtocolFault::TooManyReplies;
                return false;
            }
            out = assembler_.takeReply();
            store(out);
            return true;
        }
        if (!alive()) {
            error = net::makeError(net::ErrorCode::Dropped, "control connection lost earlier");
            return false;
        }
        char buffer[4096];
        net::sys::Result r = stream_.recvSome(buffer, sizeof buffer);
        if (r.status == net::sys::Status::WouldBlock)
            return false;
        if (r.status == net::sys::Status::Closed) {
            error = lost(net::ErrorCode::Aborted, "the server closed the control connection");
            return false;
        }
        if (r.status == net::sys::Status::Error) {
            error = lost(net::sys::isResetError(r.sysError) ? net::ErrorCode::Reset
                                                            : net::ErrorCode::Aborted,
                         "reading a reply failed");
            return false;
        }
        if (assembler_.feed(std::string_view(buffer, r.count)) ==
            ReplyAssembler::Status::Error) {
            error = lost(net::ErrorCode::Protocol, "the server's reply is not valid FTP");
            error.fault = assembler_.fault();
            return false;
        }
    }
}

net::InetError ControlConnection::readReply(FtpReply& out, const CancelChain& cancel, int timeoutMs,
                                       bool fatalTimeout) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (cancel.cancelled())
            return net::makeError(net::ErrorCode::Cancelled);
        net::InetError error;
        // Polled before waiting, because bytes held by TLS or the assembler would not wake the
        // wait.
        if (pollReply(out, error))
            return {};
        if (error)
            return error;
        net::sys::Result r = net::sys::waitReady(stream_.fd(), stream_.wants(POLLIN),
                                                 msLeft(deadline), cancel.fds());
        if (r.status == net::sys::Status::Cancelled)
            return net::makeError(net::ErrorCode::Cancelled);
        // With fatalTimeout false the connection stays usable and the late reply can still be
        // read, which DataChannel counts in pendingFinal_.
        if (r.status == net::sys::Status::Timeout)
            return fatalTimeout ? lost(net::ErrorCode::Timeout, "no reply from the server in time")
                                : net::makeError(net::ErrorCode::Timeout, "no reply yet");
        if (r.status == net::sys::Status::Error)
            return lost(net::ErrorCode::Reset, "poll failed");
    }
}

net::InetError ControlConnection::readFinalReply(FtpReply& out, const CancelChain& cancel,
                                            int timeoutMs, bool fatalTimeout) {
    for (;;) {
        // The timeout starts again for each reply: after a 150, the 226 gets the full timeoutMs.
        // The reply limit keeps endless 1xx from looping forever.
        if (net::InetError e = readReply(out, cancel, timeoutMs, fatalTimeout))
            return e;
        if (out.kind() != 1)
            return {};
    }
}

void ControlConnection::quitQuietly() {
    if (alive())
        (void)stream_.sendSome("QUIT\r\n", 6); // a goodbye at most: the close follows anyway
}

net::tls::HandshakeResult ControlConnection::startTls(net::tls::ClientContext& context,
                                                const std::string& peerName,
                                                const CancelChain& cancel, int timeoutMs) {
    net::tls::HandshakeResult r =
        stream_.handshake(context, peerName, true, timeoutMs, cancel.fds());
    // A cancel or timeout during the handshake ends up here too.
    if (r.status != net::tls::HandshakeStatus::Ok)
        dead_ = true; // half a handshake leaves nothing usable
    return r;
}

// The notice comes first, then the last reply, joined by CR LF only when both exist.
std::string ControlConnection::lastResponse() const {
    std::lock_guard lock(textMutex_);
    if (notice_.empty())
        return lastResponse_;
    return lastResponse_.empty() ? notice_ : notice_ + "\r\n" + lastResponse_;
}

void ControlConnection::setLastResponse(std::string text) {
    std::lock_guard lock(textMutex_);
    lastResponse_ = std::move(text);
}

void ControlConnection::addNotice(std::string line) {
    std::lock_guard lock(textMutex_);
    notice_ = notice_.empty() ? std::move(line) : notice_ + "\r\n" + line;
}

// Only the notice goes; the last reply stays readable until another is stored.
void ControlConnection::beginCall() {
    std::lock_guard lock(textMutex_);
    notice_.clear();
}

} // namespace tw::ftp::detail
