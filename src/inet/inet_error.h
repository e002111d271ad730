#pragma once
#include <string>
#include <utility>

namespace tw::inet {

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
    kErrProtocol = 12150,        // reply or line over its limit, or a reply that is not FTP
    kErrDropped = 12111,
    kErrTransferInProgress = 12110, // a command while a listing or file of the session is open
};

// A call's result: code 0 is success. Returned by value; there is no thread-local last error.
struct InetError {
    int code = kOk;
    std::string detail; // for logs and tests only; never shown as the server's reply

    bool ok() const { return code == kOk; }
    explicit operator bool() const { return code != kOk; } // true when failed
    static InetError none() { return {}; }
};

inline InetError makeError(int code, std::string detail = {}) { return InetError{code, std::move(detail)}; }

// What went wrong, before it becomes a code. failureCode() is the one mapping (inet_error.cpp).
enum class Failure {
    BadArgument,          // CR, LF or NUL in an argument; nothing was sent
    HostNotFound,         // the resolver found no address
    ConnectRefused,       // TCP connect refused or the host/network unreachable
    Timeout,              // connect, reply or data inactivity timeout
    Cancelled,            // the handle or a parent was closed
    ServerRefused,        // a 4xx/5xx reply to a command; text in lastResponseInfo()
    UserRefused,          // 530 to USER
    PasswordRefused,      // 530 to PASS
    LoginFailed,          // any other refusal during login, ACCT demanded
    ControlClosed,        // the server closed the control connection
    ControlReset,         // the control or data connection was reset
    SessionDead,          // a call on a session whose control connection was lost earlier
    ProtocolViolation,    // over-long line or reply, a reply that is not FTP, unusable answer
    TransferInProgress,   // a session command while its listing or file is still open
    InvalidOperation,     // the call does not fit the handle (write on a read file, ...)
};
int failureCode(Failure failure);
InetError failureError(Failure failure, std::string detail = {});

} // namespace tw::inet
