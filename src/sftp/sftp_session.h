#pragma once
// A logged-in SFTP session (version 3) on one SftpChannel, as the engine's RemoteSession. The
// server keeps no current folder: the session keeps it and sends absolute paths. Files move with
// many requests in flight (see SftpFile); every reply is parsed as hostile input.
#include "net/remote_session.h"
#include "sftp/sftp_channel.h"
#include "sftp/sftp_protocol.h"
#include "sftp/sftp_wire.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tw::sftp {

struct SftpOptions {
    net::Timeouts timeouts;
    // What the SSH side knows: protocol ("SSH-2.0"), cipher, whether the host key was known.
    net::SessionSecurity security;
    // Requests in flight per file, each of `chunk` bytes until limits@openssh.com gives the
    // server's own limits (taken up to largestChunk); the bytes in flight stay under
    // maxInFlight, which bounds the memory a transfer holds: libssh2 queues every reply that has
    // arrived, so a download's resident size grows by up to this much. 7 MiB keeps that under
    // 8 MiB and still fills a 20 ms link (4 MiB held a download there to about 125 MiB/s).
    uint32_t chunk = 32 * 1024;
    uint32_t largestChunk = 256 * 1024;
    int maxRequests = 64;
    std::size_t maxInFlight = 7 * 1024 * 1024;
    std::size_t maxListingEntries = 1'000'000;
    // Sends fsync@openssh.com before closing a written file, when the server offers it.
    bool fsyncWrites = false;
};

constexpr uint32_t kMaxChunk = 1024 * 1024 - 1024;

class SftpFile;

class SftpSession : public net::RemoteSession, public std::enable_shared_from_this<SftpSession> {
public:
    // INIT and VERSION, limits@openssh.com when offered, and the start folder (REALPATH ".").
    static net::InetError start(std::shared_ptr<SftpChannel> channel, const SftpOptions& options,
                                std::shared_ptr<SftpSession>& out,
                                std::function<void(const std::string&)> requestLog = {});
    ~SftpSession() override;

    net::InetError currentDirectory(std::string& out) override;
    net::InetError setCurrentDirectory(const std::string& dir) override;
    net::InetError keepAlive() override;
    net::InetError findFirst(std::shared_ptr<net::RemoteListing>& out, net::RemoteEntry& first,
                             std::size_t* leftOut = nullptr) override;
    net::InetError list(const net::ListingSink& sink, std::size_t* leftOut = nullptr) override;
    net::InetError openFile(const std::string& path, net::Access access, net::TransferType type,
                            std::shared_ptr<net::RemoteFile>& out, uint64_t restartAt = 0) override;
    net::InetError deleteFile(const std::string& name) override;
    net::InetError removeDirectory(const std::string& name) override;
    net::InetError createDirectory(const std::string& name) override;
    net::InetError renameFile(const std::string& from, const std::string& to) override;
    net::InetError modificationTime(const std::string& path, std::string& out) override;
    net::InetError fileSize(const std::string& path, uint64_t& size) override;
    void stopCommands() override { stopped_ = true; }
    void resumeCommands() override { stopped_ = false; }
    std::string lastResponseInfo() const override;
    net::ReplyText lastReply() const override;
    net::SessionSecurity security() const override { return security_; }
    std::string dataModeNotice() const override { return {}; }
    bool controlAlive() const override;
    void close() override;
    bool isClosed() const override { return closed_; }
    void setRequestLog(std::function<void(const std::string&)> log) override;

    // What the server offered, for the activity pane and tests.
    bool offers(const std::string& extension) const;
    const Limits& limits() const { return limits_; }
    uint32_t readChunk() const { return readChunk_; }
    uint32_t writeChunk() const { return writeChunk_; }

private:
    friend class SftpFile;
    friend class SftpListing;
    struct Entered;

    SftpSession(std::shared_ptr<SftpChannel> channel, const SftpOptions& options);
    net::InetError handshake();
    // Takes the session for one call: fails when closed, lost or while a file is open; sends
    // the CLOSE of handles that files left behind.
    net::InetError enter(std::unique_lock<std::mutex>& lock);
    net::InetError wireError(net::InetError e);
    // One request and its reply. A STATUS other than OK fails with its words kept as the reply.
    net::InetError request(const std::string& logLine, const std::string& packet, uint32_t id,
                           Reply& reply, bool stoppable = false);
    net::InetError expectStatusOk(const Reply& reply);
    net::InetError simplePath(const char* verb, uint8_t type, const std::string& name);
    net::InetError stat(const std::string& path, Attrs& out, bool follow = true);
    net::InetError realpath(const std::string& path, std::string& out);
    net::InetError readListing(const net::ListingSink& sink, std::size_t& leftOut);
    std::string resolve(const std::string& name) const;
    void log(const std::string& line);
    void setReply(std::string text);
    // Called by a file that ended or was closed; the lock is held.
    void releaseFile(const std::string& handle, bool sendClose);
    std::function<bool()> stopCheck();

    std::shared_ptr<SftpChannel> channel_;
    SftpOptions options_;
    net::SessionSecurity security_;
    mutable std::mutex mutex_; // one call on the wire at a time
    SftpWire wire_;
    std::string cwd_;
    uint32_t version_ = 0;
    std::vector<std::pair<std::string, std::string>> extensions_;
    Limits limits_;
    uint32_t readChunk_ = 32 * 1024, writeChunk_ = 32 * 1024;
    bool fileOpen_ = false;
    std::vector<std::string> handlesToClose_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> stopped_{false};
    mutable std::mutex textMutex_;
    std::string lastReply_;
    std::function<void(const std::string&)> requestLog_;
};

} // namespace tw::sftp
