#pragma once
#include <iosfwd>
#include <string>
#include <utility>

namespace tw::net {

// The one vocabulary of failures. The values are the numbers the connection engine shows and
// its failure texts are keyed by (failureReason, by name). Every failure of the library is one
// of these; a protocol failure says what was wrong in ProtocolFault.
enum class ErrorCode : int {
    Ok = 0,
    NoMoreFiles = 18,           // a listing has no (more) entries
    InvalidParameter = 87,      // CR, LF or NUL in an argument (or an empty name); nothing was sent
    Timeout = 12002,            // connect, reply, data inactivity, or no active data connection
    Extended = 12003,           // a 4xx/5xx reply (also 426/451/552 ending a transfer); the
                                // text is in lastResponseInfo()
    NameNotResolved = 12007,    // the resolver found no address
    IncorrectUser = 12013,      // 530 to USER
    IncorrectPassword = 12014,  // 530 to PASS
    LoginFailure = 12015,       // any other refusal of USER/PASS, or ACCT (332) demanded
    InvalidOperation = 12016,   // the call does not fit the handle (write on a read file, ...)
    Cancelled = 12017,          // the handle or a parent was closed, possibly from another thread
    NoDirectAccess = 12023,     // not raised by this library; the engine still words it
    ItemNotFound = 12028,       // a file the server's listing does not show
    CannotConnect = 12029,      // TCP connect (control or data) refused, host/network unreachable
    Aborted = 12030,            // the server closed the control connection
    Reset = 12031,              // the control connection was reset, or the data connection was
                                // reset under a 2xx final reply
    CertificateRefused = 12045, // the server's certificate was not trusted by store or user
    TransferInProgress = 12110, // a session command while its file's transfer runs
    Dropped = 12111,            // a call on a session whose control connection was lost earlier
                                // (closed, reset, 421, timed out, protocol failure)
    Protocol = 12150,           // line over 64 KiB, reply over 1 MiB, a reply that is not FTP,
                                // an unreadable 227, a 257 naming no usable directory
    SecureChannel = 12157,      // AUTH TLS or PROT P refused where TLS is required, a failed
                                // handshake, TLS data that ends without close_notify
};

constexpr int codeNumber(ErrorCode code) {
    return static_cast<int>(code);
}
std::ostream& operator<<(std::ostream& out, ErrorCode code); // the number, for logs and tests

// What a protocol failure (12150) found wrong, for the words of the failure table.
enum class ProtocolFault : unsigned char {
    Unknown,
    NotFtp,          // a reply that does not start as an FTP reply
    LineTooLong,     // a reply line over kMaxReplyLine
    ReplyTooLong,    // a reply over kMaxReply
    TooManyReplies,  // more than kMaxRepliesPerCommand replies to one command
    BadPassiveReply, // a 227/229 whose port cannot be read
    BadDirectory,    // a 257 naming no usable directory
    ListingTooBig,   // a listing over its entry or byte limit
    BadSize,         // a SIZE or MLST reply that gives no readable size
};

// A call's result: ErrorCode::Ok is success. Returned by value; there is no thread-local last
// error. A result left unread is a failure nobody reports, so the compiler asks for it.
struct [[nodiscard]] InetError {
    ErrorCode code = ErrorCode::Ok;
    std::string detail; // for logs and tests only; never shown as the server's reply
    ProtocolFault fault = ProtocolFault::Unknown; // with ErrorCode::Protocol

    bool ok() const { return code == ErrorCode::Ok; }
    explicit operator bool() const { return code != ErrorCode::Ok; } // true when failed
    static InetError none() { return {}; }
};

inline InetError makeError(ErrorCode code, std::string detail = {}) {
    return InetError{code, std::move(detail)};
}
InetError protocolError(ProtocolFault fault, std::string detail = {}); // 12150

} // namespace tw::net
