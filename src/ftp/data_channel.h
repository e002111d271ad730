#pragma once
// Internal: the data connections of one FTP session. Opens them (active PORT/EPRT, falling back
// to passive EPSV/PASV), secures them under PROT P, moves the data while watching the control
// connection for an early final reply, and ends a transfer on its final reply.
#include "ftp/control_connection.h"
#include "ftp/ftp_client.h"
#include "ftp/reply_parser.h"
#include "net/inet_error.h"
#include "net/tls_stream.h"
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tw::ftp::detail {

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

// The data side of one RETR, STOR, LIST or MLSD.
struct Transfer {
    net::tls::Stream data;
    bool ended = false;      // the peer ended the data (or it broke)
    bool dataBroken = false; // ended by a reset, not an orderly close
    bool truncated = false;  // TLS data ended without close_notify
    bool upload = false;
    uint64_t moved = 0;    // bytes received
    int64_t expected = -1; // the size a download should have, when known
    bool finalSeen = false;
    FtpReply final;
    uint64_t restartAt = 0; // REST asked for before the transfer command
    bool restarted = false; // and accepted (350)
    net::InetError failure; // told on the control connection; the data already come goes first
    std::chrono::steady_clock::time_point drainUntil; // how long data may still come then
};

// Runs on the session's control connection, with the session's `op` held; the setup commands
// (PORT, EPSV, REST ...) stop only with the session, the rest with the call's chain `c`.
class DataChannel {
public:
    // `pendingFinal` counts the final replies the session owes itself for transfers given up.
    DataChannel(ControlConnection& ctl, const CancelChain& session, const Timeouts& timeouts,
                int& pendingFinal)
        : ctl_(ctl), session_(session), timeouts_(timeouts), pendingFinal_(pendingFinal) {}

    std::atomic<bool> passive{false}; // read without `op` (FtpSession::isPassive)
    // Set by the session while it logs in.
    std::shared_ptr<net::tls::ClientContext> tlsContext; // set when the control connection is TLS
    std::string tlsPeer;        // the name the certificate was checked against
    std::string tlsFingerprint; // the control connection's certificate
    bool protectData = false;   // PROT P in force

    net::InetError openData(const std::string& cmd, Transfer& t, const CancelChain& c);
    net::InetError readData(Transfer& t, char* buffer, std::size_t n, std::size_t& got,
                            const CancelChain& c, bool gather);
    net::InetError writeData(Transfer& t, const char* buffer, std::size_t n, const CancelChain& c);
    net::InetError endTransfer(Transfer& t, const CancelChain& c);

private:
    net::InetError secureData(Transfer& t, const CancelChain& c);
    net::InetError openChannel(const std::string& cmd, Transfer& t, const CancelChain& c);
    void switchToPassive(const std::string& why);
    net::InetError openActive(const std::string& cmd, Transfer& t, const CancelChain& c,
                              bool& fallBack, std::string& why);
    net::InetError openPassive(const std::string& cmd, Transfer& t, const CancelChain& c);
    // Sends REST when the transfer asks for a restart offset; a refusal is not a failure.
    net::InetError restartIfAsked(Transfer& t);
    // REST when asked, then the transfer command; `reply` is its first answer (1xx included).
    net::InetError sendTransferCommand(const std::string& cmd, Transfer& t, const CancelChain& c,
                                       FtpReply& reply);
    bool watchControl(Transfer& t, net::InetError& error);
    // Waits until the data connection is ready for `events`, watching the control connection
    // meanwhile (a final reply may come before the data has ended).
    net::InetError waitData(Transfer& t, short events, const DataIdle& idle, const CancelChain& c,
                            bool* fromControl = nullptr);
    net::InetError command(const std::string& line, FtpReply& reply);

    ControlConnection& ctl_;
    const CancelChain& session_;
    const Timeouts& timeouts_;
    int& pendingFinal_;
    bool epsvRefused_ = false;
};

} // namespace tw::ftp::detail
