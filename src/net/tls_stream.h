#pragma once
// TLS under the control and data connections (OpenSSL 3). A Stream is a socket that may carry
// TLS; it keeps the socket layer's non-blocking calls and results, so the waits above it (poll
// with the wake-up descriptors of the handles) work the same in clear and encrypted: after a
// WouldBlock, wait for wants() on fd() and call again.
#include "net/certificate_info.h"
#include "net/socket_posix.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;
struct ssl_session_st;

namespace tw::net::tls {

// The client side of one FTP session: trust store, and the newest TLS session the server gave
// to the control connection, which every data connection resumes (servers demand it).
class ClientContext : public std::enable_shared_from_this<ClientContext> {
public:
    // Null when OpenSSL cannot make a context (error says why).
    static std::shared_ptr<ClientContext> create(std::string& error);
    ~ClientContext();
    ClientContext(const ClientContext&) = delete;
    ClientContext& operator=(const ClientContext&) = delete;

    ssl_ctx_st* native() const { return ctx_; }
    // The connection whose sessions are kept (the control connection).
    void setSessionSource(ssl_st* ssl);
    void forgetSource(ssl_st* ssl); // that connection is gone
    // A new reference to the newest session, or null; the caller frees it.
    ssl_session_st* newestSession();
    void keepSession(ssl_st* from, ssl_session_st* session); // takes the reference

private:
    ClientContext() = default;
    ssl_ctx_st* ctx_ = nullptr;
    std::mutex mutex_;
    ssl_st* source_ = nullptr;
    ssl_session_st* newest_ = nullptr;
};

// How a handshake ended.
enum class HandshakeStatus { Ok, Timeout, Cancelled, Failed };
struct [[nodiscard]] HandshakeResult {
    HandshakeStatus status = HandshakeStatus::Ok;
    std::string error;     // for Failed: what OpenSSL said, in words
    bool verified = false; // the trust store vouched for the certificate and the name matches
    CertificateInfo certificate; // of the peer (problem filled when not verified)
};

class Stream {
public:
    Stream() = default;
    explicit Stream(sys::Socket socket) : socket_(std::move(socket)) {}
    ~Stream();
    Stream(Stream&& other) noexcept;
    Stream& operator=(Stream&& other) noexcept;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    int fd() const { return socket_.fd(); }
    bool valid() const { return socket_.valid(); }
    bool secure() const { return ssl_ != nullptr; }
    const sys::Socket& socket() const { return socket_; }
    void reset(); // closes at once, no close_notify

    // As the socket's calls. Closed: the peer ended; cleanEnd() tells whether a TLS peer sent
    // close_notify first (always true in clear). WouldBlock: wait for wants().
    sys::Result recvSome(void* buffer, std::size_t n);
    sys::Result sendSome(const void* buffer, std::size_t n);
    short wants(short otherwise) const { return ssl_ && want_ ? want_ : otherwise; }
    bool buffered() const; // decrypted bytes wait inside TLS: read before waiting
    bool cleanEnd() const { return cleanEnd_; }

    // Client handshake, one step: Ok when done, WouldBlock (wait for wants()), or Error with
    // handshakeError(). `peerName` is checked against the certificate (a name or an IP
    // address).
    sys::Result handshakeStep();
    // `resume`: offer the context's newest session; `keepSessions`: this is the connection
    // whose sessions the context keeps.
    void beginHandshake(ClientContext& context, const std::string& peerName, bool resume,
                        bool keepSessions);
    // Runs the whole handshake (a fresh session) within timeoutMs, ended at once by a waker.
    HandshakeResult handshake(ClientContext& context, const std::string& peerName,
                              bool keepSessions, int timeoutMs, std::span<const int> wakers);
    // After the handshake: the certificate and whether it verified.
    HandshakeResult peerResult() const;
    std::string handshakeError() const { return error_; }
    // Sends close_notify (not waiting for the peer's), within timeoutMs.
    sys::Result closeNotify(int timeoutMs, std::span<const int> wakers);

    std::string protocol() const; // "TLSv1.3"
    std::string cipher() const;
    bool resumed() const;
    ssl_st* native() const { return ssl_; }

private:
    sys::Result fromSsl(int ret, bool reading);

    sys::Socket socket_;
    ssl_st* ssl_ = nullptr;
    short want_ = 0;
    bool cleanEnd_ = true;
    std::string error_;
    std::string peer_; // the name or address the certificate must match
    std::shared_ptr<ClientContext> context_; // outlives ssl_
    std::optional<sys::Result> deferred_;    // an end met while filling a buffer
    std::shared_ptr<std::vector<int>> verifyErrors_; // what the chain check found
};

// "AB:CD:..." SHA-256 fingerprint text of a DER certificate, for tests and the known store.
std::string fingerprintText(const unsigned char* digest, std::size_t n);

} // namespace tw::net::tls
