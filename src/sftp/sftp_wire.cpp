#include "sftp/sftp_wire.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tw::sftp {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kReadAtOnce = 256 * 1024;

uint32_t be32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

} // namespace

SftpWire::SftpWire(std::shared_ptr<SftpChannel> channel) : channel_(std::move(channel)) {}

void SftpWire::setMaxPacket(std::size_t bytes) {
    maxPacket_ = std::clamp(bytes, kDefaultMaxPacket, kHardMaxPacket);
}

net::InetError SftpWire::fail(net::InetError e) {
    alive_ = false;
    return e;
}

net::InetError SftpWire::send(const std::string& packet) {
    if (!alive_)
        return net::makeError(net::ErrorCode::Dropped, "the SFTP stream was lost earlier");
    if (net::InetError e = channel_->writeAll(packet.data(), packet.size()))
        return fail(std::move(e));
    return {};
}

// Reads more bytes into the buffer, keeping room for one whole packet of the cap.
net::InetError SftpWire::fill(int timeoutMs, const std::function<bool()>& cancelled, int sliceMs) {
    if (start_ == end_) {
        start_ = end_ = 0;
    } else if (start_ > 0 && in_.size() - end_ < kReadAtOnce) {
        std::memmove(in_.data(), in_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (in_.size() < maxPacket_ + 4 + kReadAtOnce)
        in_.resize(maxPacket_ + 4 + kReadAtOnce);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (cancelled && cancelled())
            return net::makeError(net::ErrorCode::Cancelled, "stopped");
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return fail(net::makeError(net::ErrorCode::Timeout, "no reply from the SFTP server"));
        int slice = cancelled ? int(std::min<long long>(left, std::max(sliceMs, 1))) : int(left);
        std::size_t got = 0;
        net::InetError e = channel_->readSome(in_.data() + end_, in_.size() - end_, got, slice);
        if (e.code == net::ErrorCode::Timeout)
            continue;
        if (e)
            return fail(std::move(e));
        end_ += got;
        return {};
    }
}

net::InetError SftpWire::receive(Reply& out, int timeoutMs, const std::function<bool()>& cancelled,
                                 int sliceMs) {
    while (true) {
        if (!alive_)
            return net::makeError(net::ErrorCode::Dropped, "the SFTP stream was lost earlier");
        std::size_t have = end_ - start_;
        if (have >= 4) {
            uint32_t length = be32(in_.data() + start_);
            if (!acceptablePacketLength(length, maxPacket_))
                return fail(net::protocolError(net::ProtocolFault::ReplyTooLong,
                                               "an SFTP packet of " + std::to_string(length) +
                                                   " bytes"));
            if (have >= 4 + std::size_t(length)) {
                std::string_view body(in_.data() + start_ + 4, length);
                start_ += 4 + length;
                if (ParseError bad = parseReply(body, out))
                    return fail(net::protocolError(net::ProtocolFault::Unknown, *bad));
                if (out.type != kFxpVersion && abandoned_.erase(out.id))
                    continue;
                return {};
            }
        }
        if (net::InetError e = fill(timeoutMs, cancelled, sliceMs))
            return e;
    }
}

net::InetError SftpWire::call(const std::string& packet, uint32_t id, Reply& out, int timeoutMs,
                              const std::function<bool()>& cancelled) {
    if (net::InetError e = send(packet))
        return e;
    if (net::InetError e = receive(out, timeoutMs, cancelled)) {
        if (e.code == net::ErrorCode::Cancelled)
            abandon(id);
        return e;
    }
    if (out.id != id || out.type == kFxpVersion)
        return fail(net::protocolError(net::ProtocolFault::Unknown,
                                       "a reply to a request that was not made"));
    return {};
}

} // namespace tw::sftp
