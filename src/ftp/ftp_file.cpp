/*
 * Opens a download or upload on a session and moves its bytes. The state of a transfer sits in a
 * FileTransfer that the session (activeFile) and the FtpFile handle share. openFile prepares the
 * session, sets the type and opens the data connection; reads, writes and finish() then work on
 * that state with the session's op held, until complete() or abandon() settles it. Closing takes
 * no lock: it trips the transfer's canceller, and a later call that holds op gives the transfer
 * up.
 */
#include "ftp/ftp_session_impl.h"

#include "ftp/call_errors.h"

#include <memory>
#include <mutex>

namespace tw::ftp {

using detail::cancelled;
using detail::hasLineBreakOrNul;
using detail::Transfer;

net::InetError FtpSession::openFile(const std::string& path, Access access, TransferType type,
                                    std::shared_ptr<net::RemoteFile>& out, uint64_t restartAt) {
    std::shared_ptr<FtpFile> file;
    net::InetError err = openFile(path, access, type, file, restartAt);
    out = std::move(file);
    return err;
}

net::InetError FtpSession::openFile(const std::string& path, Access access, TransferType type,
                                    std::shared_ptr<FtpFile>& out, uint64_t restartAt) {
    out.reset();
    if (path.empty() || hasLineBreakOrNul(path))
        return net::makeError(net::ErrorCode::InvalidParameter, "path");
    std::lock_guard lock(impl_->op);
    if (net::InetError e = impl_->prepare())
        return e;
    // The type must be set before RETR or STOR goes out; a session already in that type sends
    // nothing.
    if (net::InetError e = impl_->ensureType(type == TransferType::Binary ? 'I' : 'A'))
        return e;
    auto transfer = std::make_shared<FileTransfer>(*impl_, access);
    transfer->t.upload = access == Access::Write;
    std::string cmd = (access == Access::Read ? "RETR " : "STOR ") + path;
    transfer->t.restartAt = restartAt;
    if (net::InetError e = impl_->data.openData(cmd, transfer->t, transfer->chain))
        return e;
    // Registered only once the transfer is open, so a failed open leaves nothing that would answer
    // later commands with TransferInProgress.
    impl_->activeFile = transfer;
    out = std::make_shared<FtpFile>(
        std::make_unique<FtpFile::Impl>(FtpFile::Impl{shared_from_this(), std::move(transfer)}));
    return {};
}

FtpFile::FtpFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FtpFile::~FtpFile() {
    // Never waits: when the session is busy it gives the transfer up at its next command.
    FileTransfer& f = *impl_->transfer;
    // Cancelled before the lock is tried: if op is busy, prepare() later finds this chain
    // cancelled and abandons the transfer.
    f.cancel->close();
    std::unique_lock lock(f.s.op, std::try_to_lock);
    if (lock.owns_lock())
        f.abandon(cancelled());
}

net::InetError FtpFile::read(void* buffer, std::size_t n, std::size_t& got) {
    return readSome(buffer, n, got, false);
}

net::InetError FtpFile::readFull(void* buffer, std::size_t n, std::size_t& got) {
    return readSome(buffer, n, got, true);
}

uint64_t FtpFile::restartedAt() const {
    const Transfer& t = impl_->transfer->t;
    return t.restarted ? t.restartAt : 0;
}

net::InetError FtpFile::readSome(void* buffer, std::size_t n, std::size_t& got, bool gather) {
    got = 0;
    if (n == 0)
        return {};
    FileTransfer& f = *impl_->transfer;
    std::lock_guard lock(f.s.op);
    if (f.chain.cancelled()) {
        f.abandon(cancelled());
        return cancelled();
    }
    if (f.access != Access::Read)
        return net::makeError(net::ErrorCode::InvalidOperation,
                              "read on a file opened for writing");
    // A settled transfer repeats its stored result, so reading past a good end keeps giving
    // success with got 0.
    if (f.done)
        return f.result;
    if (!f.t.ended) {
        net::InetError e =
            f.s.data.readData(f.t, static_cast<char*>(buffer), n, got, f.chain, gather);
        if (e) {
            got = 0;
            f.abandon(e);
            return e;
        }
        if (got > 0)
            return {};
    }
    // With 300 bytes left, a readFull of 1000 returns 300 and success; the next call gets 0 bytes
    // and reports what complete() says.
    return f.complete();
}

net::InetError FtpFile::write(const void* buffer, std::size_t n, std::size_t& written) {
    written = 0;
    FileTransfer& f = *impl_->transfer;
    std::lock_guard lock(f.s.op);
    if (f.chain.cancelled()) {
        f.abandon(cancelled());
        return cancelled();
    }
    if (f.access != Access::Write)
        return net::makeError(net::ErrorCode::InvalidOperation,
                              "write on a file opened for reading");
    // A stored success cannot be repeated here as a read does: it would claim that these bytes
    // were sent.
    if (f.done)
        return f.result.ok() ? net::makeError(net::ErrorCode::InvalidOperation, "transfer ended")
                             : f.result;
    net::InetError e = f.s.data.writeData(f.t, static_cast<const char*>(buffer), n, f.chain);
    if (e) {
        f.abandon(e);
        return e;
    }
    written = n;
    return {};
}

net::InetError FtpFile::finish() {
    FileTransfer& f = *impl_->transfer;
    std::lock_guard lock(f.s.op);
    if (f.chain.cancelled()) {
        f.abandon(cancelled());
        return cancelled();
    }
    if (f.done)
        return f.result;
    // Closing the data connection ends an upload; for a download not read to its end it makes
    // the server stop (its final reply is then usually 426).
    return f.complete();
}

void FtpFile::setExpectedSize(uint64_t bytes) {
    FileTransfer& f = *impl_->transfer;
    std::lock_guard lock(f.s.op);
    f.t.expected = int64_t(bytes);
}

void FtpFile::close() {
    // A blocked read holds op through its wait, so locking here would wait for the very call this
    // should end.
    impl_->transfer->cancel->close();
}

} // namespace tw::ftp
