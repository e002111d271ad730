#include "ftp/ftp_client.h"

#include "ftp/control_connection.h"
#include "ftp/listing_parser.h"
#include "ftp/listing_reader.h"
#include "ftp/reply_parser.h"
#include "net/socket_posix.h"
#include "net/tls_stream.h"

#include <chrono>
#include <ctime>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <vector>

namespace tw::ftp {

using detail::Canceller;
using detail::CancelChain;
using detail::ControlConnection;
using detail::hasLineBreakOrNul;

namespace {

net::InetError cancelled() {
    return net::failureError(net::Failure::Cancelled);
}

net::InetError refused(const FtpReply& reply) {
    return net::failureError(net::Failure::ServerRefused,
                             "server replied " + std::to_string(reply.code));
}

// Maps a failed socket call on a data or control connection.
net::InetError socketFailure(const net::sys::Result& r, const char* what) {
    switch (r.status) {
    case net::sys::Status::Cancelled:
        return cancelled();
    case net::sys::Status::Timeout:
        return net::failureError(net::Failure::Timeout, std::string(what) + " timed out");
    case net::sys::Status::Error:
        if (net::sys::isResetError(r.sysError))
            return net::failureError(net::Failure::ControlReset, std::string(what) + " was reset");
        return net::failureError(net::Failure::ConnectRefused, std::string(what) + " failed");
    default:
        return net::failureError(net::Failure::ControlClosed, std::string(what) + " closed");
    }
}

ListingClock today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return ListingClock{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// A name the engine could neither send back in a command nor use as a local file name.
bool unusableName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return true;
    // A plain scan: find_first_of makes one memchr call per character, a tenth of the reading
    // thread's time in a 1,000,000-entry listing.
    for (char c : name)
        if (c == '/' || c == '\r' || c == '\n' || c == '\0')
            return true;
    return false;
}

constexpr std::size_t kMaxListingLine = 64 * 1024;

// The inactivity limit of a data connection: renewed only when data moves, so bytes trickling
// in on the control connection cannot keep a stalled transfer waiting forever.
class DataIdle {
public:
    explicit DataIdle(int limitMs) : limitMs_(limitMs) { renew(); }
    void renew() {
        until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs_);
    }
    int leftMs() const {
        if (limitMs_ < 0)
            return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until_ - std::chrono::steady_clock::now());
        return left.count() < 0 ? 0 : int(left.count());
    }
private:
    int limitMs_;
    std::chrono::steady_clock::time_point until_;
};

} // namespace

// ---------------------------------------------------------------------------------------------

struct InternetSession::Impl {
    Timeouts timeouts;
    std::shared_ptr<Canceller> cancel = std::make_shared<Canceller>();
    CancelChain chain{cancel};
    mutable std::mutex mutex;
    std::string lastResponse;
};

InternetSession::InternetSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InternetSession::~InternetSession() = default;

std::shared_ptr<InternetSession> InternetSession::open(Timeouts timeouts) {
    auto impl = std::make_unique<Impl>();
    impl->timeouts = timeouts;
    return std::make_shared<InternetSession>(std::move(impl));
}

void InternetSession::close() {
    impl_->cancel->close();
}

bool InternetSession::isClosed() const {
    return impl_->chain.cancelled();
}

const Timeouts& InternetSession::timeouts() const {
    return impl_->timeouts;
}

std::string InternetSession::lastResponseInfo() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lastResponse;
}

// ---------------------------------------------------------------------------------------------

// The data side of one RETR, STOR, LIST or MLSD.
struct Transfer {
    net::tls::Stream data;
    bool ended = false;     // the peer ended the data (or it broke)
    bool dataBroken = false; // ended by a reset, not an orderly close
    bool truncated = false;  // TLS data ended without close_notify
    bool upload = false;
    uint64_t moved = 0;      // bytes received
    int64_t expected = -1;   // the size a download should have, when known
    bool finalSeen = false;
    FtpReply final;
    uint64_t restartAt = 0; // REST asked for before the transfer command
    bool restarted = false; // and accepted (350)
    net::InetError failure;      // told on the control connection; the data already come goes first
    std::chrono::steady_clock::time_point drainUntil; // how long data may still come then
};

struct FileTransfer;

struct FtpSession::Impl {
    std::shared_ptr<InternetSession> internet;
    Timeouts timeouts;
    std::shared_ptr<Canceller> cancel = std::make_shared<Canceller>();
    CancelChain chain;
    std::mutex op; // one control exchange at a time
    ControlConnection ctl;
    std::atomic<bool> passive{false};
    bool epsvRefused = false;
    bool featKnown = false, useMlsd = false;
    bool offersSize = false, offersMlst = false, offersMdtm = false; // as FEAT says
    bool sizeUnknown = false, mlstUnknown = false; // the server did not know the command
    // Listings and size queries can be stopped without ending the session (stopCommands).
    std::mutex stopMutex;
    bool commandsStopped = false;
    std::shared_ptr<Canceller> commandStop; // of the stoppable call running now
    char type = 0;                      // TYPE last set: 'I', 'A' or unknown
    std::shared_ptr<FileTransfer> activeFile; // an open file whose transfer runs
    int pendingFinal = 0;                // final replies owed for transfers given up
    std::size_t maxListingEntries = kMaxListingEntries;
    std::size_t maxListingBytes = kMaxListingBytes;
    std::shared_ptr<net::tls::ClientContext> tlsContext; // set when the control connection is TLS
    std::string tlsPeer;        // the name the certificate was checked against
    std::string tlsFingerprint; // the control connection's certificate
    bool protectData = false;   // PROT P in force
    SessionSecurity security;

    explicit Impl(std::shared_ptr<InternetSession> in)
        : internet(std::move(in)), timeouts(internet->timeouts()),
          chain(internet->impl().chain, cancel) {}
    ~Impl() { ctl.quitQuietly(); }

