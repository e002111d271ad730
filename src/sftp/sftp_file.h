#pragma once
// One open remote file with many requests in flight. Reads ask ahead for up to maxRequests
// chunks and hand the bytes over in order as they come, whatever order the replies take; a
// short read asks again for the rest; the end is the server's EOF at the next byte wanted.
// Writes are sent without waiting and acknowledged in any order; the first failure fails the
// file. Memory is bounded by the bytes in flight.
//
// While a transfer runs, a thread of the file's own (the pump) does all the channel work: it asks,
// takes the replies and queues the bytes in order for read(), or sends what write() queued and
// takes the acknowledgements. The caller's file I/O then overlaps the decryption and the MAC.
// The session refuses other calls while a file is open, so the pump is the only user of the
// wire; finish() and close() stop it before the handle is closed.
#include "net/remote_session.h"
#include "sftp/sftp_protocol.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tw::sftp {

class SftpSession;

class SftpFile : public net::RemoteFile {
public:
    SftpFile(std::shared_ptr<SftpSession> session, std::string handle, std::string path,
             net::Access access, net::TransferType type, uint64_t offset, uint64_t restartedAt);
    ~SftpFile() override;

    net::InetError read(void* buffer, std::size_t n, std::size_t& got) override;
    net::InetError readFull(void* buffer, std::size_t n, std::size_t& got) override;
    net::InetError write(const void* buffer, std::size_t n, std::size_t& written) override;
    uint64_t restartedAt() const override { return restartedAt_; }
    void setExpectedSize(uint64_t bytes) override { expectedSize_ = bytes; }
    net::InetError finish() override;
    void close() override;

private:
    struct Pending {
        uint64_t offset;
        uint32_t length;
    };
    net::InetError readBinary(void* buffer, std::size_t n, std::size_t& got);
    net::InetError readAscii(void* buffer, std::size_t n, std::size_t& got);
    net::InetError usable();
    net::InetError failure(); // failure_, which close() may read from another thread
    // On the pump, with the session's lock held.
    net::InetError askFor(uint64_t offset, uint32_t length);
    net::InetError topUpReads();
    // roomAt: wakes early (Cancelled, with stopping() false) once the caller's queue is down to
    // this, for a request that waits for that room.
    net::InetError takeReadReply(std::size_t roomAt = SIZE_MAX);
    net::InetError takeWriteAck();
    net::InetError sendWrite(std::string& packet);
    std::size_t writeHeaderSize() const;
    // The caller's: queues building_ for the pump once it is full or at finish().
    net::InetError queueBuilt();
    // The pump's bodies, and what they share with the caller (flowMutex_).
    void startPump();
    void stopPump();
    void pumpReads();
    void pumpWrites();
    bool stopping() const;
    std::size_t readBudget() const;
    net::InetError failWith(net::InetError e);
    // Leaves the session: the replies still due are dropped, the handle closed (with a wait for
    // its answer when `wait`). Called with the session's lock held and the pump stopped.
    net::InetError release(bool wait);
    std::function<bool()> cancelCheck();

    std::shared_ptr<SftpSession> session_;
    std::string handle_, path_;
    net::Access access_;
    net::TransferType type_;
    uint64_t restartedAt_;
    uint64_t expectedSize_ = 0;

    std::unordered_map<uint32_t, Pending> pending_;
    std::size_t inFlight_ = 0; // bytes asked for (read) or sent (write) and not yet done with
    // Reading
    uint64_t askAt_ = 0, deliverAt_ = 0, eofAt_ = UINT64_MAX;
    std::map<uint64_t, std::string> arrived_;
    bool ended_ = false;
    bool pendingCr_ = false;
    std::string asciiOut_; // converted text not yet handed over
    std::size_t asciiPos_ = 0;
    // Writing
    uint64_t writeAt_ = 0;

    // Shared by the caller and the pump.
    std::mutex flowMutex_;
    std::condition_variable flowCv_;
    std::thread pump_;
    bool pumpStarted_ = false;
    bool pumpDone_ = false;         // ended: the file's end (reads), all acknowledged, or pumpError_
    net::InetError pumpError_;
    bool pumpWaits_ = false, callerWaits_ = false;
    std::size_t wakeAtReady_ = 0; // a waiting reader goes on once readyBytes_ is down to this
    std::deque<std::string> ready_; // bytes in order, for read(); the front from readyPos_
    std::size_t readyPos_ = 0;
    std::atomic<std::size_t> readyBytes_{0};
    std::deque<std::string> outbox_; // WRITE packets without their ids yet
    // Sent WRITEs going back to the caller, so that an upload allocates nothing once it runs.
    std::vector<std::string> spares_;
    std::string callerSpare_; // the caller's own
    // The WRITE being filled by the caller: small writes go out as packets of the chunk's size,
    // so each costs one SFTP request and whole SSH packets.
    std::string building_;
    std::size_t outboxBytes_ = 0;
    bool finishing_ = false;

    net::InetError failure_; // the first failure; every later call repeats it (flowMutex_)
    bool released_ = false;
    std::atomic<bool> closed_{false};
};

} // namespace tw::sftp
