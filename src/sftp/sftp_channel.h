#pragma once
// The byte stream an SFTP session runs on: an SSH channel's "sftp" subsystem, or in tests the
// pipes of a local sftp-server. One thread reads and writes it; close() may come from any other
// thread and makes a blocked call fail at once with ErrorCode::Cancelled.
#include "net/inet_error.h"
#include <cstddef>

namespace tw::sftp {

class SftpChannel {
public:
    virtual ~SftpChannel() = default;
    // Sends all n bytes, or fails (timeout, closed, cancelled).
    virtual net::InetError writeAll(const void* data, std::size_t n) = 0;
    // Waits up to timeoutMs for at least one byte, then returns what has arrived (at most n).
    // The stream's end is a failure (the server closed it), never got == 0 with success.
    virtual net::InetError readSome(void* data, std::size_t n, std::size_t& got, int timeoutMs) = 0;
    virtual void close() = 0;
};

} // namespace tw::sftp