    net::InetError login(const std::string& host, uint16_t port, const std::string& user,
                    const std::string& password, const TlsOptions& tls);
    net::InetError startTls(const std::string& host, const TlsOptions& tls);
    net::InetError protect(const TlsOptions& tls);
    net::InetError secureData(Transfer& t, const CancelChain& c);
    net::InetError openChannel(const std::string& cmd, Transfer& t, const CancelChain& c);
    net::InetError prepare();
    net::InetError command(const std::string& line, FtpReply& reply);
    // The chain of a call that stopCommands may stop: the session's, and a stop of its own.
    CancelChain stoppable();
    // A command whose reply wait may be stopped; a stopped wait leaves the reply owed.
    net::InetError stoppableCommand(const std::string& line, FtpReply& reply, const CancelChain& c);
    net::InetError ensureFeatures();
    net::InetError sizeOf(const std::string& path, uint64_t& size, const CancelChain& c);
    net::InetError sizeByListing(const std::string& path, uint64_t& size, const CancelChain& c);
    net::InetError simple(const std::string& line, int wantKind);
    // One command naming a remote entry, answered 2xx; the name is checked before anything
    // is sent.
    net::InetError nameCommand(const char* verb, const std::string& name, const char* what);
    net::InetError ensureType(char t);
    void switchToPassive(const std::string& why);
    net::InetError openData(const std::string& cmd, Transfer& t, const CancelChain& c);
    net::InetError openActive(const std::string& cmd, Transfer& t, const CancelChain& c,
                         bool& fallBack, std::string& why);
    net::InetError openPassive(const std::string& cmd, Transfer& t, const CancelChain& c);
    // Sends REST when the transfer asks for a restart offset; a refusal is not a failure.
    net::InetError restartIfAsked(Transfer& t);
    net::InetError readData(Transfer& t, char* buffer, std::size_t n, std::size_t& got,
                       const CancelChain& c, bool gather);
    net::InetError writeData(Transfer& t, const char* buffer, std::size_t n, const CancelChain& c);
    net::InetError endTransfer(Transfer& t, const CancelChain& c);
    bool watchControl(Transfer& t, net::InetError& error);
    // Waits until the data connection is ready for `events`, watching the control connection
    // meanwhile (a final reply may come before the data has ended).
    net::InetError waitData(Transfer& t, short events, const DataIdle& idle, const CancelChain& c,
                       bool* fromControl = nullptr);
    // Parses the listing while it arrives, handing the entries to `sink` after every read;
    // `leftOut` counts the entries dropped for their names.
    net::InetError readListing(Transfer& t, bool mlsd, const ListingSink& sink,
                               std::size_t& entries, std::size_t& leftOut, const CancelChain& c);
    // One listing command whose data may be stopped (`c`); what it owes is settled.
    net::InetError runListing(const std::string& cmd, bool mlsd, const ListingSink& sink,
                         std::size_t& entries, std::size_t& leftOut, const CancelChain& c);
    net::InetError listing(const ListingSink& sink, std::size_t* leftOut);
};

struct FtpFind::Impl {
    std::shared_ptr<Canceller> cancel = std::make_shared<Canceller>();
    CancelChain chain;
    std::vector<FindData> entries;
    std::size_t next = 1;
};

// One file's transfer, shared by its FtpFile and, while it runs, its session (which gives it up
// at its next command when the FtpFile went without being able to).
struct FileTransfer {
    FtpSession::Impl& s; // outlives this: the FtpFile holds the session, the session this
    std::shared_ptr<Canceller> cancel = std::make_shared<Canceller>();
    CancelChain chain;
    Access access;
    Transfer t;
    bool done = false; // the outcome is known and the session is free again
    net::InetError result;

    FileTransfer(FtpSession::Impl& session, Access a)
        : s(session), chain(s.chain, cancel), access(a) {}
    // With s.op held: drops the transfer, the session owes itself the final reply.
    void abandon(net::InetError why) {
        if (done)
            return;
        t.data.reset();
        if (!t.finalSeen)
            ++s.pendingFinal;
        settle(std::move(why));
    }
    void settle(net::InetError outcome) {
        t.data.reset();
        done = true;
        result = std::move(outcome);
        if (s.activeFile.get() == this)
            s.activeFile.reset(); // never the last reference: every caller holds one
    }
    net::InetError complete() {
        net::InetError e = s.endTransfer(t, chain);
        if (e.code == net::kErrCancelled) {
            abandon(e);
            return e;
        }
        settle(e);
        return e;
    }
};

struct FtpFile::Impl {
    std::shared_ptr<FtpSession> session; // the parent lives as long as its file
    std::shared_ptr<FileTransfer> transfer;
};

// ---------------------------------------------------------------------------------------------

net::InetError FtpSession::Impl::login(const std::string& host, uint16_t port,
                                       const std::string& user, const std::string& password,
                                       const TlsOptions& tls) {
    std::vector<net::sys::Address> addresses;
    switch (net::sys::resolve(host, port, timeouts.connectMs, chain.fds(), addresses)) {
    case net::sys::ResolveStatus::Ok:
        break;
    case net::sys::ResolveStatus::NotFound:
        return net::failureError(net::Failure::HostNotFound, "no address for " + host);
    case net::sys::ResolveStatus::Timeout:
        return net::failureError(net::Failure::Timeout, "name resolution timed out");
    case net::sys::ResolveStatus::Cancelled:
        return cancelled();
    }
    net::sys::Socket socket;
    net::InetError last;
    for (const auto& a : addresses) {
        net::sys::Result r =
            net::sys::Socket::connectTo(a, timeouts.connectMs, chain.fds(), socket);
        if (r.status == net::sys::Status::Ok) {
            last = {};
            break;
        }
        last =
            r.status == net::sys::Status::Error
                ? net::failureError(net::Failure::ConnectRefused, "cannot connect to " + a.host())
                : socketFailure(r, "connect");
        if (last.code == net::kErrCancelled)
            return last;
    }
    if (!socket.valid())
        return last;
    ctl.attach(std::move(socket), password);

    FtpReply reply;
    if (tls.mode == TlsMode::Implicit) {
        if (net::InetError e = startTls(host, tls))
            return e;
    }
    if (net::InetError e = ctl.readFinalReply(reply, chain, timeouts.replyMs))
        return e;
    if (reply.kind() != 2)
        return refused(reply);

    if (tls.mode == TlsMode::WhenOffered || tls.mode == TlsMode::Explicit) {
        if (net::InetError e = command("AUTH TLS", reply))
            return e;
        if (reply.kind() == 2) {
            // Bytes after the 234 would be read as if they had come through TLS.
            if (ctl.hasUnreadBytes())
                return net::failureError(net::Failure::ProtocolViolation,
                                         "data after the AUTH TLS reply");
            if (net::InetError e = startTls(host, tls))
                return e;
        } else if (reply.kind() == 5 && tls.mode == TlsMode::WhenOffered) {
            if (tls.notice)
                tls.notice("The server does not offer TLS (AUTH TLS: " +
                           std::to_string(reply.code) +
                           "): the login, password included, and all data go unencrypted.");
        } else {
            if (tls.notice)
                tls.notice("The server refused AUTH TLS (" + std::to_string(reply.code) +
                           "); this site requires TLS, so nothing more was sent.");
            return net::failureError(net::Failure::SecureChannel, "AUTH TLS refused");
        }
    }

    const std::string name = user.empty() ? "anonymous" : user;
    if (net::InetError e = command("USER " + name, reply))
        return e;
    if (reply.kind() == 2)
        return protect(tls);
    if (reply.code == 332)
        return net::failureError(net::Failure::LoginFailed, "the server demands an account (ACCT)");
    if (reply.code == 530)
        return net::failureError(net::Failure::UserRefused, "user refused");
    if (reply.kind() != 3)
        return net::failureError(net::Failure::LoginFailed, "USER: " + std::to_string(reply.code));

    const std::string pass = password.empty() && user.empty() ? "anonymous@" : password;
    if (net::InetError e = command("PASS " + pass, reply))
        return e;
    if (reply.kind() == 2)
        return protect(tls);
    if (reply.code == 530)
        return net::failureError(net::Failure::PasswordRefused, "password refused");
    if (reply.code == 332)
        return net::failureError(net::Failure::LoginFailed, "the server demands an account (ACCT)");
    return net::failureError(net::Failure::LoginFailed, "PASS: " + std::to_string(reply.code));
}

