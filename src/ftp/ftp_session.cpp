/*
 * Connects and logs in FTP sessions and runs commands on their control connection. connect() has
 * login() resolve, connect, secure and authenticate, and only a logged-in Impl becomes an
 * FtpSession. From then on a command takes op, calls prepare() to clear away cancelled files and
 * owed replies, then sends a line and reads its final reply; without prepare() an answer could be
 * paired with the wrong command. Cancelling works beside op: close() trips the session's
 * canceller, while stopCommands() trips a separate one under stopMutex that ends listings and size
 * queries but leaves the session usable.
 */
#include "ftp/ftp_session_impl.h"

#include "ftp/call_errors.h"
#include "ftp/control_connection.h"
#include "ftp/reply_parser.h"
#include "net/socket_posix.h"
#include "net/tls_stream.h"

#include <mutex>
#include <vector>

namespace tw::ftp {

using detail::CancelChain;
using detail::cancelled;
using detail::Canceller;
using detail::hasLineBreakOrNul;
using detail::refused;
using detail::socketFailure;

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

net::InetError InternetSession::connect(const std::string& host, uint16_t port,
                                        const std::string& user, const std::string& password,
                                        std::shared_ptr<net::RemoteSession>& out,
                                        const net::TlsOptions& tls) {
    std::shared_ptr<FtpSession> made;
    net::InetError err = FtpSession::connect(shared_from_this(), host, port, user, password, made,
                                             tls);
    out = std::move(made);
    return err;
}

std::string InternetSession::lastResponseInfo() const {
    // A connect() in another thread may be storing this text, so it is copied under the mutex.
    std::lock_guard lock(impl_->mutex);
    return impl_->lastResponse;
}
// The order of steps matters: implicit TLS comes before the greeting, AUTH TLS after it, and both
// before USER, so that name and password go out encrypted. An error return cleans up nothing here;
// connect() closes the control connection and drops the Impl.
net::InetError FtpSession::Impl::login(const std::string& host, uint16_t port,
                                       const std::string& user, const std::string& password,
                                       const TlsOptions& tls) {
    std::vector<net::sys::Address> addresses;
    switch (net::sys::resolve(host, port, timeouts.connectMs, chain.fds(), addresses)) {
    case net::sys::ResolveStatus::Ok:
        break;
    case net::sys::ResolveStatus::NotFound:
        return net::makeError(net::ErrorCode::NameNotResolved, "no address for " + host);
    case net::sys::ResolveStatus::Timeout:
        return net::makeError(net::ErrorCode::Timeout, "name resolution timed out");
    case net::sys::ResolveStatus::Cancelled:
        return cancelled();
    }
    net::sys::Socket socket;
    net::InetError last;
    // Each address gets the full connect timeout, so three silent ones at 10 s each can take 30 s.
    // The failure of the last one tried is reported, but a cancel ends the loop at once.
    for (const auto& a : addresses) {
        net::sys::Result r =
            net::sys::Socket::connectTo(a, timeouts.connectMs, chain.fds(), socket);
        if (r.status == net::sys::Status::Ok) {
            last = {};
            break;
        }
        last = r.status == net::sys::Status::Error
                   ? net::makeError(net::ErrorCode::CannotConnect, "cannot connect to " + a.host())
                   : socketFailure(r, "connect");
        if (last.code == net::ErrorCode::Cancelled)
            return last;
    }
    if (!socket.valid())
        return last;
    // The password goes along because the reply text kept for lastResponseInfo() must never show
    // it.
    ctl.attach(std::move(socket), password);

    FtpReply reply;
    // An implicit TLS server sends its greeting inside the encrypted connection, so the handshake
    // has to precede the first read.
    if (tls.mode == TlsMode::Implicit) {
        if (net::InetError e = startTls(host, tls))
            return e;
    }
    if (net::InetError e = ctl.readFinalReply(reply, chain, timeouts.replyMs))
        return e;
    if (reply.kind() != 2)
        return refused(reply);

    // Here the two modes differ only on a 5xx. A 234 starts TLS in both; a 502 lets WhenOffered go
    // on unencrypted after a notice but ends an Explicit login; a 421 ends both.
    if (tls.mode == TlsMode::WhenOffered || tls.mode == TlsMode::Explicit) {
        if (net::InetError e = command("AUTH TLS", reply))
            return e;
        if (reply.kind() == 2) {
            // Bytes after the 234 would be read as if they had come through TLS.
            if (ctl.hasUnreadBytes())
                return net::makeError(net::ErrorCode::Protocol, "data after the AUTH TLS reply");
            if (net::InetError e = startTls(host, tls))
                return e;
        } else if (reply.kind() == 5 && tls.mode == TlsMode::WhenOffered) {
            if (tls.notice)
                tls.notice(
                    "The server does not offer TLS (AUTH TLS: " + std::to_string(reply.code) +
                    "): the login, password included, and all data go unencrypted.");
        } else {
            if (tls.notice)
                tls.notice("The server refused AUTH TLS (" + std::to_string(reply.code) +
                           "); this site requires TLS, so nothing more was sent.");
            return net::makeError(net::ErrorCode::SecureChannel, "AUTH TLS refused");
        }
    }

    const std::string name = user.empty() ? "anonymous" : user;
    if (net::InetError e = command("USER " + name, reply))
        return e;
    // Some servers log a user in on the name alone, with 230; PASS is then never sent.
    if (reply.kind() == 2)
        return protect(tls);
    // 332 is a 3xx too, so it must be caught before the kind check below, or it would pass for a
    // request for the password.
    if (reply.code == 332)
        return net::makeError(net::ErrorCode::LoginFailure, "the server demands an account (ACCT)");
    // A 530 here blames the name, and after PASS the password. A server that answers 331 to any
    // name therefore has a wrong name reported as IncorrectPassword.
    if (reply.code == 530)
        return net::makeError(net::ErrorCode::IncorrectUser, "user refused");
    if (reply.kind() != 3)
        return net::makeError(net::ErrorCode::LoginFailure, "USER: " + std::to_string(reply.code));

    // "anonymous@" is sent only when both are empty; a named user without a password sends "PASS "
    // with nothing after it and the server decides.
    const std::string pass = password.empty() && user.empty() ? "anonymous@" : password;
    if (net::InetError e = command("PASS " + pass, reply))
        return e;
    if (reply.kind() == 2)
        return protect(tls);
    if (reply.code == 530)
        return net::makeError(net::ErrorCode::IncorrectPassword, "password refused");
    if (reply.code == 332)
        return net::makeError(net::ErrorCode::LoginFailure, "the server demands an account (ACCT)");
    return net::makeError(net::ErrorCode::LoginFailure, "PASS: " + std::to_string(reply.code));
}

// Serves both implicit TLS and AUTH TLS. The security fields are filled only after the handshake
// and the certificate decision, so encrypted means an accepted connection; protect() relies on
// that.
net::InetError FtpSession::Impl::startTls(const std::string& host, const TlsOptions& tls) {
    std::string why;
    // Kept in data rather than in a local, because the data connections resume this TLS session
    // later.
    data.tlsContext = net::tls::ClientContext::create(why);
    if (!data.tlsContext)
        return net::makeError(net::ErrorCode::SecureChannel, why);
    net::tls::HandshakeResult r = ctl.startTls(*data.tlsContext, host, chain, timeouts.connectMs);
    switch (r.status) {
    case net::tls::HandshakeStatus::Ok:
        break;
    case net::tls::HandshakeStatus::Cancelled:
        return cancelled();
    case net::tls::HandshakeStatus::Timeout:
        if (tls.notice)
            tls.notice("TLS handshake failed: no answer from the server in time.");
        return net::makeError(net::ErrorCode::Timeout, "TLS handshake timed out");
    case net::tls::HandshakeStatus::Failed:
        if (tls.notice)
            tls.notice("TLS handshake failed: " +
                       (r.error.empty() ? std::string("the server broke it off") : r.error) + ".");
        return net::makeError(net::ErrorCode::SecureChannel, "TLS handshake: " + r.error);
    }
    // A certificate that fails verification still passes if trustCertificate accepts it; without a
    // callback it is refused. Name and password have not been sent yet, so a refusal keeps them
    // back.
    if (!r.verified) {
        net::CertificateInfo info = r.certificate;
        info.host = host;
        info.port = ctl.peer().port();
        if (!tls.trustCertificate || !tls.trustCertificate(info)) {
            if (tls.notice)
                tls.notice("Server certificate not trusted: " + info.problem);
            return net::makeError(net::ErrorCode::CertificateRefused, info.problem);
        }
        // The callback may take long, for instance while a user decides, and the handle may have
        // been closed meanwhile.
        if (chain.cancelled())
            return cancelled();
    }
    // Kept with the data side so that a data connection showing another certificate can be told
    // from the one accepted here.
    data.tlsPeer = host;
    data.tlsFingerprint = r.certificate.sha256;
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
    // reply is the PROT P answer, or the PBSZ 0 one if that was refused and PROT P never sent.
    // Only a 5xx under WhenOffered goes on, with plain data connections: a 536 passes there, while
    // a 4xx fails whatever the mode.
    if (reply.kind() != 2) {
        if (tls.mode != TlsMode::WhenOffered || reply.kind() != 5) {
            if (tls.notice)
                tls.notice("The server refused to encrypt the data connections (" +
                           std::to_string(reply.code) + "); this site requires TLS.");
            return net::makeError(net::ErrorCode::SecureChannel, "PROT P refused");
        }
        if (tls.notice)
            tls.notice("The server refused to encrypt the data connections (" +
                       std::to_string(reply.code) + "): listings and files go unencrypted.");
    } else {
        // Set only after a 2xx to both commands: TLS on a data connection that the server keeps
        // plain could not work.
        data.protectData = security.dataEncrypted = true;
    }
    // Restored only on success. After a failure the refusing reply stays, and connect() copies
    // that one for the caller.
    ctl.setLastResponse(loginReply);
    return {};
}

// Start of every session command, with `op` held.
net::InetError FtpSession::Impl::prepare() {
    ctl.beginCall();
    if (chain.cancelled())
        return cancelled();
    // A file closed while op was busy is merely cancelled so far; with the lock now held it can be
    // given up here. The local shared_ptr keeps it alive through abandon() even if activeFile lets
    // go of it.
    if (std::shared_ptr<FileTransfer> file = activeFile) {
        if (!file->chain.cancelled())
            return net::makeError(net::ErrorCode::TransferInProgress,
                                  "a file of this session is open");
        file->abandon(cancelled());
    }
    if (!ctl.alive())
        return net::makeError(net::ErrorCode::Dropped, "control connection lost earlier");
    FtpReply reply;
    // The count drops only after a successful read, so a failed wait leaves the debt for the next
    // command. Example: a SIZE is stopped, then PWD is called. The late 213 is read here, and only
    // then does PWD go out and get its own 257.
    while (pendingFinal > 0) {
        if (net::InetError e = ctl.readFinalReply(reply, chain, timeouts.replyMs))
            return e;
        --pendingFinal;
    }
    // Replies nobody asked for (a late answer to an earlier transfer) would pair with the wrong
    // command.
    net::InetError e;
    // The loop ends when pollReply has no more to give; e then holds its failure, if there was
    // one, and becomes the result.
    while (ctl.pollReply(reply, e)) {
    }
    return e;
}

// Any complete reply is a success here, even a 550; the caller judges the code. Both halves wait
// on the session's chain, so stopCommands() does not reach them.
net::InetError FtpSession::Impl::command(const std::string& line, FtpReply& reply) {
    if (net::InetError e = ctl.send(line, chain, timeouts.replyMs))
        return e;
    return ctl.readFinalReply(reply, chain, timeouts.replyMs);
}

// wantKind is the first digit of the wanted code: 3 for RNFR, which expects RNTO to follow, 2 for
// commands complete in themselves.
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
    // Forgotten before the command goes out: if TYPE fails, the server's type is uncertain, and 0
    // matches neither 'I' nor 'A', so the next call sends TYPE again.
    type = 0;
    if (net::InetError e = simple(std::string("TYPE ") + t, 2))
        return e;
    type = t;
    return {};
}

