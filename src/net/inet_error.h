#pragma once
#include <string>
#include <utility>

namespace tw::net {

// Numeric failure codes, the same numbers the connection engine's failure table uses.
enum ErrorCode : int {
    kOk = 0,
    kErrNoMoreFiles = 18,        // a listing has no (more) entries
    kErrInvalidParameter = 87,   // argument holds CR, LF or NUL; nothing was sent
    kErrTimeout = 12002,
    kErrExtended = 12003,        // the server refused; its reply is in lastResponseInfo()
    kErrNameNotResolved = 12007,
    kErrIncorrectUser = 12013,
    kErrIncorrectPassword = 12014,
    kErrLoginFailure = 12015,
    kErrInvalidOperation = 12016,
    kErrCancelled = 12017,       // the handle was closed, possibly from another thread
    kErrItemNotFound = 12028,
    kErrCannotConnect = 12029,
    kErrAborted = 12030,
    kErrReset = 12031,
    kErrProtocol = 12150,
    kErrCertificateRefused = 12045, // the certificate was not trusted (and not accepted)
    kErrSecureChannel = 12157,   // TLS could not be set up or broke (handshake, AUTH, PROT)        // reply or line over its limit, or a reply that is not FTP
    kErrDropped = 12111,
    kErrTransferInProgress = 12110, // a command while a listing or file of the session is open
};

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

// A call's result: code 0 is success. Returned by value; there is no thread-local last error.
struct InetError {
    int code = kOk;
    std::string detail; // for logs and tests only; never shown as the server's reply
    ProtocolFault fault = ProtocolFault::Unknown; // with code 12150

    bool ok() const { return code == kOk; }
    explicit operator bool() const { return code != kOk; } // true when failed
    static InetError none() { return {}; }
};

inline InetError makeError(int code, std::string detail = {}) { return InetError{code, std::move(detail)}; }

// What went wrong, before it becomes a code. failureCode() is the one mapping (inet_error.cpp);
// every failure of the library goes through it.
enum class Failure {
    BadArgument,        // 87: CR, LF or NUL in an argument (or an empty name); nothing was sent
    HostNotFound,       // 12007: the resolver found no address
    ConnectRefused,     // 12029: TCP connect (control or data) refused, host/network unreachable
    Timeout,            // 12002: connect, reply, data inactivity, or no active data connection
    Cancelled,          // 12017: the handle or a parent was closed
    ServerRefused,      // 12003: a 4xx/5xx reply (also 426/451/552 ending a transfer); the
                        //        text is in lastResponseInfo()
    UserRefused,        // 12013: 530 to USER
    PasswordRefused,    // 12014: 530 to PASS
    LoginFailed,        // 12015: any other refusal of USER/PASS, or ACCT (332) demanded
    ControlClosed,      // 12030: the server closed the control connection
    ControlReset,       // 12031: the control connection was reset, or the data connection
                        //        was reset under a 2xx final reply
    SessionDead,        // 12111: a call on a session whose control connection was lost earlier
                        //        (closed, reset, 421, timed out, protocol failure)
    ProtocolViolation,  // 12150: line over 64 KiB, reply over 1 MiB, a reply that is not FTP,
                        //        an unreadable 227, a 257 naming no usable directory
    TransferInProgress, // 12110: a session command while its file's transfer runs
    InvalidOperation,   // 12016: the call does not fit the handle (write on a read file, ...)
    CertificateRefused, // 12045: the server's certificate was not trusted by store or user
    SecureChannel,      // 12157: AUTH TLS or PROT P refused where TLS is required, a failed
                        //        handshake, TLS data that ends without close_notify
};
int failureCode(Failure failure);
InetError failureError(Failure failure, std::string detail = {});
InetError protocolError(ProtocolFault fault, std::string detail = {}); // 12150

} // namespace tw::net