net::InetError FtpSession::Impl::startTls(const std::string& host, const TlsOptions& tls) {
    std::string why;
    tlsContext = net::tls::ClientContext::create(why);
    if (!tlsContext)
        return net::failureError(net::Failure::SecureChannel, why);
    net::tls::HandshakeResult r = ctl.startTls(*tlsContext, host, chain, timeouts.connectMs);
    switch (r.status) {
    case net::tls::HandshakeStatus::Ok:
        break;
    case net::tls::HandshakeStatus::Cancelled:
        return cancelled();
    case net::tls::HandshakeStatus::Timeout:
        if (tls.notice)
            tls.notice("TLS handshake failed: no answer from the server in time.");
        return net::failureError(net::Failure::Timeout, "TLS handshake timed out");
    case net::tls::HandshakeStatus::Failed:
        if (tls.notice)
            tls.notice("TLS handshake failed: " +
                       (r.error.empty() ? std::string("the server broke it off") : r.error) + ".");
        return net::failureError(net::Failure::SecureChannel, "TLS handshake: " + r.error);
    }
    if (!r.verified) {
        net::CertificateInfo info = r.certificate;
        info.host = host;
        info.port = ctl.peer().port();
        if (!tls.trustCertificate || !tls.trustCertificate(info)) {
            if (tls.notice)
                tls.notice("Server certificate not trusted: " + info.problem);
            return net::failureError(net::Failure::CertificateRefused, info.problem);
        }
        if (chain.cancelled())
            return cancelled();
    }
    tlsPeer = host;
    tlsFingerprint = r.certificate.sha256;
    security.encrypted = true;
    security.verified = r.verified;
    security.protocol = ctl.stream().protocol();
    security.cipher = ctl.stream().cipher();
    return {};
}

// After the login over TLS: protection of the data connections too.
net::InetError FtpSession::Impl::protect(const TlsOptions& tls) {
    if (!security.encrypted)
        return {};
    std::string loginReply = ctl.lastResponse(); // the welcome text, shown after connecting
    FtpReply reply;
    if (net::InetError e = command("PBSZ 0", reply))
        return e;
    if (reply.kind() == 2) {
        if (net::InetError e = command("PROT P", reply))
            return e;
    }
    if (reply.kind() != 2) {
        if (tls.mode != TlsMode::WhenOffered || reply.kind() != 5) {
            if (tls.notice)
                tls.notice("The server refused to encrypt the data connections (" +
                           std::to_string(reply.code) + "); this site requires TLS.");
            return net::failureError(net::Failure::SecureChannel, "PROT P refused");
        }
        if (tls.notice)
            tls.notice("The server refused to encrypt the data connections (" +
                       std::to_string(reply.code) +
                       "): listings and files go unencrypted.");
    } else {
        protectData = security.dataEncrypted = true;
    }
    ctl.setLastResponse(loginReply);
    return {};
}

// Start of every session command, with `op` held.
net::InetError FtpSession::Impl::prepare() {
    ctl.beginCall();
    if (chain.cancelled())
        return cancelled();
    if (std::shared_ptr<FileTransfer> file = activeFile) {
        if (!file->chain.cancelled())
            return net::failureError(net::Failure::TransferInProgress,
                                     "a file of this session is open");
        file->abandon(cancelled());
    }
    if (!ctl.alive())
        return net::failureError(net::Failure::SessionDead, "control connection lost earlier");
    FtpReply reply;
    while (pendingFinal > 0) {
        if (net::InetError e = ctl.readFinalReply(reply, chain, timeouts.replyMs))
            return e;
        --pendingFinal;
    }
    // Replies nobody asked for (a late answer to an earlier transfer) would pair with the wrong
    // command.
    net::InetError e;
    while (ctl.pollReply(reply, e)) {
    }
    return e;
}

net::InetError FtpSession::Impl::command(const std::string& line, FtpReply& reply) {
    if (net::InetError e = ctl.send(line, chain, timeouts.replyMs))
        return e;
    return ctl.readFinalReply(reply, chain, timeouts.replyMs);
}

net::InetError FtpSession::Impl::simple(const std::string& line, int wantKind) {
    FtpReply reply;
    if (net::InetError e = command(line, reply))
        return e;
    if (reply.kind() != wantKind)
        return refused(reply);
    return {};
}

net::InetError FtpSession::Impl::ensureType(char t) {
    if (type == t)
        return {};
    type = 0;
    if (net::InetError e = simple(std::string("TYPE ") + t, 2))
        return e;
    type = t;
    return {};
}

void FtpSession::Impl::switchToPassive(const std::string& why) {
    passive = true;
    ctl.addNotice("Active mode failed (" + why + "); switched to passive mode for this session.");
}

net::InetError FtpSession::Impl::openData(const std::string& cmd, Transfer& t,
                                          const CancelChain& c) {
    net::InetError e = openChannel(cmd, t, c);
    if (e || !protectData)
        return e;
    return secureData(t, c);
}

