#pragma once
// Internal: cancellation tokens shared down the handle tree, and the FTP control connection
// (commands out, replies in through ReplyAssembler, the last reply kept with the password
// masked).
#include "net/inet_error.h"
#include "ftp/reply_parser.h"
#include "net/socket_posix.h"
#include "net/tls_stream.h"
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tw::ftp::detail {

// Closed once, from any thread. Waits of this handle and of its children watch the waker.
struct Canceller {
    std::atomic<bool> closed{false};
    net::sys::Waker waker;
    void close() {
        if (!closed.exchange(true))
            waker.signal();
    }
};

// A handle's own canceller followed by its parents'.
class CancelChain {
public:
    CancelChain() = default;
    CancelChain(const CancelChain& parent, std::shared_ptr<Canceller> own);
    explicit CancelChain(std::shared_ptr<Canceller> own);
    bool cancelled() const;
    std::span<const int> fds() const { return fds_; }
    Canceller& own() const { return *tokens_.front(); }
private:
    std::vector<std::shared_ptr<Canceller>> tokens_;
    std::vector<int> fds_;
};

// True when s holds CR, LF or NUL (such a text cannot be sent in a command).
bool hasLineBreakOrNul(std::string_view s);

// More replies than this to one command (endless 1xx, a flood of unasked replies) is a protocol
// failure: otherwise such a server would hold a call forever.
inline constexpr int kMaxRepliesPerCommand = 100;

class ControlConnection {
public:
    void attach(net::sys::Socket socket, std::string password);
    bool alive() const { return stream_.valid() && !dead_; }
    int fd() const { return stream_.fd(); }
    // Decrypted reply bytes wait inside TLS: a poll on fd() would not see them.
    bool buffered() const { return stream_.buffered(); }
    // True when bytes came after the last whole reply (nothing may follow a 234 before TLS).
    bool hasUnreadBytes() const { return !assembler_.empty() || stream_.buffered(); }
    // Starts TLS on the connection (after 234, or at once for implicit TLS).
    net::tls::HandshakeResult startTls(net::tls::ClientContext& context,
                                       const std::string& peerName, const CancelChain& cancel,
                                       int timeoutMs);
    const net::tls::Stream& stream() const { return stream_; }
    const net::sys::Address& peer() const { return peer_; }
    const net::sys::Address& local() const { return local_; }

    // Sends one command (CR LF appended). Fails on a dead connection, a cancel or a timeout.
    net::InetError send(const std::string& line, const CancelChain& cancel, int timeoutMs);
    // The next reply (preliminary 1xx included). A timeout gives the connection up unless
    // fatalTimeout is false.
    net::InetError readReply(FtpReply& out, const CancelChain& cancel, int timeoutMs,
                        bool fatalTimeout = true);
    // The next reply that is not 1xx.
    net::InetError readFinalReply(FtpReply& out, const CancelChain& cancel, int timeoutMs,
                             bool fatalTimeout = true);
    // Takes what has arrived without waiting; true when a whole reply is there. A lost
    // connection shows in the error.
    bool pollReply(FtpReply& out, net::InetError& error);
    // Marks the connection unusable: later calls fail with SessionDead.
    void kill();
    void close() { stream_.reset(); }
    void quitQuietly(); // best-effort QUIT without waiting, before the socket closes

    std::string lastResponse() const;
    void setLastResponse(std::string text);
    void addNotice(std::string line); // shown before the replies until the next call
    void beginCall();                  // forgets the notice of the previous call

private:
    net::InetError lost(net::ErrorCode code, std::string detail);
    void store(FtpReply& reply);

    net::tls::Stream stream_;
    net::sys::Address peer_, local_;
    ReplyAssembler assembler_;
    std::string password_;
    bool dead_ = false;
    int repliesSinceSend_ = 0;
    mutable std::mutex textMutex_;
    std::string lastResponse_;
    std::string notice_;
};

} // namespace tw::ftp::detail