FtpSession::FtpSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FtpSession::~FtpSession() = default;

net::InetError FtpSession::connect(const std::shared_ptr<InternetSession>& internet,
                                   const std::string& host, uint16_t port, const std::string& user,
                                   const std::string& password, std::shared_ptr<FtpSession>& out,
                                   const TlsOptions& tls) {
    out.reset();
    if (!internet)
        return net::makeError(net::ErrorCode::InvalidOperation, "no internet handle");
    // A line break in the user or password would end its command early and turn the rest into
    // another one.
    if (hasLineBreakOrNul(host) || hasLineBreakOrNul(user) || hasLineBreakOrNul(password))
        return net::makeError(net::ErrorCode::InvalidParameter, "host, user or password");
    if (internet->isClosed())
        return cancelled();
    auto impl = std::make_unique<Impl>(internet);
    // No other thread has this Impl yet, so login() runs without op.
    net::InetError e = impl->login(host, port, user, password, tls);
    {
        // Copied before e is looked at, since after a failed login the reply is destroyed with the
        // Impl.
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
    // Exactly 257, not any 2xx, since that is the reply defined to carry the quoted path.
    if (reply.code != 257)
        return refused(reply);
    std::optional<std::string> dir = parsePwdReply(reply.text);
    // The caller may send this path back in a CWD, so one that would break a command line is
    // refused. out is left as it was on failure.
    if (!dir || dir->empty() || hasLineBreakOrNul(*dir))
        return net::protocolError(net::ProtocolFault::BadDirectory,
                                  "unusable directory in the 257 reply");
    out = *dir;
    return {};
}

// verb brings its own trailing space and the name follows as given: "DELE " and "a b.txt" send
// "DELE a b.txt". The argument runs to the end of the line, so spaces need no quoting. The name is
// checked before the lock, as that needs no session.
net::InetError FtpSession::Impl::nameCommand(const char* verb, const std::string& name,
                                             const char* what) {
    if (name.empty() || hasLineBreakOrNul(name))
        return net::makeError(net::ErrorCode::InvalidParameter, what);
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
        return net::makeError(net::ErrorCode::InvalidParameter, "file names");
    std::lock_guard lock(impl_->op);
    if (net::InetError e = impl_->prepare())
        return e;
    // op stays held across both commands, because RNTO must directly follow its RNFR. Without a
    // 3xx here, RNTO is not sent.
    if (net::InetError e = impl_->simple("RNFR " + from, 3))
        return e;
    return impl_->simple("RNTO " + to, 2);
}

// A refused FEAT is remembered too, as offering nothing; only a failed exchange leaves featKnown
// false, so the next call asks again. useMlsd is separate from offersMlst because runListing may
// turn it off while MLST stays in use for sizes.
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

// Each listing or size query gets a fresh canceller, so an earlier stop does not carry over after
// resumeCommands(). One that begins while commands are stopped gets a canceller already closed and
// fails at its start.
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
    // Only the stop fired: the command is out and its reply will still come, so it is counted as
    // owed. With the whole session cancelled no command will follow, and nothing needs counting.
    if (e.code == net::ErrorCode::Cancelled && !chain.cancelled())
        ++pendingFinal;
    return e;
}
net::InetError FtpSession::modificationTime(const std::string& path, std::string& out) {
    out.clear();
    if (path.empty() || hasLineBreakOrNul(path))
        return net::makeError(net::ErrorCode::InvalidParameter, "path");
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
    // The code is not checked: a refusal such as 550 has no stamp to parse, so out stays empty and
    // the call succeeds.
    if (std::optional<std::string> stamp = parseMdtmReply(reply.text))
        out = *stamp;
    return {};
}