// The data connection of a PROT P session: a TLS client that resumes the control connection's
// session (servers refuse data connections that do not), with the same certificate.
net::InetError FtpSession::Impl::secureData(Transfer& t, const CancelChain& c) {
    auto failed = [&](net::InetError why) {
        t.data.reset();
        if (why.code == net::kErrCancelled || t.finalSeen)
            return why;
        // The server says why it gave up (a refused session reuse, ...) once it saw the close.
        FtpReply reply;
        net::InetError e = ctl.readFinalReply(reply, c, timeouts.replyMs, false);
        if (e) {
            ++pendingFinal;
            return why;
        }
        t.finalSeen = true;
        t.final = reply;
        return reply.kind() == 2 ? why : refused(reply);
    };
    t.data.beginHandshake(*tlsContext, tlsPeer, true, false);
    DataIdle idle(timeouts.dataMs);
    for (;;) {
        if (c.cancelled())
            return cancelled();
        net::sys::Result r = t.data.handshakeStep();
        if (r.status == net::sys::Status::Ok)
            break;
        if (r.status != net::sys::Status::WouldBlock)
            return failed(net::failureError(net::Failure::SecureChannel,
                                       "TLS on the data connection: " + t.data.handshakeError()));
        if (net::InetError e = waitData(t, t.data.wants(POLLIN), idle, c))
            return failed(e);
    }
    if (t.data.peerResult().certificate.sha256 != tlsFingerprint) {
        // Someone else may have answered: nothing goes over it, and the user is told why
        // before the server's reply (which rarely says).
        ctl.addNotice("The data connection presented another certificate than the server's.");
        return failed(net::failureError(net::Failure::SecureChannel,
                                   "the data connection shows another certificate"));
    }
    return {};
}

net::InetError FtpSession::Impl::openChannel(const std::string& cmd, Transfer& t,
                                        const CancelChain& c) {
    if (!passive) {
        bool fallBack = false;
        std::string why;
        net::InetError e = openActive(cmd, t, c, fallBack, why);
        if (!fallBack)
            return e;
        switchToPassive(why);
        const uint64_t restartAt = t.restartAt;
        const bool upload = t.upload;
        t = Transfer{};
        t.restartAt = restartAt;
        t.upload = upload;
    }
    return openPassive(cmd, t, c);
}

net::InetError FtpSession::Impl::restartIfAsked(Transfer& t) {
    t.restarted = false;
    if (t.restartAt == 0)
        return {};
    FtpReply reply;
    if (net::InetError e = command("REST " + std::to_string(t.restartAt), reply))
        return e;
    t.restarted = reply.code == 350;
    return {};
}

// What came on the control connection while a data connection is pending or open. Returns
// true to go on; false with `error` set when the transfer failed.
bool FtpSession::Impl::watchControl(Transfer& t, net::InetError& error) {
    FtpReply reply;
    while (!t.finalSeen && ctl.pollReply(reply, error)) {
        if (reply.kind() == 1)
            continue;
        t.finalSeen = true;
        t.final = reply;
        if (reply.kind() != 2) {
            error = refused(reply);
            return false;
        }
    }
    return !error;
}

net::InetError FtpSession::Impl::openActive(const std::string& cmd, Transfer& t,
                                            const CancelChain& c, bool& fallBack,
                                            std::string& why) {
    net::sys::Socket listener;
    net::sys::Address here;
    if (net::sys::Socket::listenOn(ctl.local(), listener).status != net::sys::Status::Ok ||
        !listener.localAddress(here)) {
        fallBack = true;
        why = "cannot listen for the data connection";
        return {};
    }
    std::string portCommand;
    if (here.isIpv6()) {
        portCommand = "EPRT |2|" + here.host() + "|" + std::to_string(here.port()) + "|";
    } else {
        std::string h = here.host();
        for (char& ch : h)
            if (ch == '.')
                ch = ',';
        portCommand = "PORT " + h + "," + std::to_string(here.port() >> 8) + "," +
                      std::to_string(here.port() & 0xff);
    }
    FtpReply reply;
    if (net::InetError e = command(portCommand, reply))
        return e;
    if (reply.kind() == 5) {
        fallBack = true;
        why = "the server refused " + portCommand.substr(0, 4);
        return {};
    }
    if (reply.kind() != 2)
        return refused(reply);

    if (net::InetError e = restartIfAsked(t))
        return e;
    if (net::InetError e = ctl.send(cmd, c, timeouts.replyMs))
        return e;
    if (net::InetError e = ctl.readReply(reply, c, timeouts.replyMs))
        return e;
    if (reply.code == 425) {
        fallBack = true;
        why = "the server could not connect";
        return {};
    }
    if (reply.kind() >= 3) {
        t.final = reply;
        return refused(reply);
    }
    if (reply.kind() == 2) {
        t.finalSeen = true;
        t.final = reply;
    }

    // Wait for the server's connection, from the control connection's peer only.
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(timeouts.activeAcceptMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            break;
        bool controlReady = false;
        net::sys::Result r = net::sys::waitReady(listener.fd(), POLLIN, int(left), c.fds(),
                                       t.finalSeen ? -1 : ctl.fd(), &controlReady);
        if (r.status == net::sys::Status::Cancelled)
            return cancelled();
        if (r.status == net::sys::Status::Timeout)
            break;
        if (r.status != net::sys::Status::Ok)
            return socketFailure(r, "waiting for the data connection");
        if (controlReady) {
            net::InetError e;
            if (!watchControl(t, e)) {
                if (t.finalSeen && t.final.code == 425) {
                    fallBack = true;
                    why = "the server could not connect";
                    return {};
                }
                return e;
            }
        }
        net::sys::Socket accepted;
        net::sys::Result a = listener.acceptFrom(ctl.peer(), 0, c.fds(), accepted);
        if (a.status == net::sys::Status::Ok) {
            t.data = net::tls::Stream(std::move(accepted));
            return {};
        }
        if (a.status == net::sys::Status::Cancelled)
            return cancelled();
    }

    // No connection came. The refused listener makes a real server give up with 425 at once;
    // then this transfer is retried passively. A server that stays silent owes the reply.
    listener.reset();
    why = "no data connection from the server";
    if (t.finalSeen) {
        fallBack = true;
        return {};
    }
    net::InetError e = ctl.readFinalReply(reply, c, timeouts.activeAcceptMs, false);
    if (!e) {
        fallBack = true;
        return {};
    }
    if (e.code == net::kErrTimeout) {
        ++pendingFinal;
        switchToPassive(why);
    }
    return e;
}

