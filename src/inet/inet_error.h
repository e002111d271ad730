#pragma once
#include <string>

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

} // namespace tw::inet
