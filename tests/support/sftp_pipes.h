#pragma once
// SFTP peers over pipes for the protocol layer's tests: OpenSSH's own sftp-server on a folder,
// and a scripted fake for what real servers do rarely. Both give the session an SftpChannel.
#include "sftp/sftp_channel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace tw::test {

// An SftpChannel over a read and a write descriptor (the same one for a socket). close() from any
// thread wakes a blocked call, which fails with ErrorCode::Cancelled.
class FdChannel : public sftp::SftpChannel {
public:
    FdChannel(int readFd, int writeFd);
    ~FdChannel() override;
    net::InetError writeAll(const void* data, std::size_t n) override;
    net::InetError readSome(void* data, std::size_t n, std::size_t& got, int timeoutMs) override;
    void close() override;

private:
    int readFd_, writeFd_, wake_;
};

constexpr const char* kSftpServerPath = "/usr/lib/openssh/sftp-server";

// sftp-server started on `folder` (its start folder, what REALPATH "." answers).
class SftpServerProcess {
public:
    explicit SftpServerProcess(const std::string& folder);
    ~SftpServerProcess();
    std::shared_ptr<sftp::SftpChannel> channel() const { return channel_; }

private:
    pid_t pid_ = -1;
    std::shared_ptr<FdChannel> channel_;
};

// A request as the fake peer read it: type, id and the bytes after the id.
struct FakeRequest {
    uint8_t type = 0;
    uint32_t id = 0;
    std::string body;
    // The fields of the body, read in order.
    std::string str();
    uint32_t u32();
    uint64_t u64();
    std::size_t at = 0;
};

struct FakeName {
    std::string name;
    uint32_t permissions = 0100644;
    uint64_t size = 0;
    uint32_t mtime = 0;
};

// A scripted SFTP server on a socket pair, run by a thread of its own.
class FakeSftpPeer {
public:
    using Script = std::function<void(FakeSftpPeer&)>;
    explicit FakeSftpPeer(Script script);
    ~FakeSftpPeer();
    std::shared_ptr<sftp::SftpChannel> channel() const { return channel_; }

    // Reads INIT and answers VERSION 3 with these extensions; then answers REALPATH "." with
    // `home`.
    bool handshake(const std::vector<std::string>& extensions = {}, const std::string& home = "/home");
    bool next(FakeRequest& out);   // false at the stream's end
    bool readable(int timeoutMs);  // whether a request (or the end) waits to be read
    void send(const std::string& packet);
    void closeStream();            // the server hangs up

    // Replies, framed.
    static std::string packet(uint8_t type, const std::string& body);
    static std::string status(uint32_t id, uint32_t code, const std::string& message = {});
    static std::string handle(uint32_t id, const std::string& h);
    static std::string data(uint32_t id, const std::string& bytes);
    static std::string names(uint32_t id, const std::vector<FakeName>& entries);
    static std::string attrs(uint32_t id, const FakeName& entry);
    static std::string be32(uint32_t v);
    static std::string be64(uint64_t v);
    static std::string str(const std::string& s);

private:
    int fd_ = -1;
    std::shared_ptr<FdChannel> channel_;
    std::thread thread_;
};

} // namespace tw::test