net::InetError FtpSession::Impl::openPassive(const std::string& cmd, Transfer& t,
                                        const CancelChain& c) {
    std::optional<uint16_t> port;
    FtpReply reply;
    if (!epsvRefused) {
        if (net::InetError e = command("EPSV", reply))
            return e;
        if (reply.code == 229)
            port = parseEpsvPort(reply.text);
        if (!port) {
            if (reply.kind() == 4)
                return refused(reply);
            // Over IPv6 PASV cannot stand in, so EPSV stays: each transfer shows the server's
            // own answer to it.
            if (ctl.peer().isIpv6())
                return reply.kind() == 2 ? net::protocolError(net::ProtocolFault::BadPassiveReply,
                                                         "unreadable EPSV reply")
                                         : refused(reply);
            epsvRefused = true;
        }
    }
    if (!port) {
        if (net::InetError e = command("PASV", reply))
            return e;
        if (reply.kind() != 2)
            return refused(reply);
        port = parsePasvPort(reply.text);
        if (!port)
            return net::protocolError(net::ProtocolFault::BadPassiveReply, "unreadable PASV reply");
    }
    // The address a 227 names is ignored: the data connection goes where the control one goes.
    net::sys::Address to = ctl.peer();
    to.setPort(*port);
    net::sys::Socket connected;
    net::sys::Result r = net::sys::Socket::connectTo(to, timeouts.connectMs, c.fds(), connected);
    if (r.status != net::sys::Status::Ok)
        return r.status == net::sys::Status::Error
                   ? net::failureError(net::Failure::ConnectRefused,
                                       "cannot open the data connection")
                   : socketFailure(r, "data connection");
    t.data = net::tls::Stream(std::move(connected));

    if (net::InetError e = restartIfAsked(t))
        return e;
    if (net::InetError e = ctl.send(cmd, c, timeouts.replyMs))
        return e;
    if (net::InetError e = ctl.readReply(reply, c, timeouts.replyMs))
        return e;
    if (reply.kind() >= 3) {
        t.data.reset();
        t.final = reply;
        return refused(reply);
    }
    if (reply.kind() == 2) {
        t.finalSeen = true;
        t.final = reply;
    }
    return {};
}

// Returns what has arrived, waiting only while nothing has: bytes already there cost one
// recv, so progress moves on a slow link and an abort loses nothing that came. With `gather`
// it reads on until n bytes arrived or the data ended (t.ended). A failure reply on the
// control connection ends it early.
net::InetError FtpSession::Impl::readData(Transfer& t, char* buffer, std::size_t n,
                                          std::size_t& got, const CancelChain& c, bool gather) {
    got = 0;
    DataIdle idle(timeouts.dataMs);
    while (got < n && !t.ended) {
        if (c.cancelled())
            return cancelled();
        net::sys::Result r = t.data.recvSome(buffer + got, n - got);
        if (r.status == net::sys::Status::Ok) {
            got += r.count;
            t.moved += r.count;
            if (!gather)
                return {};
            idle.renew();
            continue;
        }
        if (r.status == net::sys::Status::Closed || r.status == net::sys::Status::Error) {
            t.ended = true;
            t.dataBroken = r.status == net::sys::Status::Error;
            t.truncated = r.status == net::sys::Status::Closed && !t.data.cleanEnd();
            t.data.reset();
            break;
        }
        if (t.failure) {
            // Data sent before the failure may still be on its way: wait for it briefly.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            t.drainUntil - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0)
                return t.failure;
            net::sys::Result w =
                net::sys::waitReady(t.data.fd(), t.data.wants(POLLIN), int(left), c.fds());
            if (w.status == net::sys::Status::Cancelled)
                return cancelled();
            if (w.status != net::sys::Status::Ok)
                return t.failure;
            continue;
        }
        bool fromControl = false;
        if (net::InetError e = waitData(t, t.data.wants(POLLIN), idle, c, &fromControl)) {
            if (!fromControl)
                return e;
            // A failure reply or a lost control connection: first take what the data
            // connection still brings.
            t.failure = e;
            t.drainUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        }
    }
    return {};
}

net::InetError FtpSession::Impl::waitData(Transfer& t, short events, const DataIdle& idle,
                                     const CancelChain& c, bool* fromControl) {
    bool controlReady = false;
    if (!t.finalSeen && ctl.buffered()) {
        // A reply already decrypted: take it before waiting (poll would not see it).
        net::InetError e;
        if (!watchControl(t, e)) {
            if (fromControl)
                *fromControl = true;
            return e;
        }
    }
    net::sys::Result r = net::sys::waitReady(t.data.fd(), events, idle.leftMs(), c.fds(),
                                   t.finalSeen ? -1 : ctl.fd(), &controlReady);
    if (r.status != net::sys::Status::Ok)
        return socketFailure(r, "data connection");
    net::InetError e;
    if (controlReady && !watchControl(t, e)) {
        if (fromControl)
            *fromControl = true;
        return e;
    }
    return {};
}

net::InetError FtpSession::Impl::writeData(Transfer& t, const char* buffer, std::size_t n,
                                      const CancelChain& c) {
    std::size_t done = 0;
    DataIdle idle(timeouts.dataMs);
    while (done < n) {
        if (c.cancelled())
            return cancelled();
        net::sys::Result r = t.data.sendSome(buffer + done, n - done);
        if (r.status == net::sys::Status::Ok) {
            done += r.count;
            idle.renew();
            continue;
        }
        if (r.status == net::sys::Status::Error) {
            // The server dropped the data connection; its reply usually says why.
            t.data.reset();
            t.ended = t.dataBroken = true;
            FtpReply reply = t.final;
            net::InetError e;
            if (!t.finalSeen)
                e = ctl.readFinalReply(reply, c, timeouts.replyMs);
            t.finalSeen = true;
            if (!e && reply.kind() != 2)
                return refused(reply);
            return e ? e
                     : net::failureError(net::Failure::ControlReset, "data connection was reset");
        }
        if (net::InetError e = waitData(t, t.data.wants(POLLOUT), idle, c))
            return e;
    }
    return {};
}