namespace {

bool notImplemented(const FtpReply& reply) {
    return reply.code == 500 || reply.code == 502 || reply.code == 504;
}

} // namespace

// Goes from SIZE to MLST to LIST, moving on only when a command is unknown to the server. Example:
// FEAT names neither and SIZE gets 502. sizeUnknown is set, MLST is skipped and LIST is sent; the
// next call goes straight to LIST. A 550 to SIZE is final and returns at once.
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
        return net::makeError(net::ErrorCode::InvalidParameter,
                              "a path LIST would take for options");
    // Only the last part of the path is compared with the listing: "pub/a.txt" looks for "a.txt",
    // and a path without a slash is its own name.
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::optional<FindData> byName, only;
    std::size_t files = 0;
    std::size_t entries = 0, leftOut = 0;
    net::InetError e = runListing(
        "LIST " + path, false,
        [&](std::vector<FindData>& found) {
            for (FindData& d : found) {
                if (d.attributes & kAttrDirectory)
                    continue;
                if (d.name == name && !byName)
                    byName = d;
                // only holds the first file and is used just when no other came. If "a.txt" is
                // answered with the single entry "A.TXT", its size is taken; with two such entries
                // the result is ItemNotFound.
                if (++files == 1)
                    only = d;
            }
        },
        entries, leftOut, c);
    if (e)
        return e;
    // The entry of that name, or the one file a server listed under another form of it.
    if (!byName && files == 1)
        byName = only;
    // An empty listing ends here as well, since runListing() reports it as success; NoMoreFiles
    // comes from listing().
    if (!byName)
        return net::makeError(net::ErrorCode::ItemNotFound, "not in its listing");
    size = byName->size;
    return {};
}

