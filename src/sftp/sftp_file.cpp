#include "sftp/sftp_file.h"

#include "sftp/sftp_session.h"
#include "sftp/sftp_status.h"

#include <algorithm>
#include <cstring>

namespace tw::sftp {

namespace {

net::InetError cancelledError() {
    return net::makeError(net::ErrorCode::Cancelled, "Operation cancelled");
}

net::InetError notSftp(const char* what) {
    return net::protocolError(net::ProtocolFault::Unknown, what);
}

} // namespace

SftpFile::SftpFile(std::shared_ptr<SftpSession> session, std::string handle, std::string path,
                   net::Access access, net::TransferType type, uint64_t offset, uint64_t restartedAt)
    : session_(std::move(session)), handle_(std::move(handle)), path_(std::move(path)),
      access_(access), type_(type), restartedAt_(restartedAt), askAt_(offset), deliverAt_(offset),
      writeAt_(offset) {}

SftpFile::~SftpFile() {
    close();
}

std::function<bool()> SftpFile::cancelCheck() {
    return [this] { return closed_.load() || session_->closed_.load(); };
}

net::InetError SftpFile::usable() {
    if (closed_ || session_->closed_)
        return cancelledError();
    if (failure_)
        return failure_;
    return {};
}

net::InetError SftpFile::failWith(net::InetError e) {
    if (e.code == net::ErrorCode::Cancelled)
        return e;
    if (!failure_)
        failure_ = e;
    if (e.code == net::ErrorCode::Extended)
        session_->setReply(e.detail.substr(e.detail.find(": ") + 2));
    return e;
}

net::InetError SftpFile::askFor(uint64_t offset, uint32_t length) {
    SftpWire& wire = session_->wire_;
    uint32_t id = wire.nextId();
    PacketWriter w(kFxpRead);
    w.u32(id).str(handle_).u64(offset).u32(length);
    if (net::InetError e = wire.send(w.finish()))
        return session_->wireError(std::move(e));
    pending_[id] = Pending{offset, length};
    return {};
}

net::InetError SftpFile::topUpReads() {
    const uint32_t chunk = session_->readChunk_;
    const auto& o = session_->options_;
    while (askAt_ < eofAt_ && int(pending_.size()) < o.maxRequests &&
           inFlight_ + chunk <= std::max<std::size_t>(o.maxInFlight, chunk)) {
        if (net::InetError e = askFor(askAt_, chunk))
            return e;
        askAt_ += chunk;
        inFlight_ += chunk;
    }
    return {};
}

// Takes one reply to a READ and files its bytes by offset.
net::InetError SftpFile::takeReadReply() {
    SftpWire& wire = session_->wire_;
    Reply r;
    if (net::InetError e = wire.receive(r, session_->options_.timeouts.dataMs, cancelCheck()))
        return session_->wireError(std::move(e));
    auto it = pending_.find(r.id);
    if (it == pending_.end() || r.type == kFxpVersion) {
        wire.markDead();
        return notSftp("a reply to a request that was not made");
    }
    Pending p = it->second;
    pending_.erase(it);
    if (r.type == kFxpStatus) {
        if (r.status != kFxEof)
            return statusError(r.status, r.message);
        if (p.offset < deliverAt_) {
            wire.markDead();
            return notSftp("EOF before bytes the server already sent");
        }
        // Nothing at or past this offset: what was asked beyond it is no longer wanted.
        if (p.offset < eofAt_) {
            eofAt_ = p.offset;
            for (auto a = arrived_.lower_bound(eofAt_); a != arrived_.end();)
                a = arrived_.erase(a);
        }
        inFlight_ -= std::min<std::size_t>(inFlight_, p.length);
        return {};
    }
    if (r.type != kFxpData || r.bytes.empty() || r.bytes.size() > p.length) {
        wire.markDead();
        return notSftp("a READ answered with no data or more than asked");
    }
    const uint32_t got = uint32_t(r.bytes.size());
    if (p.offset >= eofAt_) { // past an end the server gave before: not part of this file
        inFlight_ -= std::min<std::size_t>(inFlight_, p.length);
        return {};
    }
    if (got < p.length) {
        // A short read: the rest of the range is asked for again (and stays counted in flight).
        if (net::InetError e = askFor(p.offset + got, p.length - got))
            return e;
    }
    arrived_.emplace(p.offset, std::move(r.bytes));
    return {};
}

net::InetError SftpFile::readBinary(void* buffer, std::size_t n, std::size_t& got) {
    got = 0;
    if (n == 0)
        return {};
    while (true) {
        if (currentPos_ < current_.size()) {
            got = std::min(n, current_.size() - currentPos_);
            std::memcpy(buffer, current_.data() + currentPos_, got);
            currentPos_ += got;
            return topUpReads();
        }
        auto next = arrived_.find(deliverAt_);
        if (next != arrived_.end()) {
            current_ = std::move(next->second);
            currentPos_ = 0;
            arrived_.erase(next);
            deliverAt_ += current_.size();
            inFlight_ -= std::min(inFlight_, current_.size());
            continue;
        }
        if (deliverAt_ >= eofAt_) {
            ended_ = true;
            return {};
        }
        if (net::InetError e = topUpReads())
            return e;
        if (pending_.empty()) {
            session_->wire_.markDead();
            return notSftp("bytes of the file that were never sent");
        }
        if (net::InetError e = takeReadReply())
            return e;
    }
}

net::InetError SftpFile::readAscii(void* buffer, std::size_t n, std::size_t& got) {
    // CR LF becomes LF, as an ASCII transfer to this system gives it; a CR at a chunk's end
    // waits for the next byte.
    got = 0;
    if (n == 0)
        return {};
    while (asciiPos_ == asciiOut_.size()) {
        asciiOut_.clear();
        asciiPos_ = 0;
        std::string raw(std::max<std::size_t>(n, 4096), '\0');
        std::size_t rawGot = 0;
        if (net::InetError e = readBinary(raw.data(), raw.size(), rawGot))
            return e;
        if (rawGot == 0) {
            if (!pendingCr_)
                return {};
            pendingCr_ = false;
            asciiOut_ = "\r";
            break;
        }
        for (std::size_t i = 0; i < rawGot; ++i) {
            char c = raw[i];
            if (pendingCr_) {
                pendingCr_ = false;
                if (c != '\n')
                    asciiOut_.push_back('\r');
            }
            if (c == '\r')
                pendingCr_ = true;
            else
                asciiOut_.push_back(c);
        }
    }
    got = std::min(n, asciiOut_.size() - asciiPos_);
    std::memcpy(buffer, asciiOut_.data() + asciiPos_, got);
    asciiPos_ += got;
    return {};
}

net::InetError SftpFile::read(void* buffer, std::size_t n, std::size_t& got) {
    got = 0;
    if (access_ != net::Access::Read)
        return net::makeError(net::ErrorCode::InvalidOperation, "the file is open for writing");
    std::lock_guard lock(session_->mutex_);
    if (net::InetError e = usable())
        return e;
    net::InetError e = type_ == net::TransferType::Ascii ? readAscii(buffer, n, got)
                                                         : readBinary(buffer, n, got);
    if (e)
        return failWith(std::move(e));
    return {};
}

net::InetError SftpFile::readFull(void* buffer, std::size_t n, std::size_t& got) {
    got = 0;
    auto* p = static_cast<char*>(buffer);
    while (got < n) {
        std::size_t some = 0;
        if (net::InetError e = read(p + got, n - got, some))
            return e;
        if (some == 0)
            break;
        got += some;
    }
    return {};
}

net::InetError SftpFile::takeWriteAck() {
    SftpWire& wire = session_->wire_;
    Reply r;
    if (net::InetError e = wire.receive(r, session_->options_.timeouts.dataMs, cancelCheck()))
        return session_->wireError(std::move(e));
    auto it = pending_.find(r.id);
    if (it == pending_.end() || r.type != kFxpStatus) {
        wire.markDead();
        return notSftp("a WRITE answered with something else than a status");
    }
    inFlight_ -= std::min<std::size_t>(inFlight_, it->second.length);
    pending_.erase(it);
    if (r.status != kFxOk)
        return statusError(r.status, r.message);
    return {};
}

net::InetError SftpFile::write(const void* buffer, std::size_t n, std::size_t& written) {
    written = 0;
    if (access_ != net::Access::Write)
        return net::makeError(net::ErrorCode::InvalidOperation, "the file is open for reading");
    std::lock_guard lock(session_->mutex_);
    if (net::InetError e = usable())
        return e;
    const auto* p = static_cast<const char*>(buffer);
    const uint32_t chunk = session_->writeChunk_;
    const auto& o = session_->options_;
    SftpWire& wire = session_->wire_;
    while (written < n) {
        uint32_t len = uint32_t(std::min<std::size_t>(chunk, n - written));
        while (!pending_.empty() && (int(pending_.size()) >= o.maxRequests ||
                                     inFlight_ + len > std::max<std::size_t>(o.maxInFlight, chunk))) {
            if (net::InetError e = takeWriteAck())
                return failWith(std::move(e));
        }
        uint32_t id = wire.nextId();
        PacketWriter w(kFxpWrite);
        w.u32(id).str(handle_).u64(writeAt_);
        std::memcpy(w.strSpace(len), p + written, len);
        if (net::InetError e = wire.send(w.finish()))
            return failWith(session_->wireError(std::move(e)));
        pending_[id] = Pending{writeAt_, len};
        inFlight_ += len;
        writeAt_ += len;
        written += len;
    }
    return {};
}

net::InetError SftpFile::finish() {
    std::lock_guard lock(session_->mutex_);
    if (released_)
        return failure_ ? failure_ : net::InetError{};
    if (net::InetError e = usable())
        return e;
    if (access_ == net::Access::Read && !ended_) {
        return failWith(net::makeError(net::ErrorCode::InvalidOperation,
                                       "the file was not read to its end"));
    }
    while (access_ == net::Access::Write && !pending_.empty()) {
        if (net::InetError e = takeWriteAck()) {
            net::InetError f = failWith(std::move(e));
            (void)release(false);
            return f;
        }
    }
    SftpWire& wire = session_->wire_;
    if (access_ == net::Access::Write && session_->options_.fsyncWrites &&
        session_->offers("fsync@openssh.com")) {
        uint32_t id = wire.nextId();
        PacketWriter w(kFxpExtended);
        w.u32(id).str("fsync@openssh.com").str(handle_);
        Reply r;
        if (net::InetError e = session_->request("", w.finish(), id, r, false)) {
            net::InetError f = failWith(std::move(e));
            (void)release(false);
            return f;
        }
    }
    return release(true);
}

net::InetError SftpFile::release(bool wait) {
    if (released_)
        return {};
    released_ = true;
    SftpWire& wire = session_->wire_;
    for (auto& [id, p] : pending_)
        wire.abandon(id);
    pending_.clear();
    arrived_.clear();
    current_.clear();
    inFlight_ = 0;
    if (!wire.alive() || session_->closed_) {
        session_->releaseFile(handle_, false);
        return failure_;
    }
    if (!wait) {
        session_->releaseFile(handle_, true);
        return {};
    }
    session_->releaseFile(handle_, false);
    uint32_t id = wire.nextId();
    PacketWriter w(kFxpClose);
    w.u32(id).str(handle_);
    Reply r;
    // A write is done only once CLOSE succeeded: the server may report a late failure there.
    if (net::InetError e = session_->request("", w.finish(), id, r, false))
        return failWith(std::move(e));
    if (net::InetError e = session_->expectStatusOk(r))
        return failWith(std::move(e));
    return {};
}

void SftpFile::close() {
    if (closed_.exchange(true))
        return;
    // A call blocked in another thread sees the flag within a slice and lets go of the lock.
    std::lock_guard lock(session_->mutex_);
    (void)release(false);
}

} // namespace tw::sftp
