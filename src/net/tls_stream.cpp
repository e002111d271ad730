/*
 * Runs TLS client connections with OpenSSL over a non-blocking socket. A ClientContext holds the
 * shared settings and the newest resumable session; each Stream owns a socket and, once
 * beginHandshake has run, an SSL object whose traffic passes through a custom BIO. Without an SSL
 * object a Stream passes data straight to the socket. fromSsl turns OpenSSL outcomes into the
 * socket layer's Result and notes in want_ which event to poll for, as a TLS read may need to
 * write and the reverse. Certificate faults do not stop a handshake: they are collected during it,
 * and peerResult reports them for the caller to judge before it relies on the connection.
 */
#include "net/tls_stream.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

namespace tw::net::tls {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since a negative timeout would make waitReady wait without end. A deadline that
// has passed gives 0, which is a single check.
int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : int(left.count());
}

// Bigger TLS buffers mean fewer system calls per megabyte moved.
constexpr long kReadBufferBytes = 128 * 1024;

// The BIO under every Stream: the socket's own non-blocking recv/send, with MSG_NOSIGNAL so a
// write to a dropped peer is an error and never a SIGPIPE.
struct BioState {
    // Borrowed from the Stream's socket: destroying the BIO frees this record but leaves the
    // descriptor open.
    int fd = -1;
    // Errno of the latest send or recv, 0 if it went through. It is kept here because errno itself
    // may change inside OpenSSL before fromSsl looks.
    int lastErrno = 0;
};

int bioWrite(BIO* bio, const char* data, int n) {
    auto* st = static_cast<BioState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    st->lastErrno = 0;
    for (;;) {
        ssize_t w = ::send(st->fd, data, std::size_t(n), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w >= 0)
            return int(w);
        if (errno == EINTR)
            continue;
        st->lastErrno = errno;
        // The retry flag is what makes SSL_get_error answer WANT_WRITE; without it a full send
        // buffer would look like a broken connection.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_write(bio);
        return -1;
    }
}

int bioRead(BIO* bio, char* data, int n) {
    auto* st = static_cast<BioState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    st->lastErrno = 0;
    for (;;) {
        ssize_t r = ::recv(st->fd, data, std::size_t(n), MSG_DONTWAIT);
        // An end of file returns 0 and leaves lastErrno at 0, which is how fromSsl tells a closed
        // connection from a failed one.
        if (r >= 0)
            return int(r);
        if (errno == EINTR)
            continue;
        st->lastErrno = errno;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_read(bio);
        return -1;
    }
}

// OpenSSL flushes after writing handshake messages and takes a result of 0 as failure. Nothing is
// buffered here, so a flush has always succeeded.
long bioCtrl(BIO*, int cmd, long, void*) {
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* bio) {
    BIO_set_data(bio, new BioState);
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised. The
    // descriptor is still -1 at this point and is filled in by beginHandshake.
    BIO_set_init(bio, 1);
    return 1;
}

int bioDestroy(BIO* bio) {
    delete static_cast<BioState*>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    return 1;
}

// Built once, on first use, and shared by all BIOs; initialisation of a local static is
// thread-safe.
BIO_METHOD* socketMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tw-socket");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioCtrl);
        BIO_meth_set_create(m, bioCreate);
        BIO_meth_set_destroy(m, bioDestroy);
        return m;
    }();
    return method;
}

// The read BIO serves for writes too, because beginHandshake installs one BIO for both directions.
int bioErrno(SSL* ssl) {
    BIO* bio = SSL_get_rbio(ssl);
    auto* st = bio ? static_cast<BioState*>(BIO_get_data(bio)) : nullptr;
    return st ? st->lastErrno : 0;
}