net::InetError FtpSession::fileSize(const std::string& path, uint64_t& size) {
    size = 0;
    if (path.empty() || hasLineBreakOrNul(path))
        return net::makeError(net::ErrorCode::InvalidParameter, "path");
    std::lock_guard lock(impl_->op);
    if (net::InetError e = impl_->prepare())
        return e;
    if (net::InetError e = impl_->ensureFeatures())
        return e;
    // The stoppable chain is made only now, so stopCommands() cannot cut short the owed replies or
    // FEAT read above.
    return impl_->sizeOf(path, size, impl_->stoppable());
}

void FtpSession::stopCommands() {
    // Not op, which the running command holds: taking that would wait for the command to be
    // stopped. The flag and the canceller change under one lock, so a command starting just now is
    // stopped too.
    std::lock_guard lock(impl_->stopMutex);
    impl_->commandsStopped = true;
    if (impl_->commandStop)
        impl_->commandStop->close();
}

void FtpSession::resumeCommands() {
    std::lock_guard lock(impl_->stopMutex);
    // The closed canceller is left alone: the stopped command still has to end, and the next one
    // gets its own.
    impl_->commandsStopped = false;
}

std::string FtpSession::lastResponseInfo() const {
    return impl_->ctl.lastResponse();
}

namespace {

// The session's notice leads its reply text right after the call that switched to passive.
bool startsWithPassiveNotice(const std::string& response) {
    // rfind from position 0 can match only at the start, so this is a prefix test that does not
    // search the whole reply.
    return response.rfind("Active mode failed", 0) == 0;
}

// A reply starts with its three-digit code; the session's own lines before it never do.
bool startsWithReplyCode(const std::string& text) {
    auto digit = [&](std::size_t i) {
        return i < text.size() && text[i] >= '0' && text[i] <= '9';
    };
    return digit(0) && digit(1) && digit(2);
}

} // namespace

