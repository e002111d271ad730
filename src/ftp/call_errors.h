#pragma once
// Internal: the failures the FTP handles share (a cancel, a refusing reply, a socket call that
// failed on a data or control connection).
#include "ftp/reply_parser.h"
#include "net/inet_error.h"
#include "net/socket_posix.h"
#include <string>

namespace tw::ftp::detail {

inline net::InetError cancelled() {
    return net::makeError(net::ErrorCode::Cancelled);
}

inline net::InetError refused(const FtpReply& reply) {
    return net::makeError(net::ErrorCode::Extended, "server replied " + std::to_string(reply.code));
}

// Maps a failed socket call on a data or control connection.
inline net::InetError socketFailure(const net::sys::Result& r, const char* what) {
    switch (r.status) {
    case net::sys::Status::Cancelled:
        return cancelled();
    case net::sys::Status::Timeout:
        return net::makeError(net::ErrorCode::Timeout, std::string(what) + " timed out");
    case net::sys::Status::Error:
        if (net::sys::isResetError(r.sysError))
            return net::makeError(net::ErrorCode::Reset, std::string(what) + " was reset");
        return net::makeError(net::ErrorCode::CannotConnect, std::string(what) + " failed");
    default:
        return net::makeError(net::ErrorCode::Aborted, std::string(what) + " closed");
    }
}

} // namespace tw::ftp::detail
