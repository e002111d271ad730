#include "sftp/ssh_connection.h"

#include "sftp/known_hosts.h"
#include "sftp/ssh_connection_impl.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>

namespace tw::sftp {

namespace {

// libssh2's defaults without what OpenSSH 9 no longer offers by default (SHA-1 key exchange,
// ssh-rsa and ssh-dss host keys, CBC, 3DES, arcfour, MD5 and truncated MACs). Names libssh2
// does not know are left out by libssh2 itself, so newer ciphers count when it has them.
constexpr const char* kKex =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
    "ecdh-sha2-nistp521,diffie-hellman-group-exchange-sha256,diffie-hellman-group16-sha512,"
    "diffie-hellman-group18-sha512,diffie-hellman-group14-sha256";
constexpr const char* kHostKeys =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
    "rsa-sha2-256";
constexpr const char* kCiphers =
    "chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,aes256-gcm@openssh.com,aes128-ctr,"
    "aes192-ctr,aes256-ctr";
constexpr const char* kMacs =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512,"
    "hmac-sha1";

constexpr unsigned kWindow = 16u << 20; // enough in flight for a 20-50 ms link

std::string text(const char* s) {
    return s ? std::string(s) : std::string();
}

// The key's own type name: the first string of its wire form.
std::string blobKeyType(const std::string& blob) {
    if (blob.size() < 4) return {};
    const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
    const uint32_t n = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    if (n == 0 || n > 64 || n > blob.size() - 4) return {};
    std::string name = blob.substr(4, n);
    for (char c : name)
        if (!std::isprint(static_cast<unsigned char>(c))) return {};
    return name;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// An SSH channel as the SFTP layer's byte stream.
class SshStream : public SftpChannel {
public:
    SshStream(std::shared_ptr<SshConnection> owner, SshConnection::Impl& impl)
        : owner_(std::move(owner)), impl_(impl) {}

    net::InetError writeAll(const void* data, std::size_t n) override {
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            if (owner_->isClosed()) return impl_.cancelledError();
            net::InetError err;
            const ssize_t rc = impl_.run(
                [&] { return libssh2_channel_write(impl_.channel, p, n); }, err,
                impl_.options.replyTimeoutMs);
            if (err) return err;
            if (rc < 0) return impl_.failure(int(rc), "sending to the SFTP channel");
            p += rc;
            n -= std::size_t(rc);
        }
        return {};
    }

    net::InetError readSome(void* data, std::size_t n, std::size_t& got, int timeoutMs) override {
        got = 0;
        if (owner_->isClosed()) return impl_.cancelledError();
        if (n == 0) return {};
        const auto deadline = impl_.deadlineAfter(timeoutMs);
        for (;;) {
            const ssize_t rc = libssh2_channel_read(impl_.channel, static_cast<char*>(data), n);
            if (rc > 0) {
                got = std::size_t(rc);
                return {};
            }
            if (rc == 0 && libssh2_channel_eof(impl_.channel)) {
                if (owner_->isClosed()) return impl_.cancelledError();
                return net::makeError(net::ErrorCode::Aborted, "the server closed the SFTP channel");
            }
            if (rc < 0 && rc != LIBSSH2_ERROR_EAGAIN)
                return impl_.failure(int(rc), "reading the SFTP channel");
            if (net::InetError err = impl_.waitSocket(deadline)) return err;
        }
    }

    void close() override { owner_->close(); }

private:
    std::shared_ptr<SshConnection> owner_;
    SshConnection::Impl& impl_;
};

// Our list less what this libssh2 lacks. libssh2 1.10 would drop unknown names itself, but
// with an overlapping memcpy; handing it only names it knows avoids that.
std::string supportedOnly(LIBSSH2_SESSION* session, int type, const char* wanted) {
    const char** algs = nullptr;
    const int n = libssh2_session_supported_algs(session, type, &algs);
    std::string out;
    std::string list = wanted;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string name = list.substr(start, end - start);
        for (int i = 0; i < n; ++i)
            if (algs[i] && name == algs[i]) {
                if (!out.empty()) out += ',';
                out += name;
                break;
            }
        start = end + 1;
    }
    if (algs) libssh2_free(session, algs);
    return n < 0 ? std::string(wanted) : out;
}

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

} // namespace

