#pragma once
// Inside SshConnection: the libssh2 session on our socket, and the one wait every call uses.
#include "net/socket_posix.h"
#include "sftp/ssh_connection.h"

#include <atomic>
#include <chrono>
#include <libssh2.h>

namespace tw::sftp {

struct SshConnection::Impl {
    using Clock = std::chrono::steady_clock;

    Impl(const SshOptions& o, std::atomic<bool>& c) : options(o), closed(c) {}
    ~Impl();

    const SshOptions& options;
    std::atomic<bool>& closed;
    net::sys::Waker waker;
    net::sys::Socket socket;
    std::atomic<int> liveFd{-1}; // the socket close() shuts down, once it exists
    LIBSSH2_SESSION* session = nullptr;
    LIBSSH2_CHANNEL* channel = nullptr;
    SshSecurity security;
    bool ready = false; // logged in, the sftp subsystem running
    std::string host;   // as the user gave it, for the password question

    // Keyboard-interactive state, for libssh2's callback (login only).
    const std::string* kbdPassword = nullptr;
    bool kbdPasswordSent = false;
    bool kbdCancelled = false;

    void shutdownSocket();
    void notice(const std::string& line) const {
        if (options.notice) options.notice(line);
    }

    Clock::time_point deadlineAfter(int ms) const { return Clock::now() + std::chrono::milliseconds(ms); }
    // Waits for what libssh2 is blocked on (socket in or out), until `deadline` or a close.
    net::InetError waitSocket(Clock::time_point deadline);
    // The failure a libssh2 result stands for: Cancelled after a close, Aborted when the
    // server went away, otherwise the SSH layer's failure with libssh2's words.
    net::InetError failure(int rc, const std::string& what) const;
    net::InetError cancelledError() const;

    // Repeats `call` while libssh2 would block, waiting on the socket in between; returns its
    // last result. `err` is set when the wait itself failed (timeout, close).
    template <class Call>
    auto run(Call&& call, net::InetError& err, int timeoutMs) -> decltype(call()) {
        const auto deadline = deadlineAfter(timeoutMs);
        for (;;) {
            auto rc = call();
            if (!wouldBlock(rc)) return rc;
            if ((err = waitSocket(deadline))) return rc;
        }
    }

    int lastErrno() const { return libssh2_session_last_errno(session); }
    bool wouldBlock(long long rc) const { return rc == LIBSSH2_ERROR_EAGAIN; }
    template <class T>
    bool wouldBlock(T* p) const { return !p && lastErrno() == LIBSSH2_ERROR_EAGAIN; }

    net::InetError openSession(const std::string& host, uint16_t port);
    net::InetError checkHostKey(const std::string& host, uint16_t port);
    net::InetError login(const std::string& user, const std::string& password);
    net::InetError startSftp();
};

} // namespace tw::sftp