// The slot where an SSL_CTX keeps a pointer back to its ClientContext, so that the C callback
// newSession can find it. It is reserved once per process.
int contextIndex() {
    static int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int verifyIndex() {
    static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Lets every handshake finish and records what the chain check found; whether to go on is
// decided afterwards (the user may trust what the store does not).
int recordVerify(int ok, X509_STORE_CTX* store) {
    if (!ok) {
        auto* ssl = static_cast<SSL*>(
            X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* errors = ssl ? static_cast<std::vector<int>*>(SSL_get_ex_data(ssl, verifyIndex()))
                           : nullptr;
        int e = X509_STORE_CTX_get_error(store);
        // Each error is kept once, as several certificates of a chain can fail alike, and the list
        // stops at 16 entries.
        if (errors && errors->size() < 16 &&
            std::find(errors->begin(), errors->end(), e) == errors->end())
            errors->push_back(e);
    }
    return 1;
}

// The return value settles who owns the session reference: 1 means it was taken over, and
// keepSession then stores or frees it; 0 leaves it to OpenSSL.
int newSession(SSL* ssl, SSL_SESSION* session) {
    auto* owner = static_cast<ClientContext*>(
        SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextIndex()));
    if (!owner)
        return 0;
    owner->keepSession(ssl, session);
    return 1;
}

// Takes the oldest error, then empties the queue so that leftovers cannot distort a later
// SSL_get_error on this thread.
std::string openSslError() {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e)
        return {};
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    // "error:0A00010B:SSL routines::wrong version number" -> the part after the last ':'.
    std::string s = text;
    std::size_t colon = s.rfind(':');
    return colon == std::string::npos ? s : s.substr(colon + 1);
}

std::string nameText(const X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    // Without the ESC_MSB flag, letters outside ASCII stay readable UTF-8 instead of turning into
    // backslash escapes.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    // The data pointer belongs to the BIO, so the text is copied before BIO_free.
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data ? data : "", n > 0 ? std::size_t(n) : 0);
    BIO_free(bio);
    return out;
}

std::string timeText(const ASN1_TIME* t) {
    std::tm tm{};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return {};
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

std::string problemText(int e, const std::string& peer) {
    switch (e) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return "The certificate is self-signed.";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return "The certificate's issuer is not known.";
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "The certificate has expired.";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "The certificate is not valid yet.";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "The certificate is for another name than " + peer + ".";
    default:
        return std::string("The certificate could not be verified: ") +
               X509_verify_cert_error_string(e) + ".";
    }
}

// Decides in beginHandshake whether the certificate is matched by IP address or by name. Sixteen
// bytes hold either kind of address.
bool isIpAddress(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

} // namespace