std::string SshSecurity::describe() const {
    std::string out = "SSH, " + cipher + ", " + mac + ", " + keyExchange;
    out += "; host key " + hostKeyType + " " + fingerprint;
    switch (trust) {
    case HostKeyTrust::UserKnownHosts: out += " from ~/.ssh/known_hosts"; break;
    case HostKeyTrust::OwnKnownHosts: out += " trusted earlier in Tidewell"; break;
    case HostKeyTrust::AcceptedNow: out += " accepted by the user for this connection"; break;
    case HostKeyTrust::AcceptedAndSaved: out += " accepted by the user and remembered"; break;
    case HostKeyTrust::None: break;
    }
    return out;
}

SshConnection::Impl::~Impl() {
    if (session) {
        if (!closed.load()) (void)libssh2_session_disconnect(session, "Closed by the user");
        // With the socket shut down every send fails at once, so freeing never waits.
        shutdownSocket();
        libssh2_session_set_blocking(session, 1);
        if (channel) libssh2_channel_free(channel);
        libssh2_session_free(session);
    }
}

void SshConnection::Impl::shutdownSocket() {
    const int fd = liveFd.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

net::InetError SshConnection::Impl::cancelledError() const {
    return net::makeError(net::ErrorCode::Cancelled, "the connection was closed");
}

net::InetError SshConnection::Impl::waitSocket(Clock::time_point deadline) {
    if (closed.load()) return cancelledError();
    const int dirs = session ? libssh2_session_block_directions(session) : 0;
    short events = 0;
    if (dirs & LIBSSH2_SESSION_BLOCK_INBOUND) events |= POLLIN;
    if (dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) events |= POLLOUT;
    if (!events) events = POLLIN;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return net::makeError(net::ErrorCode::Timeout, "the server did not answer");
    const int wakers[] = {waker.fd()};
    const net::sys::Result r = net::sys::waitReady(socket.fd(), events, int(left.count()), wakers);
    switch (r.status) {
    case net::sys::Status::Ok:
    case net::sys::Status::WouldBlock: return closed.load() ? cancelledError() : net::InetError{};
    case net::sys::Status::Timeout:
        return net::makeError(net::ErrorCode::Timeout, "the server did not answer");
    case net::sys::Status::Cancelled: return cancelledError();
    case net::sys::Status::Closed:
    case net::sys::Status::Error: break;
    }
    return net::makeError(net::ErrorCode::Reset, "waiting on the connection failed");
}

net::InetError SshConnection::Impl::failure(int rc, const std::string& what) const {
    if (closed.load()) return cancelledError();
    char* message = nullptr;
    if (session) libssh2_session_last_error(session, &message, nullptr, 0);
    const std::string words = what + ": " + text(message) + " (" + std::to_string(rc) + ")";
    switch (rc) {
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
        return net::makeError(net::ErrorCode::Aborted, "the server closed the connection, " + words);
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
    case LIBSSH2_ERROR_TIMEOUT: return net::makeError(net::ErrorCode::Timeout, words);
    default: return net::makeError(net::ErrorCode::SecureChannel, words);
    }
}

net::InetError SshConnection::Impl::openSession(const std::string& host, uint16_t port) {
    std::vector<net::sys::Address> addresses;
    const int wakers[] = {waker.fd()};
    switch (net::sys::resolve(host, port, options.connectTimeoutMs, wakers, addresses)) {
    case net::sys::ResolveStatus::Ok: break;
    case net::sys::ResolveStatus::NotFound:
        return net::makeError(net::ErrorCode::NameNotResolved, "no address for " + host);
    case net::sys::ResolveStatus::Timeout:
        return net::makeError(net::ErrorCode::Timeout, "name resolution timed out");
    case net::sys::ResolveStatus::Cancelled: return cancelledError();
    }
    net::InetError last = net::makeError(net::ErrorCode::CannotConnect, "no address for " + host);
    for (const auto& a : addresses) {
        const net::sys::Result r =
            net::sys::Socket::connectTo(a, options.connectTimeoutMs, wakers, socket);
        if (r.status == net::sys::Status::Ok) break;
        if (r.status == net::sys::Status::Cancelled) return cancelledError();
        last = r.status == net::sys::Status::Timeout
                   ? net::makeError(net::ErrorCode::Timeout, "connecting to " + a.host() + " timed out")
                   : net::makeError(net::ErrorCode::CannotConnect, "cannot connect to " + a.host());
    }
    if (!socket.valid()) return last;
    liveFd.store(socket.fd());
    if (closed.load()) shutdownSocket(); // a close that came while connecting

    initLibrary();
    session = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
    if (!session) return net::makeError(net::ErrorCode::SecureChannel, "cannot start an SSH session");
    libssh2_session_set_blocking(session, 0);
    const std::pair<int, const char*> prefs[] = {
        {LIBSSH2_METHOD_KEX, kKex},         {LIBSSH2_METHOD_HOSTKEY, kHostKeys},
        {LIBSSH2_METHOD_CRYPT_CS, kCiphers}, {LIBSSH2_METHOD_CRYPT_SC, kCiphers},
        {LIBSSH2_METHOD_MAC_CS, kMacs},      {LIBSSH2_METHOD_MAC_SC, kMacs},
        {LIBSSH2_METHOD_COMP_CS, "none"},    {LIBSSH2_METHOD_COMP_SC, "none"},
    };
    for (const auto& [type, list] : prefs) {
        const std::string usable = supportedOnly(session, type, list);
        if (int rc = libssh2_session_method_pref(session, type, usable.c_str()))
            return failure(rc, "setting the SSH algorithms");
    }

    net::InetError err;
    const int rc = run([&] { return libssh2_session_handshake(session, socket.fd()); }, err,
                       options.replyTimeoutMs);
    if (err) return err;
    if (rc) return failure(rc, "SSH handshake with " + host);
    security.keyExchange = text(libssh2_session_methods(session, LIBSSH2_METHOD_KEX));
    security.hostKeyAlgorithm = text(libssh2_session_methods(session, LIBSSH2_METHOD_HOSTKEY));
    security.cipher = text(libssh2_session_methods(session, LIBSSH2_METHOD_CRYPT_CS));
    security.mac = text(libssh2_session_methods(session, LIBSSH2_METHOD_MAC_CS));
    return {};
}

net::InetError SshConnection::Impl::checkHostKey(const std::string& rawHost, uint16_t port) {
    const std::string host = lower(rawHost);
    std::size_t length = 0;
    int type = 0;
    const char* blob = libssh2_session_hostkey(session, &length, &type);
    if (!blob || length == 0)
        return net::makeError(net::ErrorCode::CertificateRefused, "the server sent no host key");
    detail::ServerKey key{std::string(blob, length), type};
    security.hostKeyType = blobKeyType(key.blob);
    security.fingerprint = net::sha256Fingerprint(
        reinterpret_cast<const unsigned char*>(key.blob.data()), key.blob.size());
    const std::string where = host + ":" + std::to_string(port);

    const std::string folder = options.sshFolder.empty()
                                   ? text(std::getenv("HOME")) + "/.ssh"
                                   : options.sshFolder;
    detail::KnownHostsFile user(session), own(session);
    user.load(folder + "/known_hosts");
    own.load(options.ownKnownHostsPath);
    const detail::KeyLookup inUser = user.check(host, port, key);
    const detail::KeyLookup inOwn = own.check(host, port, key);

    if (inUser.status == detail::KeyStatus::Revoked || inOwn.status == detail::KeyStatus::Revoked) {
        notice("The host key of " + where + " (" + security.fingerprint +
               ") is marked as revoked in known_hosts: not connected.");
        return net::makeError(net::ErrorCode::CertificateRefused, "revoked host key");
    }
    if (inUser.status == detail::KeyStatus::Match) {
        security.trust = HostKeyTrust::UserKnownHosts;
        return {};
    }
    if (inOwn.status == detail::KeyStatus::Match) {
        security.trust = HostKeyTrust::OwnKnownHosts;
        return {};
    }

    net::HostKeyInfo info;
    info.host = host;
    info.port = port;
    info.keyType = security.hostKeyType;
    info.fingerprint = security.fingerprint;
    info.knownFingerprint = inUser.status == detail::KeyStatus::Mismatch ? inUser.knownFingerprint
                                                                          : inOwn.knownFingerprint;
    const std::string changedWords =
        "The host key of " + where + " has changed: on record " + info.knownFingerprint +
        ", now " + info.fingerprint + ". Someone may be impersonating the server.";
    if (info.changed()) notice(changedWords);

    const net::HostKeyAnswer answer =
        options.askHostKey ? options.askHostKey(info) : net::HostKeyAnswer::Cancel;
    if (closed.load()) return cancelledError();
    if (answer == net::HostKeyAnswer::Cancel) {
        if (info.changed())
            return net::makeError(net::ErrorCode::CertificateRefused,
                                  changedWords + " Not connected.");
        notice("The host key of " + where + " (" + info.keyType + " " + info.fingerprint +
               ") was not trusted: not connected.");
        return net::makeError(net::ErrorCode::CertificateRefused, "host key not trusted");
    }
    security.trust = HostKeyTrust::AcceptedNow;
    if (answer == net::HostKeyAnswer::ConnectAlways) {
        if (options.ownKnownHostsPath.empty()) {
            notice("There is no known-hosts file to remember the host key in.");
        } else if (net::InetError e = detail::rememberHostKey(session, options.ownKnownHostsPath,
                                                              host, port, key)) {
            notice("The host key could not be saved (" + e.detail + ").");
        } else {
            security.trust = HostKeyTrust::AcceptedAndSaved;
            notice("The host key of " + where + " is now trusted.");
        }
    }
    return {};
}

net::InetError SshConnection::Impl::startSftp() {
    net::InetError err;
    channel = run(
        [&] {
            return libssh2_channel_open_ex(session, "session", sizeof "session" - 1, kWindow,
                                           LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0);
        },
        err, options.replyTimeoutMs);
    if (err) return err;
    if (!channel) return failure(lastErrno(), "opening an SSH channel");
    // stderr of the subsystem is not ours to show, and must not eat the window.
    int rc = run([&] {
        return libssh2_channel_handle_extended_data2(channel, LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
    }, err, options.replyTimeoutMs);
    if (err) return err;
    rc = run([&] { return libssh2_channel_subsystem(channel, "sftp"); }, err,
             options.replyTimeoutMs);
    if (err) return err;
    if (rc) {
        if (rc == LIBSSH2_ERROR_CHANNEL_REQUEST_DENIED)
            return net::makeError(net::ErrorCode::SecureChannel,
                                  "the server refused the SFTP subsystem");
        return failure(rc, "starting SFTP");
    }
    return {};
}

SshConnection::SshConnection(SshOptions options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>(options_, closed_)) {}

SshConnection::~SshConnection() = default;

net::InetError SshConnection::connect(const std::string& host, uint16_t port,
                                      const std::string& user, const std::string& password) {
    if (impl_->session)
        return net::makeError(net::ErrorCode::InvalidOperation, "already connected");
    for (const std::string* s : {&host, &user, &password})
        if (s->find('\0') != std::string::npos || s->find('\n') != std::string::npos ||
            s->find('\r') != std::string::npos)
            return net::makeError(net::ErrorCode::InvalidParameter, "Supplied parameters are invalid");
    if (closed_.load()) return impl_->cancelledError();
    impl_->host = host;
    if (net::InetError e = impl_->openSession(host, port)) return e;
    if (net::InetError e = impl_->checkHostKey(host, port)) return e;
    std::string name = user;
    if (name.empty()) name = text(std::getenv("USER"));
    if (net::InetError e = impl_->login(name, password)) return e;
    if (net::InetError e = impl_->startSftp()) return e;
    impl_->ready = true;
    return {};
}

std::shared_ptr<SftpChannel> SshConnection::channel() {
    if (!impl_->ready) return nullptr;
    return std::make_shared<SshStream>(shared_from_this(), *impl_);
}

void SshConnection::close() {
    closed_.store(true);
    impl_->waker.signal();
    impl_->shutdownSocket();
}

const SshSecurity& SshConnection::security() const {
    return impl_->security;
}

} // namespace tw::sftp