// The data has ended (or is given up): only a 2xx final reply makes the transfer good.
net::InetError FtpSession::Impl::endTransfer(Transfer& t, const CancelChain& c) {
    if (t.upload && t.data.secure() && t.data.valid() && !t.ended) {
        // close_notify tells the server the file is whole. Then wait for its end of the data
        // connection (or the final reply): closing with its unread bytes (TLS 1.3 tickets)
        // pending would reset the connection and could cost the server the file's tail.
        net::sys::Result r = t.data.closeNotify(timeouts.dataMs, c.fds());
        if (r.status == net::sys::Status::Cancelled)
            return cancelled();
        if (r.status == net::sys::Status::Ok) {
            t.data.socket().shutdownWrite();
            DataIdle idle(timeouts.dataMs);
            char scratch[4096];
            while (!t.finalSeen) {
                net::sys::Result got = t.data.recvSome(scratch, sizeof scratch);
                if (got.status == net::sys::Status::Ok)
                    continue;
                if (got.status != net::sys::Status::WouldBlock)
                    break;
                if (net::InetError e = waitData(t, t.data.wants(POLLIN), idle, c)) {
                    if (e.code == net::kErrCancelled || t.finalSeen)
                        return e;
                    break;
                }
            }
        }
    }
    t.data.reset();
    if (t.failure)
        return t.failure;
    if (!t.finalSeen) {
        if (net::InetError e = ctl.readFinalReply(t.final, c, timeouts.replyMs))
            return e;
        t.finalSeen = true;
    }
    if (t.final.kind() != 2)
        return refused(t.final);
    if (t.dataBroken)
        return net::failureError(net::Failure::ControlReset, "data connection was reset");
    // Without close_notify the data may have been cut short by anyone on the way.
    if (t.truncated && (t.expected < 0 || t.moved != uint64_t(t.expected)))
        return net::failureError(net::Failure::SecureChannel,
                                 "TLS data ended without close_notify");
    return {};
}

net::InetError FtpSession::Impl::readListing(Transfer& t, bool mlsd, const ListingSink& sink,
                                        std::size_t& entries, std::size_t& leftOut,
                                        const CancelChain& c) {
    ListingReader reader(mlsd, today(), kMaxListingLine, ListingReader::defaultHelpers());
    std::vector<char> buffer(256 * 1024);
    std::size_t total = 0;
    bool full = false;
    entries = 0;
    leftOut = 0;
    // In the listing's order: names the engine cannot use are dropped, then the cap applies.
    auto deliver = [&](std::vector<FindData>& found) {
        std::erase_if(found, [&](const FindData& d) {
            if (!unusableName(d.name))
                return false;
            if (d.name != "." && d.name != "..") // every folder may list itself and its parent
                ++leftOut;
            return true;
        });
        if (found.size() > maxListingEntries - entries) {
            full = true;
            return false;
        }
        entries += found.size();
        if (!found.empty())
            sink(found);
        return true;
    };
    auto tooLong = [&] {
        return net::protocolError(net::ProtocolFault::ListingTooBig, "listing over its size limit");
    };
    while (!t.ended) {
        std::size_t got = 0;
        if (net::InetError e = readData(t, buffer.data(), buffer.size(), got, c, false))
            return e;
        total += got;
        if (total > maxListingBytes)
            return tooLong();
        if (!reader.feed(std::string_view(buffer.data(), got), deliver) && full)
            return tooLong();
    }
    if (!reader.finish(deliver) && full)
        return tooLong();
    return endTransfer(t, c);
}

// ---------------------------------------------------------------------------------------------

FtpSession::FtpSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FtpSession::~FtpSession() = default;

net::InetError FtpSession::connect(const std::shared_ptr<InternetSession>& internet,
                              const std::string& host, uint16_t port, const std::string& user,
                              const std::string& password, std::shared_ptr<FtpSession>& out,
                              const TlsOptions& tls) {
    out.reset();
    if (!internet)
        return net::failureError(net::Failure::InvalidOperation, "no internet handle");
    if (hasLineBreakOrNul(host) || hasLineBreakOrNul(user) || hasLineBreakOrNul(password))
        return net::failureError(net::Failure::BadArgument, "host, user or password");
    if (internet->isClosed())
        return cancelled();
    auto impl = std::make_unique<Impl>(internet);
    net::InetError e = impl->login(host, port, user, password, tls);
    {
        std::lock_guard lock(internet->impl().mutex);
        internet->impl().lastResponse = impl->ctl.lastResponse();
    }
    if (e) {
        impl->ctl.close();
        return e;
    }
    out = std::make_shared<FtpSession>(std::move(impl));
    return {};
}

net::InetError FtpSession::currentDirectory(std::string& out) {
    std::lock_guard lock(impl_->op);
    if (net::InetError e = impl_->prepare())
        return e;
    FtpReply reply;
    if (net::InetError e = impl_->command("PWD", reply))
        return e;
    if (reply.code != 257)
        return refused(reply);
    std::optional<std::string> dir = parsePwdReply(reply.text);
    if (!dir || dir->empty() || hasLineBreakOrNul(*dir))
        return net::protocolError(net::ProtocolFault::BadDirectory,
                                  "unusable directory in the 257 reply");
    out = *dir;
    return {};
}

net::InetError FtpSession::Impl::nameCommand(const char* verb, const std::string& name,
                                        const char* what) {
    if (name.empty() || hasLineBreakOrNul(name))
        return net::failureError(net::Failure::BadArgument, what);
    std::lock_guard lock(op);
    if (net::InetError e = prepare())
        return e;
    return simple(verb + name, 2);
}

net::InetError FtpSession::setCurrentDirectory(const std::string& dir) {
    return impl_->nameCommand("CWD ", dir, "directory");
}

net::InetError FtpSession::deleteFile(const std::string& name) {
    return impl_->nameCommand("DELE ", name, "file name");
}

net::InetError FtpSession::removeDirectory(const std::string& name) {
    return impl_->nameCommand("RMD ", name, "directory name");
}

net::InetError FtpSession::createDirectory(const std::string& name) {
    return impl_->nameCommand("MKD ", name, "directory name");
}

net::InetError FtpSession::renameFile(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty() || hasLineBreakOrNul(from) || hasLineBreakOrNul(to))
        return net::failureError(net::Failure::BadArgument, "file names");
    std::lock_guard lock(impl_->op);
    if (net::InetError e = impl_->prepare())
        return e;
    if (net::InetError e = impl_->simple("RNFR " + from, 3))
        return e;
    return impl_->simple("RNTO " + to, 2);
}

net::InetError FtpSession::Impl::ensureFeatures() {
    if (featKnown)
        return {};
    FtpReply reply;
    if (net::InetError e = command("FEAT", reply))
        return e;
    offersMlst = reply.kind() == 2 && featOffersMlst(reply.text);
    offersSize = reply.kind() == 2 && featOffers(reply.text, "SIZE");
    offersMdtm = reply.kind() == 2 && featOffers(reply.text, "MDTM");
    useMlsd = offersMlst;
    featKnown = true;
    return {};
}