// The directory is thrown away, yet an unusable 257 still fails the call, and so does an open
// file, with TransferInProgress.
net::InetError FtpSession::keepAlive() {
    std::string dir;
    return currentDirectory(dir);
}

std::string FtpSession::dataModeNotice() const {
    if (!isPassive()) return {};
    std::string text = lastResponseInfo();
    // For a single line find gives npos, and substr then keeps it all.
    text = text.substr(0, text.find("\r\n"));
    if (!startsWithPassiveNotice(text)) text = "Switched to passive mode for this session.";
    return text;
}

net::ReplyText FtpSession::lastReply() const {
    net::ReplyText out;
    std::string response = lastResponseInfo();
    // The switch to passive has its own line (dataModeNotice); any other says what the session
    // found wrong (a data connection with another certificate), whatever the server answered.
    while (!response.empty() && !startsWithReplyCode(response)) {
        // Takes one line off the front per round. "Note\r\n226 Done" gives the notice "Note" and
        // the reply "226 Done"; text without any coded line ends up wholly in the notices, with an
        // empty reply.
        std::size_t end = response.find("\r\n");
        std::string line = response.substr(0, end);
        response = end == std::string::npos ? std::string() : response.substr(end + 2);
        if (!startsWithPassiveNotice(line)) out.notices.push_back(std::move(line));
    }
    out.reply = std::move(response);
    return out;
}

bool FtpSession::controlAlive() const {
    // Waits for a running call to let go of op, so it can block as long as that call does.
    std::lock_guard lock(impl_->op);
    return impl_->ctl.alive() && !impl_->chain.cancelled();
}

SessionSecurity FtpSession::security() const {
    // startTls() and protect() fill this during login, before the handle exists, so callers see
    // settled values.
    return impl_->security;
}

bool FtpSession::isPassive() const {
    return impl_->data.passive;
}

void FtpSession::setPassive() {
    impl_->data.passive = true;
}

void FtpSession::close() {
    // Only trips the canceller, without op, since a blocked call holds op through its wait; that
    // call then ends by itself.
    impl_->cancel->close();
}

bool FtpSession::isClosed() const {
    return impl_->chain.cancelled();
}

} // namespace tw::ftp
