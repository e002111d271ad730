#include "sftp/sftp_file.h"

#include "sftp/sftp_session.h"
#include "sftp/sftp_status.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tw::sftp {

namespace {

net::InetError cancelledError() {
    return net::makeError(net::ErrorCode::Cancelled, "Operation cancelled");
}

net::InetError notSftp(const char* what) {
    return net::protocolError(net::ProtocolFault::Unknown, what);
}

// Queued WRITE packets not yet sent: the caller's reads of its file run this far ahead.
constexpr std::size_t kOutboxBytes = 2 * 1024 * 1024;
// How often a pump waiting for the caller looks whether the session was closed.
constexpr auto kPumpSlice = std::chrono::milliseconds(100);
// Where a WRITE packet's id goes: after its length and its type.
constexpr std::size_t kIdAt = 5;
constexpr std::size_t kSpares = 2;
constexpr int kRoomSliceMs = 2;

} // namespace

SftpFile::SftpFile(std::shared_ptr<SftpSession> session, std::string handle, std::string path,
                   net::Access access, net::TransferType type, uint64_t offset, uint64_t restartedAt)
    : session_(std::move(session)), handle_(std::move(handle)), path_(std::move(path)),
      access_(access), type_(type), restartedAt_(restartedAt), askAt_(offset), deliverAt_(offset),
      writeAt_(offset) {}

SftpFile::~SftpFile() {
    close();
}

bool SftpFile::stopping() const {
    return closed_.load() || session_->closed_.load();
}

std::function<bool()> SftpFile::cancelCheck() {
    return [this] { return closed_.load() || session_->closed_.load(); };
}

net::InetError SftpFile::usable() {
    if (closed_ || session_->closed_)
        return cancelledError();
    return failure();
}

net::InetError SftpFile::failure() {
    std::lock_guard lock(flowMutex_);
    return failure_;
}