CancelChain FtpSession::Impl::stoppable() {
    std::lock_guard lock(stopMutex);
    commandStop = std::make_shared<Canceller>();
    if (commandsStopped)
        commandStop->close();
    return CancelChain(chain, commandStop);
}

net::InetError FtpSession::Impl::stoppableCommand(const std::string& line, FtpReply& reply,
                                             const CancelChain& c) {
    // The line goes whole (half a command would spoil the session); only the wait stops.
    if (c.cancelled())
        return cancelled();
    if (net::InetError e = ctl.send(line, chain, timeouts.replyMs))
        return e;
    net::InetError e = ctl.readFinalReply(reply, c, timeouts.replyMs);
    if (e.code == net::kErrCancelled && !chain.cancelled())
        ++pendingFinal;
    return e;
}

net::InetError FtpSession::Impl::runListing(const std::string& cmd, bool mlsd,
                                       const ListingSink& sink, std::size_t& entries,
                                       std::size_t& leftOut, const CancelChain& c) {
    entries = leftOut = 0;
    if (c.cancelled())
        return cancelled();
    // Opening the data connection runs to its end; what may stop is the wait for the data.
    Transfer t;
    net::InetError e = openData(cmd, t, chain);
    if (e && mlsd && e.code == net::kErrExtended &&
        (t.final.code == 500 || t.final.code == 502 || t.final.code == 504)) {
        // A server that announces MLST but does not know MLSD: plain LIST from now on.
        useMlsd = false;
        t = Transfer{};
        e = openData("LIST", t, chain);
        mlsd = false;
    }
    if (e)
        return e;
    if (net::InetError le = readListing(t, mlsd, sink, entries, leftOut, c)) {
        if (!t.finalSeen)
            ++pendingFinal;
        return le;
    }
    return {};
}

net::InetError FtpSession::Impl::listing(const ListingSink& sink, std::size_t* leftOut) {
    std::lock_guard lock(op);
    if (net::InetError e = prepare())
        return e;
    if (net::InetError e = ensureFeatures())
        return e;
    std::size_t entries = 0, dropped = 0;
    net::InetError e = runListing(useMlsd ? "MLSD" : "LIST", useMlsd, sink, entries, dropped,
                             stoppable());
    if (leftOut)
        *leftOut = dropped;
    if (e)
        return e;
    if (entries == 0)
        return net::makeError(net::kErrNoMoreFiles, "empty listing");
    return {};
}

net::InetError FtpSession::modificationTime(const std::string& path, std::string& out) {
    out.clear();
    if (path.empty() || hasLineBreakOrNul(path))
        return net::failureError(net::Failure::BadArgument, "path");
    std::lock_guard lock(impl_->op);
    if (net::InetError e = impl_->prepare())
        return e;
    if (net::InetError e = impl_->ensureFeatures())
        return e;
    if (!impl_->offersMdtm)
        return {};
    FtpReply reply;
    if (net::InetError e = impl_->command("MDTM " + path, reply))
        return e;
    if (std::optional<std::string> stamp = parseMdtmReply(reply.text))
        out = *stamp;
    return {};
}

net::InetError FtpSession::list(const ListingSink& sink, std::size_t* leftOut) {
    return impl_->listing(sink, leftOut);
}

namespace {

bool notImplemented(const FtpReply& reply) {
    return reply.code == 500 || reply.code == 502 || reply.code == 504;
}

} // namespace

net::InetError FtpSession::Impl::sizeOf(const std::string& path, uint64_t& size,
                                   const CancelChain& c) {
    FtpReply reply;
    // Servers that say nothing in FEAT often know SIZE all the same.
    if (!sizeUnknown && (offersSize || !offersMlst)) {
        if (net::InetError e = ensureType('I')) // in ASCII mode a size is not the file's
            return e;
        if (net::InetError e = stoppableCommand("SIZE " + path, reply, c))
            return e;
        if (reply.code == 213) {
            std::optional<uint64_t> n = parseSizeReply(reply.text);
            if (!n)
                return net::protocolError(net::ProtocolFault::BadSize, "unreadable SIZE reply");
            size = *n;
            return {};
        }
        if (!notImplemented(reply))
            return refused(reply);
        sizeUnknown = true;
    }
    if (offersMlst && !mlstUnknown) {
        if (net::InetError e = stoppableCommand("MLST " + path, reply, c))
            return e;
        if (reply.kind() == 2) {
            std::optional<uint64_t> n = parseMlstSize(reply.text);
            if (!n)
                return net::protocolError(net::ProtocolFault::BadSize,
                                          "no size fact in the MLST reply");
            size = *n;
            return {};
        }
        if (!notImplemented(reply))
            return refused(reply);
        mlstUnknown = true;
    }
    return sizeByListing(path, size, c);
}

// The listing of that one file. A LIST argument that starts with "-" would be read as options.
net::InetError FtpSession::Impl::sizeByListing(const std::string& path, uint64_t& size,
                                          const CancelChain& c) {
    if (path[0] == '-')
        return net::failureError(net::Failure::BadArgument, "a path LIST would take for options");
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::optional<FindData> byName, only;
    std::size_t files = 0;
    std::size_t entries = 0, leftOut = 0;
    net::InetError e = runListing("LIST " + path, false, [&](std::vector<FindData>& found) {
        for (FindData& d : found) {
            if (d.attributes & kAttrDirectory)
                continue;
            if (d.name == name && !byName)
                byName = d;
            if (++files == 1)
                only = d;
        }
    }, entries, leftOut, c);
    if (e)
        return e;
    // The entry of that name, or the one file a server listed under another form of it.
    if (!byName && files == 1)
        byName = only;
    if (!byName)
        return net::makeError(net::kErrItemNotFound, "not in its listing");
    size = byName->size;
    return {};
}

net::InetError FtpSession::fileSize(const std::string& path, uint64_t& size) {
    size = 0;
    if (path.empty() || hasLineBreakOrNul(path))
        return net::failureError(net::Failure::BadArgument, "path");
    std::lock_guard lock(impl_->op);
    if (net::InetError e = impl_->prepare())
        return e;
    if (net::InetError e = impl_->ensureFeatures())
        return e;
    return impl_->sizeOf(path, size, impl_->stoppable());
}

void FtpSession::stopCommands() {
    std::lock_guard lock(impl_->stopMutex);
    impl_->commandsStopped = true;
    if (impl_->commandStop)
        impl_->commandStop->close();
}