// Two upper-case hex digits per byte with colons between: the bytes 10 and 255 give "0A:FF", and a
// 32-byte SHA-256 digest gives 95 characters. No bytes give empty text.
std::string fingerprintText(const unsigned char* digest, std::size_t n) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i)
            out += ':';
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<ClientContext> ClientContext::create(std::string& error) {
    std::shared_ptr<ClientContext> c(new ClientContext);
    c->ctx_ = SSL_CTX_new(TLS_client_method());
    if (!c->ctx_) {
        error = "cannot make a TLS context: " + openSslError();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(c->ctx_, TLS1_2_VERSION);
    // SSL_CERT_FILE / SSL_CERT_DIR, or the system's store.
    SSL_CTX_set_default_verify_paths(c->ctx_);
    SSL_CTX_set_verify(c->ctx_, SSL_VERIFY_PEER, recordVerify);
    // Partial writes let sendSome report progress after a record instead of insisting on the whole
    // buffer, and a repeated write may pass the same data from another address. Auto-retry reads
    // on past records that carry no application data, such as session tickets.
    SSL_CTX_set_mode(c->ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE |
                                  SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_AUTO_RETRY);
    SSL_CTX_set_default_read_buffer_len(c->ctx_, kReadBufferBytes);
    // Read-ahead lets one recv fetch several records into the enlarged buffer. recvSome depends on
    // this when it drains more than one record per call.
    SSL_CTX_set_read_ahead(c->ctx_, 1);
    // OpenSSL still calls newSession for each new session but stores none itself, so newest_ is
    // the only one kept for reuse.
    SSL_CTX_set_session_cache_mode(c->ctx_,
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(c->ctx_, newSession);
    // A raw pointer, valid because each Stream with an SSL object also holds a shared_ptr to its
    // ClientContext.
    SSL_CTX_set_ex_data(c->ctx_, contextIndex(), c.get());
    return c;
}

ClientContext::~ClientContext() {
    if (newest_)
        SSL_SESSION_free(newest_);
    if (ctx_)
        SSL_CTX_free(ctx_);
}

void ClientContext::setSessionSource(ssl_st* ssl) {
    std::lock_guard lock(mutex_);
    source_ = ssl;
}

// Must run before the SSL object is freed: a later object could get the same address and be
// mistaken for the source. Clearing only on a match leaves another stream's registration alone.
void ClientContext::forgetSource(ssl_st* ssl) {
    std::lock_guard lock(mutex_);
    if (source_ == ssl)
        source_ = nullptr;
}

// Takes over the caller's reference to session in every case: it is either freed here or kept in
// newest_ until a newer one replaces it or the context ends.
void ClientContext::keepSession(ssl_st* from, ssl_session_st* session) {
    std::lock_guard lock(mutex_);
    // Only the control connection's: with TLS 1.3 its tickets come after the handshake, and
    // the newest one is what the server expects the data connections to resume.
    if (from != source_ || !SSL_SESSION_is_resumable(session)) {
        SSL_SESSION_free(session);
        return;
    }
    if (newest_)
        SSL_SESSION_free(newest_);
    newest_ = session;
}

// Returns an additional reference that the caller must free, or null if no session has arrived.
// The count is raised under the lock, so a concurrent keepSession cannot free the session in
// between.
ssl_session_st* ClientContext::newestSession() {
    std::lock_guard lock(mutex_);
    if (newest_)
        SSL_SESSION_up_ref(newest_);
    return newest_;
}

// ---------------------------------------------------------------------------------------------

Stream::~Stream() {
    reset();
}

// The SSL object keeps working after a move because what it points to lives on the heap: the BIO's
// record and the error list behind verifyErrors_. The source's ssl_ must become null, or both
// destructors would free it.
Stream::Stream(Stream&& o) noexcept
    : socket_(std::move(o.socket_)), ssl_(o.ssl_), want_(o.want_), cleanEnd_(o.cleanEnd_),
      error_(std::move(o.error_)), peer_(std::move(o.peer_)),
      context_(std::move(o.context_)), deferred_(o.deferred_),
      verifyErrors_(std::move(o.verifyErrors_)) {
    o.ssl_ = nullptr;
    o.want_ = 0;
    o.cleanEnd_ = true;
}

Stream& Stream::operator=(Stream&& o) noexcept {
    if (this != &o) {
        // Frees this stream's own SSL object and socket before the new ones overwrite them.
        reset();
        socket_ = std::move(o.socket_);
        ssl_ = o.ssl_;
        want_ = o.want_;
        cleanEnd_ = o.cleanEnd_;
        error_ = std::move(o.error_);
        peer_ = std::move(o.peer_);
        context_ = std::move(o.context_);
        deferred_ = o.deferred_;
        verifyErrors_ = std::move(o.verifyErrors_);
        o.ssl_ = nullptr;
        o.want_ = 0;
        o.cleanEnd_ = true;
    }
    return *this;
}

// The order matters: the context forgets the SSL object before it is freed, the context is
// released after it, and the socket closes last. No close_notify is sent here, so an orderly end
// needs closeNotify first.
void Stream::reset() {
    if (ssl_) {
        if (context_)
            context_->forgetSource(ssl_);
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    context_.reset();
    want_ = 0;
    cleanEnd_ = true;
    deferred_.reset();
    socket_.reset();
}

// Has to follow the failed SSL call directly on the same thread, because SSL_get_error also reads
// the thread's error queue. reading tells whether a bare end of the connection counts as Closed or
// as an error.
sys::Result Stream::fromSsl(int ret, bool reading) {
    int e = SSL_get_error(ssl_, ret);
    switch (e) {
    case SSL_ERROR_WANT_READ:
        want_ = POLLIN;
        return {sys::Status::WouldBlock, 0, 0};
    case SSL_ERROR_WANT_WRITE:
        want_ = POLLOUT;
        return {sys::Status::WouldBlock, 0, 0};
    case SSL_ERROR_ZERO_RETURN: // close_notify
        ERR_clear_error();
        cleanEnd_ = true;
        return {sys::Status::Closed, 0, 0};
    case SSL_ERROR_SYSCALL: {
        int sysErr = bioErrno(ssl_);
        ERR_clear_error();
        // No errno while reading means the peer ended the connection without close_notify. It is
        // still Closed, but cleanEnd_ becomes false, because the data may have been cut short.
        if (reading && sysErr == 0) {
            cleanEnd_ = false;
            return {sys::Status::Closed, 0, 0};
        }
        return {sys::Status::Error, sysErr ? sysErr : ECONNRESET, 0};
    }
    default: {
        // Peeked before openSslError, which empties the queue and with it the reason code tested
        // below.
        unsigned long err = ERR_peek_error();
        error_ = openSslError();
        if (reading && ERR_GET_REASON(err) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            cleanEnd_ = false; // the peer closed the socket without close_notify
            return {sys::Status::Closed, 0, 0};
        }
        return {sys::Status::Error, EPROTO, 0};
    }
    }
}

sys::Result Stream::recvSome(void* buffer, std::size_t n) {
    if (!ssl_)
        return socket_.recvSome(buffer, n);
    // The end or error met by the previous call after it had already gathered data. It is handed
    // out once, without touching OpenSSL again.
    if (deferred_) {
        sys::Result end = *deferred_;
        deferred_.reset();
        return end;
    }
    want_ = 0;
    ERR_clear_error(); // SSL_get_error looks at this thread's queue
    std::size_t got = 0;
    int r = SSL_read_ex(ssl_, buffer, n, &got);
    if (r != 1)
        return fromSsl(r, true);
    // One record per SSL_read: the records read ahead in the same system call fill the rest
    // of the buffer without another one.
    auto* bytes = static_cast<char*>(buffer);
    // With n = 65536 and four full records of 16384 bytes read ahead, the first read gives 16384
    // and three more turns fill the buffer without waiting for the socket.
    while (got < n && SSL_has_pending(ssl_)) {
        std::size_t more = 0;
        if (SSL_read_ex(ssl_, bytes + got, n - got, &more) != 1) {
            // The rest of a record is still on its way, or the data ended: what came is
            // delivered now, the end with the next call.
            sys::Result end = fromSsl(0, true);
            if (end.status != sys::Status::WouldBlock)
                deferred_ = end;
            // Data is being returned, so the event noted by fromSsl for the unfinished record must
            // not influence the caller's next wait.
            want_ = 0;
            break;
        }
        got += more;
    }
    return {sys::Status::Ok, 0, got};
}

// May accept fewer than n bytes. After WouldBlock the caller has to repeat the write with the same
// data, since OpenSSL may already have encrypted part of it.
sys::Result Stream::sendSome(const void* buffer, std::size_t n) {
    if (!ssl_)
        return socket_.sendSome(buffer, n);
    want_ = 0;
    ERR_clear_error();
    std::size_t sent = 0;
    int r = SSL_write_ex(ssl_, buffer, n, &sent);
    if (r == 1)
        return {sys::Status::Ok, 0, sent};
    return fromSsl(r, false);
}

// When true, call recvSome before polling: the bytes or the deferred end are already in memory,
// and the socket may never become readable for them.
bool Stream::buffered() const {
    return ssl_ && (SSL_pending(ssl_) > 0 || deferred_);
}

// Only prepares the SSL object; handshakeStep does the network traffic. The socket must be
// connected already, as its descriptor is copied here. On failure ssl_ stays null and error_ holds
// the reason.
void Stream::beginHandshake(ClientContext& context, const std::string& peerName, bool resume,
                            bool keepSessions) {
    if (ssl_) {
        if (context_)
            context_->forgetSource(ssl_);
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    // Requires a context owned by a shared_ptr, as create returns it. Holding it keeps the context
    // alive for as long as callbacks can reach it through this SSL object.
    context_ = context.shared_from_this();
    error_.clear();
    peer_ = peerName;
    cleanEnd_ = true;
    ssl_ = SSL_new(context.native());
    if (!ssl_) {
        error_ = openSslError();
        return;
    }
    BIO* bio = BIO_new(socketMethod());
    static_cast<BioState*>(BIO_get_data(bio))->fd = socket_.fd();
    // With the same BIO for both directions OpenSSL takes over a single reference, so nothing is
    // freed here.
    SSL_set_bio(ssl_, bio, bio);
    verifyErrors_ = std::make_shared<std::vector<int>>();
    SSL_set_ex_data(ssl_, verifyIndex(), verifyErrors_.get());
    // An address is matched against the certificate's IP entries and sent without a server name,
    // since that extension carries host names only. A name is both checked and announced to the
    // server.
    if (isIpAddress(peerName)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), peerName.c_str());
    } else {
        SSL_set1_host(ssl_, peerName.c_str());
        SSL_set_tlsext_host_name(ssl_, peerName.c_str());
    }
    if (SSL_SESSION* session = resume ? context.newestSession() : nullptr) {
        // A copy: a data connection that ends without close_notify makes OpenSSL mark its
        // session not resumable, which must not spoil the next transfer's resumption.
        if (SSL_SESSION* copy = SSL_SESSION_dup(session)) {
            SSL_set_session(ssl_, copy);
            // SSL_set_session takes a reference of its own, so the copy and the one from
            // newestSession are both released here.
            SSL_SESSION_free(copy);
        }
        SSL_SESSION_free(session);
    }
    // Registered before the handshake starts, because with TLS 1.2 the new session is reported
    // while the handshake is still running.
    if (keepSessions)
        context.setSessionSource(ssl_);
    SSL_set_connect_state(ssl_);
}

// One non-blocking step. On WouldBlock, wait for the event and call again; Ok says that the
// handshake is complete, not that the certificate was accepted.
sys::Result Stream::handshakeStep() {
    if (!ssl_)
        return {sys::Status::Error, EPROTO, 0};
    want_ = 0;
    ERR_clear_error();
    int r = SSL_do_handshake(ssl_);
    if (r == 1)
        return {};
    sys::Result res = fromSsl(r, false);
    if (res.status == sys::Status::Error && error_.empty())
        error_ = res.sysError == EPROTO ? "the peer does not speak TLS"
                                        : "the connection ended during the handshake";
    // A close_notify in the middle of a handshake is no orderly end, so it becomes an error and
    // callers need not handle Closed here.
    if (res.status == sys::Status::Closed) {
        error_ = "the connection ended during the handshake";
        return {sys::Status::Error, ECONNRESET, 0};
    }
    return res;
}

// Drives beginHandshake and handshakeStep to the end, starting a full handshake without
// resumption. timeoutMs covers all steps together and must not be negative: -1 would be a deadline
// already passed, not an endless wait as in waitReady.
HandshakeResult Stream::handshake(ClientContext& context, const std::string& peerName,
                                  bool keepSessions, int timeoutMs,
                                  std::span<const int> wakers) {
    HandshakeResult out;
    beginHandshake(context, peerName, false, keepSessions);
    if (!ssl_) {
        out.status = HandshakeStatus::Failed;
        out.error = error_;
        return out;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        sys::Result r = handshakeStep();
        if (r.status == sys::Status::Ok)
            break;
        if (r.status != sys::Status::WouldBlock) {
            out.status = HandshakeStatus::Failed;
            out.error = error_;
            return out;
        }
        sys::Result w = sys::waitReady(fd(), wants(POLLIN), msLeft(deadline), wakers);
        if (w.status == sys::Status::Cancelled) {
            out.status = HandshakeStatus::Cancelled;
            return out;
        }
        if (w.status != sys::Status::Ok) {
            out.status = w.status == sys::Status::Timeout ? HandshakeStatus::Timeout
                                                          : HandshakeStatus::Failed;
            out.error = "no TLS handshake from the server in time";
            return out;
        }
    }
    return peerResult();
}

HandshakeResult Stream::peerResult() const {
    HandshakeResult out;
    if (!ssl_) {
        out.status = HandshakeStatus::Failed;
        return out;
    }
    // A borrowed pointer that lives as long as the SSL object, so it is not freed here.
    X509* cert = SSL_get0_peer_certificate(ssl_);
    if (!cert) {
        out.status = HandshakeStatus::Failed;
        out.error = "the server sent no certificate";
        return out;
    }
    CertificateInfo& c = out.certificate;
    c.subject = nameText(X509_get_subject_name(cert));
    c.issuer = nameText(X509_get_issuer_name(cert));
    c.notBefore = timeText(X509_get0_notBefore(cert));
    c.notAfter = timeText(X509_get0_notAfter(cert));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &n) == 1)
        c.sha256 = fingerprintText(digest, n);
    long result = SSL_get_verify_result(ssl_);
    // Both must agree: OpenSSL's result holds a single code, while the list holds the different
    // errors that recordVerify let pass.
    out.verified = result == X509_V_OK && (!verifyErrors_ || verifyErrors_->empty());
    if (!out.verified) {
        const std::string& peerText = peer_;
        std::vector<int> errors = verifyErrors_ ? *verifyErrors_ : std::vector<int>{};
        // A resumed session skips the chain check and leaves the list empty; the result stored
        // with the session then supplies the reason.
        if (errors.empty())
            errors.push_back(int(result));
        for (int e : errors) {
            if (!c.problem.empty())
                c.problem += ' ';
            c.problem += problemText(e, peerText);
        }
    }
    return out;
}

// Sends close_notify but does not wait for the peer's. Does nothing on a plain connection. The
// deadline covers all retries, and as in handshake a negative timeout has already expired.
sys::Result Stream::closeNotify(int timeoutMs, std::span<const int> wakers) {
    if (!ssl_)
        return {};
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        want_ = 0;
        ERR_clear_error();
        int r = SSL_shutdown(ssl_);
        // 0 means that the alert was sent and the peer's has not arrived, 1 that both are done;
        // either is enough here.
        if (r >= 0)
            return {};
        sys::Result res = fromSsl(r, false);
        if (res.status != sys::Status::WouldBlock)
            return res;
        sys::Result w = sys::waitReady(fd(), wants(POLLOUT), msLeft(deadline), wakers);
        if (w.status != sys::Status::Ok)
            return w;
    }
}

std::string Stream::protocol() const {
    return ssl_ ? SSL_get_version(ssl_) : "";
}

std::string Stream::cipher() const {
    return ssl_ ? SSL_get_cipher_name(ssl_) : "";
}

// Meaningful once the handshake is complete; false on a plain connection.
bool Stream::resumed() const {
    return ssl_ && SSL_session_reused(ssl_) == 1;
}

} // namespace tw::net::tls
