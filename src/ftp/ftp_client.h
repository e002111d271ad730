#pragma once
// The internet client: blocking FTP sessions over sockets, the FTP side of net/remote_session.h.
// Every object is owned through a std::shared_ptr handle that any thread may close(); a call
// blocked on it in another thread then fails at once with net::ErrorCode::Cancelled, and every
// later call fails the same way. Closing a parent closes its children (an internet session its FTP
// sessions, an FTP session its open listing or file). A thread that calls into a handle must hold
// its own copy of the shared_ptr for the length of the call (copy the field, then call), so that
// another thread may null its field meanwhile.
//
// One call at a time per FTP session: while an FtpFile of the session is open and its transfer has
// not ended, session commands fail with net::ErrorCode::TransferInProgress. A listing is read whole
// by findFirst (or handed over while it arrives by list), so an FtpFind never blocks the session.
//
// Hostile servers: a reply line over 64 KiB, a reply over 1 MiB, a reply that is not FTP, or more
// than 100 replies to one command (endless 1xx) fail the call with net::ErrorCode::Protocol and end
// the session.
#include "net/certificate_info.h"
#include "find_data.h"
#include "net/inet_error.h"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tw::ftp {

// One listing may hold at most this many entries and this much text; a listing beyond either fails
// as a protocol failure (net::ErrorCode::Protocol), so an endless listing cannot exhaust memory. A
// folder of 1,000,000 entries (about 70 MB of LIST text) fits.
inline constexpr std::size_t kMaxListingEntries = 2000000;
inline constexpr std::size_t kMaxListingBytes = std::size_t(256) << 20;

// Receives a listing's entries in the server's order while they arrive, some at a time; it may
// move them out of the vector.
using ListingSink = net::ListingSink;

using Timeouts = net::Timeouts;

class FtpSession;
class FtpFind;
class FtpFile;

class InternetSession : public net::RemoteClient,
                        public std::enable_shared_from_this<InternetSession> {
public:
    static std::shared_ptr<InternetSession> open(Timeouts timeouts = {});
    void close() override;
    bool isClosed() const override;
    const Timeouts& timeouts() const;
    // FtpSession::connect through this handle.
    net::InetError connect(const std::string& host, uint16_t port, const std::string& user,
                           const std::string& password, std::shared_ptr<net::RemoteSession>& out,
                           const net::TlsOptions& tls) override;
    // The server's last reply of the latest FtpSession::connect through this handle, also when
    // the connect failed (the failed connect has no session to ask).
    std::string lastResponseInfo() const override;
    struct Impl;
    explicit InternetSession(std::unique_ptr<Impl> impl);
    ~InternetSession();
    Impl& impl() { return *impl_; }
private:
    std::unique_ptr<Impl> impl_;
};

using net::TlsMode;
using TlsOptions = net::TlsOptions;
using SessionSecurity = net::SessionSecurity;

using TransferType = net::TransferType;
using Access = net::Access;

class FtpSession : public net::RemoteSession, public std::enable_shared_from_this<FtpSession> {
public:
    // Connects and logs in (USER/PASS). Blocks until logged in or failed. An empty user logs in
    // as "anonymous". Closing `internet` from another thread ends the attempt at once.
    // With TLS, `host` is also the name the certificate must carry; PBSZ 0 / PROT P follow
    // the login, and every data connection resumes the control connection's TLS session.
    static net::InetError connect(const std::shared_ptr<InternetSession>& internet,
                                  const std::string& host, uint16_t port, const std::string& user,
                                  const std::string& password, std::shared_ptr<FtpSession>& out,
                                  const TlsOptions& tls = {});

    net::InetError currentDirectory(std::string& out) override;          // PWD
    net::InetError setCurrentDirectory(const std::string& dir) override; // CWD, as given
    net::InetError keepAlive() override;                                  // PWD
    // Lists the current directory (MLSD when FEAT offers MLST, else LIST), read whole. Lines that
    // do not parse are skipped, and so are entries no local file or command could carry: an empty
    // name, "." and "..", or a name holding "/", CR, LF or NUL. With no entries:
    // net::ErrorCode::NoMoreFiles and no find handle. Over kMaxListingEntries or kMaxListingBytes:
    // net::ErrorCode::Protocol, and the session goes on. `leftOut` (when given) counts the entries
    // dropped for their names, also when the call fails.
    net::InetError findFirst(std::shared_ptr<FtpFind>& out, FindData& first,
                        std::size_t* leftOut = nullptr);
    net::InetError findFirst(std::shared_ptr<net::RemoteListing>& out, FindData& first,
                             std::size_t* leftOut = nullptr) override;
    // The same listing, each entry handed to `sink` as soon as its line has arrived and none
    // kept. The sink runs on this thread while the session is busy: it must not call the
    // session (closing it from any thread is fine). Fails as findFirst does, also after some
    // entries were handed over (the listing was cut off or went over a cap): a caller then
    // drops what it received. net::ErrorCode::NoMoreFiles when no entry came.
    net::InetError list(const ListingSink& sink, std::size_t* leftOut = nullptr) override;
    // Smaller caps than kMaxListingEntries / kMaxListingBytes for this session (tests).
    void setListingLimits(std::size_t maxEntries, std::size_t maxBytes);
    // RETR / STOR. A restartAt above 0 asks the server to start there (REST); a refused REST
    // is no failure: the transfer then starts from 0, and the file's restartedAt() says which.
    net::InetError openFile(const std::string& path, Access access, TransferType type,
                       std::shared_ptr<FtpFile>& out, uint64_t restartAt = 0);
    net::InetError openFile(const std::string& path, Access access, TransferType type,
                            std::shared_ptr<net::RemoteFile>& out, uint64_t restartAt = 0) override;
    net::InetError deleteFile(const std::string& name) override;       // DELE
    net::InetError removeDirectory(const std::string& name) override;  // RMD
    net::InetError createDirectory(const std::string& name) override;  // MKD
    // RNFR + RNTO
    net::InetError renameFile(const std::string& from, const std::string& to) override;
    // MDTM (RFC 3659) where FEAT offers it: the file's time as the server gives it
    // ("YYYYMMDDHHMMSS[.sss]"). Empty, and no failure, when the server offers none or has none
    // for this path.
    net::InetError modificationTime(const std::string& path, std::string& out) override;