void FtpSession::resumeCommands() {
    std::lock_guard lock(impl_->stopMutex);
    impl_->commandsStopped = false;
}

void FtpSession::setListingLimits(std::size_t maxEntries, std::size_t maxBytes) {
    std::lock_guard lock(impl_->op);
    impl_->maxListingEntries = maxEntries;
    impl_->maxListingBytes = maxBytes;
}

net::InetError FtpSession::findFirst(std::shared_ptr<FtpFind>& out, FindData& first,
                                std::size_t* leftOut) {
    out.reset();
    auto find = std::make_unique<FtpFind::Impl>();
    net::InetError e = impl_->listing([&](std::vector<FindData>& entries) {
        if (find->entries.empty()) {
            find->entries.swap(entries);
        } else {
            find->entries.insert(find->entries.end(), std::make_move_iterator(entries.begin()),
                                 std::make_move_iterator(entries.end()));
        }
    }, leftOut);
    if (e)
        return e;
    first = find->entries.front();
    find->chain = CancelChain(impl_->chain, find->cancel);
    out = std::make_shared<FtpFind>(std::move(find));
    return {};
}

net::InetError FtpSession::openFile(const std::string& path, Access access, TransferType type,
                               std::shared_ptr<FtpFile>& out, uint64_t restartAt) {
    out.reset();
    if (path.empty() || hasLineBreakOrNul(path))
        return net::failureError(net::Failure::BadArgument, "path");
    std::lock_guard lock(impl_->op);
    if (net::InetError e = impl_->prepare())
        return e;
    if (net::InetError e = impl_->ensureType(type == TransferType::Binary ? 'I' : 'A'))
        return e;
    auto transfer = std::make_shared<FileTransfer>(*impl_, access);
    transfer->t.upload = access == Access::Write;
    std::string cmd = (access == Access::Read ? "RETR " : "STOR ") + path;
    transfer->t.restartAt = restartAt;
    if (net::InetError e = impl_->openData(cmd, transfer->t, transfer->chain))
        return e;
    impl_->activeFile = transfer;
    out = std::make_shared<FtpFile>(
        std::make_unique<FtpFile::Impl>(FtpFile::Impl{shared_from_this(), std::move(transfer)}));
    return {};
}

std::string FtpSession::lastResponseInfo() const {
    return impl_->ctl.lastResponse();
}

bool FtpSession::controlAlive() const {
    std::lock_guard lock(impl_->op);
    return impl_->ctl.alive() && !impl_->chain.cancelled();
}

SessionSecurity FtpSession::security() const {
    return impl_->security;
}

bool FtpSession::isPassive() const {
    return impl_->passive;
}

void FtpSession::setPassive() {
    impl_->passive = true;
}

void FtpSession::close() {
    impl_->cancel->close();
}

bool FtpSession::isClosed() const {
    return impl_->chain.cancelled();
}

// ---------------------------------------------------------------------------------------------

FtpFind::FtpFind(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FtpFind::~FtpFind() = default;

net::InetError FtpFind::next(FindData& out) {
    if (impl_->chain.cancelled())
        return cancelled();
    if (impl_->next >= impl_->entries.size())
        return net::makeError(net::kErrNoMoreFiles, "end of the listing");
    out = impl_->entries[impl_->next++];
    return {};
}

void FtpFind::close() {
    impl_->cancel->close();
}

// ---------------------------------------------------------------------------------------------

FtpFile::FtpFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FtpFile::~FtpFile() {
    // Never waits: when the session is busy it gives the transfer up at its next command.
    FileTransfer& f = *impl_->transfer;
    f.cancel->close();
    std::unique_lock lock(f.s.op, std::try_to_lock);
    if (lock.owns_lock())
        f.abandon(cancelled());
}

net::InetError FtpFile::read(void* buffer, std::size_t n, std::size_t& got) {
    return readSome(buffer, n, got, false);
}

net::InetError FtpFile::readFull(void* buffer, std::size_t n, std::size_t& got) {
    return readSome(buffer, n, got, true);
}

uint64_t FtpFile::restartedAt() const {
    const Transfer& t = impl_->transfer->t;
    return t.restarted ? t.restartAt : 0;
}

net::InetError FtpFile::readSome(void* buffer, std::size_t n, std::size_t& got, bool gather) {
    got = 0;
    if (n == 0)
        return {};
    FileTransfer& f = *impl_->transfer;
    std::lock_guard lock(f.s.op);
    if (f.chain.cancelled()) {
        f.abandon(cancelled());
        return cancelled();
    }
    if (f.access != Access::Read)
        return net::failureError(net::Failure::InvalidOperation,
                                 "read on a file opened for writing");
    if (f.done)
        return f.result;
    if (!f.t.ended) {
        net::InetError e = f.s.readData(f.t, static_cast<char*>(buffer), n, got, f.chain, gather);
        if (e) {
            got = 0;
            f.abandon(e);
            return e;
        }
        if (got > 0)
            return {};
    }
    return f.complete();
}

net::InetError FtpFile::write(const void* buffer, std::size_t n, std::size_t& written) {
    written = 0;
    FileTransfer& f = *impl_->transfer;
    std::lock_guard lock(f.s.op);
    if (f.chain.cancelled()) {
        f.abandon(cancelled());
        return cancelled();
    }
    if (f.access != Access::Write)
        return net::failureError(net::Failure::InvalidOperation,
                                 "write on a file opened for reading");
    if (f.done)
        return f.result.ok() ? net::failureError(net::Failure::InvalidOperation, "transfer ended")
                             : f.result;
    net::InetError e = f.s.writeData(f.t, static_cast<const char*>(buffer), n, f.chain);
    if (e) {
        f.abandon(e);
        return e;
    }
    written = n;
    return {};
}

net::InetError FtpFile::finish() {
    FileTransfer& f = *impl_->transfer;
    std::lock_guard lock(f.s.op);
    if (f.chain.cancelled()) {
        f.abandon(cancelled());
        return cancelled();
    }
    if (f.done)
        return f.result;
    // Closing the data connection ends an upload; for a download not read to its end it makes
    // the server stop (its final reply is then usually 426).
    return f.complete();
}

void FtpFile::setExpectedSize(uint64_t bytes) {
    FileTransfer& f = *impl_->transfer;
    std::lock_guard lock(f.s.op);
    f.t.expected = int64_t(bytes);
}

void FtpFile::close() {
    impl_->transfer->cancel->close();
}

} // namespace tw::ftp