net::InetError SftpFile::failWith(net::InetError e) {
    if (e.code == net::ErrorCode::Cancelled)
        return e;
    {
        std::lock_guard lock(flowMutex_);
        if (!failure_)
            failure_ = e;
    }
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

// Bytes asked for and not yet taken by the caller stay under maxInFlight: what is queued for
// read() counts, so a slow caller holds the memory where it was.
std::size_t SftpFile::readBudget() const {
    const std::size_t chunk = session_->readChunk_;
    const std::size_t cap = std::max<std::size_t>(session_->options_.maxInFlight, chunk);
    const std::size_t used = inFlight_ + readyBytes_.load();
    return used >= cap ? 0 : cap - used;
}

net::InetError SftpFile::topUpReads() {
    const uint32_t chunk = session_->readChunk_;
    const auto& o = session_->options_;
    while (askAt_ < eofAt_ && int(pending_.size()) < o.maxRequests && readBudget() >= chunk) {
        if (net::InetError e = askFor(askAt_, chunk))
            return e;
        askAt_ += chunk;
        inFlight_ += chunk;
    }
    return {};
}

// Takes one reply to a READ and files its bytes by offset.
net::InetError SftpFile::takeReadReply(std::size_t roomAt) {
    SftpWire& wire = session_->wire_;
    Reply r;
    net::InetError e;
    if (roomAt == SIZE_MAX) {
        e = wire.receive(r, session_->options_.timeouts.dataMs, cancelCheck());
    } else {
        // Asked often: the request waiting for the room goes out a moment after the caller
        // made it, not a reply later.
        e = wire.receive(r, session_->options_.timeouts.dataMs,
                         [this, roomAt] { return stopping() || readyBytes_.load() <= roomAt; },
                         kRoomSliceMs);
    }
    if (e)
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

void SftpFile::startPump() {
    // flowMutex_ is held. A close that came first leaves it unstarted.
    if (pumpStarted_ || closed_)
        return;
    pumpStarted_ = true;
    pump_ = std::thread([this] {
        if (access_ == net::Access::Read)
            pumpReads();
        else
            pumpWrites();
    });
}

void SftpFile::stopPump() {
    std::thread t;
    {
        std::lock_guard lock(flowMutex_);
        flowCv_.notify_all();
        t = std::move(pump_);
    }
    if (t.joinable())
        t.join();
}

// The reader: keeps the requests in flight and queues the bytes in order. It waits for the
// caller only when the budget is spent and nothing is due.
void SftpFile::pumpReads() {
    net::InetError e;
    bool end = false;
    std::vector<std::string> batch;
    while (!stopping()) {
        bool waitForRoom = false;
        {
            std::lock_guard lock(session_->mutex_);
            if (stopping())
                break;
            e = topUpReads();
            if (!e) {
                for (auto next = arrived_.find(deliverAt_); next != arrived_.end();
                     next = arrived_.find(deliverAt_)) {
                    const std::size_t n = next->second.size();
                    batch.push_back(std::move(next->second));
                    arrived_.erase(next);
                    deliverAt_ += n;
                    inFlight_ -= std::min(inFlight_, n);
                    readyBytes_ += n;
                }
                // Only the caller's queue keeps a request from going out: it is asked for as
                // soon as the caller takes its bytes, not a reply later (at 20 ms that would
                // leave the link idle at the end of each burst). With replies due the thread
                // takes them meanwhile; with none it waits for the caller.
                const std::size_t cap = std::max<std::size_t>(session_->options_.maxInFlight,
                                                              session_->readChunk_);
                const bool queueBlocks = askAt_ < eofAt_ && readyBytes_ > 0 &&
                                         int(pending_.size()) < session_->options_.maxRequests &&
                                         readBudget() < session_->readChunk_ &&
                                         inFlight_ + session_->readChunk_ <= cap;
                if (deliverAt_ >= eofAt_) {
                    end = true;
                } else if (!batch.empty()) {
                    // Queued just now: handed over first; the next round asks again.
                } else if (queueBlocks && pending_.empty()) {
                    waitForRoom = true;
                } else if (pending_.empty()) {
                    session_->wire_.markDead();
                    e = notSftp("bytes of the file that were never sent");
                } else if (queueBlocks) {
                    e = takeReadReply(cap - std::min(cap, inFlight_ + session_->readChunk_));
                    if (e.code == net::ErrorCode::Cancelled && !stopping())
                        e = {}; // room: the next round asks
                } else {
                    e = takeReadReply();
                }
            }
        }
        std::unique_lock lock(flowMutex_);
        for (std::string& b : batch)
            ready_.push_back(std::move(b));
        const bool gave = !batch.empty();
        batch.clear();
        if (e || end) {
            pumpError_ = e;
            pumpDone_ = true;
            flowCv_.notify_all();
            return;
        }
        if (gave && callerWaits_)
            flowCv_.notify_all();
        if (waitForRoom) {
            // The caller wakes us once its queue is down to what leaves room for a request.
            const std::size_t cap = std::max<std::size_t>(session_->options_.maxInFlight,
                                                          session_->readChunk_);
            wakeAtReady_ = cap - std::min(cap, inFlight_ + session_->readChunk_);
            pumpWaits_ = true;
            while (!stopping() && readyBytes_ > wakeAtReady_)
                flowCv_.wait_for(lock, kPumpSlice);
            pumpWaits_ = false;
        }
    }
    std::lock_guard lock(flowMutex_);
    pumpDone_ = true;
    flowCv_.notify_all();
}

// The caller's side of a read: what the pump has queued, as much as fits, without waiting
// once anything is there.
net::InetError SftpFile::readBinary(void* buffer, std::size_t n, std::size_t& got) {
    got = 0;
    if (n == 0)
        return {};
    auto* out = static_cast<char*>(buffer);
    std::unique_lock lock(flowMutex_);
    startPump();
    callerWaits_ = true;
    while (ready_.empty() && !pumpDone_ && !stopping())
        flowCv_.wait_for(lock, kPumpSlice);
    callerWaits_ = false;
    if (stopping())
        return cancelledError();
    while (got < n && !ready_.empty()) {
        std::string& front = ready_.front();
        const std::size_t take = std::min(n - got, front.size() - readyPos_);
        std::memcpy(out + got, front.data() + readyPos_, take);
        got += take;
        readyPos_ += take;
        if (readyPos_ == front.size()) {
            ready_.pop_front();
            readyPos_ = 0;
        }
    }
    if (got > 0) {
        readyBytes_ -= got;
        if (pumpWaits_ && readyBytes_ <= wakeAtReady_)
            flowCv_.notify_all();
        return {};
    }
    // Nothing queued and the pump done: the end, or what ended it after the bytes before it.
    if (pumpError_)
        return pumpError_;
    ended_ = true;
    return {};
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

// Sends one queued WRITE, first taking acknowledgements while the requests in flight are at
// their limit.
std::size_t SftpFile::writeHeaderSize() const {
    return kIdAt + 4 + 4 + handle_.size() + 8 + 4;
}

net::InetError SftpFile::sendWrite(std::string& packet) {
    const auto& o = session_->options_;
    const std::size_t len = packet.size() - writeHeaderSize();
    while (!pending_.empty() &&
           (int(pending_.size()) >= o.maxRequests ||
            inFlight_ + len > std::max<std::size_t>(o.maxInFlight, session_->writeChunk_))) {
        if (net::InetError e = takeWriteAck())
            return e;
    }
    SftpWire& wire = session_->wire_;
    const uint32_t id = wire.nextId();
    for (int i = 0; i < 4; ++i)
        packet[kIdAt + i] = char(id >> (24 - 8 * i));
    uint64_t offset = 0;
    for (int i = 0; i < 8; ++i)
        offset = (offset << 8) | uint8_t(packet[kIdAt + 4 + 4 + handle_.size() + i]);
    if (net::InetError e = wire.send(packet))
        return session_->wireError(std::move(e));
    pending_[id] = Pending{offset, uint32_t(len)};
    inFlight_ += len;
    return {};
}

// The sender: what write() queued goes out in order; with nothing queued it takes the
// acknowledgements due; at finish() it ends once every one of them came.
void SftpFile::pumpWrites() {
    net::InetError e;
    std::string packet;
    while (!stopping()) {
        {
            std::unique_lock lock(flowMutex_);
            if (!packet.empty() && spares_.size() < kSpares) // sent: its storage goes back
                spares_.push_back(std::move(packet));
            packet.clear();
            pumpWaits_ = true;
            while (outbox_.empty() && pending_.empty() && !finishing_ && !stopping())
                flowCv_.wait_for(lock, kPumpSlice);
            pumpWaits_ = false;
            if (stopping())
                break;
            if (!outbox_.empty()) {
                packet = std::move(outbox_.front());
                outbox_.pop_front();
                outboxBytes_ -= packet.size();
                if (callerWaits_)
                    flowCv_.notify_all();
            } else if (pending_.empty()) { // finishing, and all of it acknowledged
                pumpDone_ = true;
                flowCv_.notify_all();
                return;
            }
        }
        {
            std::lock_guard lock(session_->mutex_);
            if (stopping())
                break;
            e = packet.empty() ? takeWriteAck() : sendWrite(packet);
        }
        if (e)
            break;
    }
    std::lock_guard lock(flowMutex_);
    pumpError_ = e;
    pumpDone_ = true;
    outbox_.clear();
    outboxBytes_ = 0;
    flowCv_.notify_all();
}

net::InetError SftpFile::queueBuilt() {
    std::string packet = std::move(building_);
    building_.clear();
    const std::size_t head = writeHeaderSize();
    const uint32_t len = uint32_t(packet.size() - head);
    const uint32_t total = uint32_t(packet.size() - 4);
    for (int i = 0; i < 4; ++i) {
        packet[i] = char(total >> (24 - 8 * i));
        packet[head - 4 + i] = char(len >> (24 - 8 * i));
    }
    std::unique_lock lock(flowMutex_);
    startPump();
    callerWaits_ = true;
    while (outboxBytes_ > 0 && outboxBytes_ + packet.size() > kOutboxBytes && !pumpDone_ &&
           !stopping())
        flowCv_.wait_for(lock, kPumpSlice);
    callerWaits_ = false;
    if (stopping())
        return cancelledError();
    if (pumpDone_)
        return pumpError_ ? pumpError_ : cancelledError();
    outboxBytes_ += packet.size();
    outbox_.push_back(std::move(packet));
    if (pumpWaits_)
        flowCv_.notify_all();
    if (!spares_.empty()) {
        callerSpare_ = std::move(spares_.back());
        spares_.pop_back();
    }
    return {};
}

net::InetError SftpFile::write(const void* buffer, std::size_t n, std::size_t& written) {
    written = 0;
    if (access_ != net::Access::Write)
        return net::makeError(net::ErrorCode::InvalidOperation, "the file is open for reading");
    if (net::InetError e = usable())
        return e;
    const auto* p = static_cast<const char*>(buffer);
    const std::size_t chunk = session_->writeChunk_;
    const std::size_t head = writeHeaderSize();
    while (written < n) {
        if (building_.empty()) {
            // The packet is made here, on the caller's thread; the pump gives it its id.
            PacketWriter w(kFxpWrite);
            if (callerSpare_.capacity() > 0)
                w.reuse(std::move(callerSpare_), kFxpWrite);
            w.u32(0).str(handle_).u64(writeAt_).u32(0);
            building_ = w.take();
            building_.reserve(head + chunk);
        }
        const std::size_t take = std::min(chunk - (building_.size() - head), n - written);
        building_.append(p + written, take);
        writeAt_ += take;
        written += take;
        if (building_.size() - head == chunk) {
            if (net::InetError e = queueBuilt())
                return failWith(std::move(e));
        }
    }
    return {};
}

net::InetError SftpFile::finish() {
    // A file closed before it finished was cut short, whatever it had done until then.
    if (stopping())
        return cancelledError();
    {
        std::lock_guard lock(session_->mutex_);
        if (released_)
            return failure();
    }
    if (net::InetError e = usable())
        return e;
    if (access_ == net::Access::Read && !ended_) {
        return failWith(net::makeError(net::ErrorCode::InvalidOperation,
                                       "the file was not read to its end"));
    }
    net::InetError pumped;
    if (access_ == net::Access::Write) {
        if (!building_.empty()) {
            if (net::InetError e = queueBuilt()) {
                (void)failWith(e);
                if (e.code == net::ErrorCode::Cancelled)
                    return e;
                pumped = e;
            }
        }
        {
            std::lock_guard lock(flowMutex_);
            finishing_ = true;
            flowCv_.notify_all();
        }
        stopPump();
        std::lock_guard lock(flowMutex_);
        if (!pumped)
            pumped = pumpError_;
    } else {
        stopPump();
    }
    // A close() from another thread may have taken the pump: it releases the file itself.
    if (net::InetError e = usable(); e && e.code == net::ErrorCode::Cancelled)
        return e;
    std::lock_guard lock(session_->mutex_);
    if (released_)
        return failure();
    if (pumped) {
        net::InetError f = failWith(std::move(pumped));
        (void)release(false);
        return f;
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
    inFlight_ = 0;
    {
        std::lock_guard lock(flowMutex_);
        ready_.clear();
        outbox_.clear();
        spares_.clear();
        outboxBytes_ = 0;
        readyBytes_ = 0;
    }
    if (!wire.alive() || session_->closed_) {
        session_->releaseFile(handle_, false);
        return failure();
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
    // The pump sees the flag at once when it waits for the caller, within a slice of the wire
    // when it waits for the server.
    stopPump();
    std::lock_guard lock(session_->mutex_);
    (void)release(false);
}

} // namespace tw::sftp