    // The size the server gives for one file: SIZE (in TYPE I) when FEAT offers it or offers
    // neither it nor MLST; else the size fact of MLST; else the LIST of that one path. One round
    // trip where SIZE or MLST exist; a command the server does not know (500, 502, 504) is not
    // tried again on this session. The path is checked as openFile's. net::ErrorCode::Extended when
    // the server refuses (no such file), net::ErrorCode::ItemNotFound when the listing does not
    // show it, net::ErrorCode::Protocol for a reply that gives no readable size.
    net::InetError fileSize(const std::string& path, uint64_t& size) override;

    // Stops the listings and size queries of this session, from any thread, until resumeCommands():
    // the one running fails at once with net::ErrorCode::Cancelled, later ones at their start. The
    // session goes on: an answer still owed is read before its next command.
    void stopCommands() override;
    void resumeCommands() override;

    // The server's last reply, all lines CR LF separated, never holding the password. After the
    // call in which the session fell back to passive mode, a first line says so; likewise
    // after a call whose TLS data connection presented another certificate than the control
    // connection (the call failed). Such lines of the session's own never start with a code.
    std::string lastResponseInfo() const override;
    SessionSecurity security() const override;
    bool isPassive() const; // true once the session fell back to passive mode
    // The first line of the reply after the fall-back, or a line of our own later.
    std::string dataModeNotice() const override;
    net::ReplyText lastReply() const override;
    // False once the control connection was lost (closed, reset, 421, timed out) or the
    // handle closed: nothing more can be done on this session. Not while a call runs.
    bool controlAlive() const override;
    void setPassive();      // passive from the start (tests; servers known to refuse PORT)

    void close() override;
    bool isClosed() const override;

    struct Impl;
    explicit FtpSession(std::unique_ptr<Impl> impl);
    ~FtpSession();
    Impl& impl() { return *impl_; }
private:
    std::unique_ptr<Impl> impl_;
};

class FtpFind : public net::RemoteListing {
public:
    net::InetError next(FindData& out) override; // net::ErrorCode::NoMoreFiles at the end
    void close() override;
    struct Impl;
    explicit FtpFind(std::unique_ptr<Impl> impl);
    ~FtpFind();
private:
    std::unique_ptr<Impl> impl_;
};

class FtpFile : public net::RemoteFile {
public:
    // Returns as soon as some bytes (at most n) have arrived; got == 0 means the end, which is
    // only reported once the server's final reply was 2xx (a 426/451 is a failure here). A
    // failure reply arriving during the data fails the read at once. A read that fails or is
    // cancelled while waiting has taken nothing: every byte returned before it is the data.
    net::InetError read(void* buffer, std::size_t n, std::size_t& got) override;
    // The same, but returns only when n bytes arrived or the data ended.
    net::InetError readFull(void* buffer, std::size_t n, std::size_t& got) override;
    // The offset the transfer started at: the restartAt of openFile when the server took the
    // REST, else 0.
    uint64_t restartedAt() const override;
    net::InetError write(const void* buffer, std::size_t n, std::size_t& written) override;
    // The size the download should have. Over TLS, data that ends without close_notify is
    // accepted only when the final reply is 2xx and exactly this many bytes came.
    void setExpectedSize(uint64_t bytes) override;
    // Ends a transfer normally: for a write, closes the data connection and waits for the final
    // reply; for a read not yet at its end, aborts it. Fails unless the server confirmed.
    // Dropping or closing a file without finish() gives the transfer up; the session then takes
    // the server's final reply before its next command.
    net::InetError finish() override;
    void close() override; // any thread: cancels
    struct Impl;
    explicit FtpFile(std::unique_ptr<Impl> impl);
    ~FtpFile();
private:
    net::InetError readSome(void* buffer, std::size_t n, std::size_t& got, bool gather);
    std::unique_ptr<Impl> impl_;
};

} // namespace tw::ftp
