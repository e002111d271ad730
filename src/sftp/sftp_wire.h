#pragma once
// Requests and replies on one SftpChannel: request ids, framing with a hard cap on a packet's
// length, and the replies of requests nobody waits for any more (a file closed early) skipped
// when they come. Not thread-safe: the session lets one call at a time use it.
#include "net/inet_error.h"
#include "sftp/sftp_channel.h"
#include "sftp/sftp_protocol.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace tw::sftp {

class SftpWire {
public:
    explicit SftpWire(std::shared_ptr<SftpChannel> channel);

    uint32_t nextId() { return ++lastId_; }
    // The largest packet taken from the server (kDefaultMaxPacket until raised, never past
    // kHardMaxPacket).
    void setMaxPacket(std::size_t bytes);
    std::size_t maxPacket() const { return maxPacket_; }

    net::InetError send(const std::string& packet);
    // The next reply that someone waits for. Waits at most timeoutMs for it to start and to end;
    // `cancelled` is asked a few times a second and ends the wait with ErrorCode::Cancelled,
    // keeping the bytes read so far for the next call. sliceMs: how often it is asked.
    net::InetError receive(Reply& out, int timeoutMs, const std::function<bool()>& cancelled = {},
                           int sliceMs = 100);
    // Sends a request and waits for the reply with its id.
    net::InetError call(const std::string& packet, uint32_t id, Reply& out, int timeoutMs,
                        const std::function<bool()>& cancelled = {});
    // The reply to `id` is dropped when it comes.
    void abandon(uint32_t id) { abandoned_.insert(id); }

    // False once the stream failed: its end, a timeout, or bytes that are not SFTP. Every later
    // call fails with ErrorCode::Dropped.
    bool alive() const { return alive_; }
    void markDead() { alive_ = false; }

private:
    net::InetError fail(net::InetError e);
    net::InetError fill(int timeoutMs, const std::function<bool()>& cancelled, int sliceMs);

    std::shared_ptr<SftpChannel> channel_;
    std::vector<char> in_;
    std::size_t start_ = 0, end_ = 0; // unread bytes are in_[start_, end_)
    std::size_t maxPacket_ = kDefaultMaxPacket;
    uint32_t lastId_ = 0;
    std::unordered_set<uint32_t> abandoned_;
    bool alive_ = true;
};

} // namespace tw::sftp
