#pragma once
// Internal: the state behind the FTP handles, shared by the session's, the listing's and the
// file's code.
#include "ftp/control_connection.h"
#include "ftp/data_channel.h"
#include "ftp/ftp_client.h"
#include "ftp/reply_parser.h"
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tw::ftp {

struct InternetSession::Impl {
    Timeouts timeouts;
    std::shared_ptr<detail::Canceller> cancel = std::make_shared<detail::Canceller>();
    detail::CancelChain chain{cancel};
    mutable std::mutex mutex;
    std::string lastResponse;
};

struct FileTransfer;

struct FtpSession::Impl {
    std::shared_ptr<InternetSession> internet;
    Timeouts timeouts;
    std::shared_ptr<detail::Canceller> cancel = std::make_shared<detail::Canceller>();
    detail::CancelChain chain;
    std::mutex op; // one control exchange at a time
    detail::ControlConnection ctl;
    bool featKnown = false, useMlsd = false;
    bool offersSize = false, offersMlst = false, offersMdtm = false; // as FEAT says
    bool sizeUnknown = false, mlstUnknown = false; // the server did not know the command
    // Listings and size queries can be stopped without ending the session (stopCommands).
    std::mutex stopMutex;
    bool commandsStopped = false;
    std::shared_ptr<detail::Canceller> commandStop; // of the stoppable call running now
    char type = 0;                                  // TYPE last set: 'I', 'A' or unknown
    std::shared_ptr<FileTransfer> activeFile;       // an open file whose transfer runs
    int pendingFinal = 0;                           // final replies owed for transfers given up
    std::size_t maxListingEntries = kMaxListingEntries;
    std::size_t maxListingBytes = kMaxListingBytes;
    detail::DataChannel data{ctl, chain, timeouts, pendingFinal};
    SessionSecurity security;

    explicit Impl(std::shared_ptr<InternetSession> in)
        : internet(std::move(in)), timeouts(internet->timeouts()),
          chain(internet->impl().chain, cancel) {}
    ~Impl() { ctl.quitQuietly(); }

    net::InetError login(const std::string& host, uint16_t port, const std::string& user,
                         const std::string& password, const TlsOptions& tls);
    net::InetError startTls(const std::string& host, const TlsOptions& tls);
    net::InetError protect(const TlsOptions& tls);
    net::InetError prepare();
    net::InetError command(const std::string& line, FtpReply& reply);
    // The chain of a call that stopCommands may stop: the session's, and a stop of its own.
    detail::CancelChain stoppable();
    // A command whose reply wait may be stopped; a stopped wait leaves the reply owed.
    net::InetError stoppableCommand(const std::string& line, FtpReply& reply,
                                    const detail::CancelChain& c);
    net::InetError ensureFeatures();
    net::InetError sizeOf(const std::string& path, uint64_t& size, const detail::CancelChain& c);
    net::InetError sizeByListing(const std::string& path, uint64_t& size,
                                 const detail::CancelChain& c);
    net::InetError simple(const std::string& line, int wantKind);
    // One command naming a remote entry, answered 2xx; the name is checked before anything
    // is sent.
    net::InetError nameCommand(const char* verb, const std::string& name, const char* what);
    net::InetError ensureType(char t);
    // Parses the listing while it arrives, handing the entries to `sink` after every read;
    // `leftOut` counts the entries dropped for their names.
    net::InetError readListing(detail::Transfer& t, bool mlsd, const ListingSink& sink,
                               std::size_t& entries, std::size_t& leftOut,
                               const detail::CancelChain& c);
    // One listing command whose data may be stopped (`c`); what it owes is settled.
    net::InetError runListing(const std::string& cmd, bool mlsd, const ListingSink& sink,
                              std::size_t& entries, std::size_t& leftOut,
                              const detail::CancelChain& c);
    net::InetError listing(const ListingSink& sink, std::size_t* leftOut);
};

struct FtpFind::Impl {
    std::shared_ptr<detail::Canceller> cancel = std::make_shared<detail::Canceller>();
    detail::CancelChain chain;
    std::vector<FindData> entries;
    std::size_t next = 1;
};

// One file's transfer, shared by its FtpFile and, while it runs, its session (which gives it up
// at its next command when the FtpFile went without being able to).
struct FileTransfer {
    FtpSession::Impl& s; // outlives this: the FtpFile holds the session, the session this
    std::shared_ptr<detail::Canceller> cancel = std::make_shared<detail::Canceller>();
    detail::CancelChain chain;
    Access access;
    detail::Transfer t;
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
        net::InetError e = s.data.endTransfer(t, chain);
        if (e.code == net::ErrorCode::Cancelled) {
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

} // namespace tw::ftp
