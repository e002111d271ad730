/*
 * Turns path and file operations into single SFTP requests and replies on one wire. start() builds
 * a session and runs the handshake. After that, an operation checks its names, takes mutex_
 * through enter(), makes the path absolute with resolve() and exchanges packets through request(),
 * which turns failed statuses into errors. An open file sets fileOpen_, and enter() refuses other
 * operations until releaseFile() clears it. Handles queued there are closed by the next enter().
 * close() works on an atomic flag without the mutex, so it can interrupt a call that is waiting
 * for the server.
 */
#include "sftp/sftp_session.h"

#include "sftp/sftp_file.h"
#include "sftp/sftp_listing.h"
#include "sftp/sftp_status.h"

#include <algorithm>
#include <ctime>

namespace tw::sftp {

namespace {

constexpr const char* kPosixRename = "posix-rename@openssh.com";
constexpr const char* kLimits = "limits@openssh.com";

bool badArgument(const std::string& s) {
    // The explicit length 3 keeps the NUL in the set; built from the bare literal, the string
    // would end before it and names holding NUL would pass.
    return s.empty() || s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

net::InetError invalid() {
    return net::makeError(net::ErrorCode::InvalidParameter, "Supplied parameters are invalid");
}

} // namespace

// Members are initialised in declaration order, channel_ before wire_, so the pointer is copied
// first and moved last. Reordering those declarations would leave channel_ empty.
SftpSession::SftpSession(std::shared_ptr<SftpChannel> channel, const SftpOptions& options)
    : channel_(channel), options_(options), security_(options.security), wire_(std::move(channel)) {
    security_.encrypted = true;
    security_.dataEncrypted = true;
    // The upper clamp keeps a full read reply within the hard packet cap: 1047552 bytes of data
    // plus the 1024 the handshake adds make 1048576, below kHardMaxPacket's 1049600. A chunk of 0
    // becomes 1024.
    options_.largestChunk = std::clamp<uint32_t>(options.largestChunk, 1024, kMaxChunk);
    readChunk_ = writeChunk_ = std::clamp<uint32_t>(options.chunk, 1024, kMaxChunk);
}

SftpSession::~SftpSession() {
    close();
}

net::InetError SftpSession::start(std::shared_ptr<SftpChannel> channel, const SftpOptions& options,
                                  std::shared_ptr<SftpSession>& out,
                                  std::function<void(const std::string&)> requestLog) {
    out.reset();
    // The constructor is private, so make_shared cannot reach it. The session must still be owned
    // by a shared_ptr, because openFile() calls shared_from_this().
    std::shared_ptr<SftpSession> s(new SftpSession(std::move(channel), options));
    s->requestLog_ = std::move(requestLog);
    if (net::InetError e = s->handshake()) {
        s->close();
        return e;
    }
    // The caller gets the session only after a complete handshake; on failure out stays empty.
    out = std::move(s);
    return {};
}

net::InetError SftpSession::handshake() {
    // request() and realpath() do not lock, so the mutex is held here for the whole handshake.
    std::unique_lock lock(mutex_);
    log("INIT " + std::to_string(kSftpVersion));
    PacketWriter init(kFxpInit);
    init.u32(kSftpVersion);
    if (net::InetError e = wire_.send(init.finish()))
        return wireError(std::move(e));
    Reply r;
    // VERSION carries no request id, so this reply is received directly rather than matched
    // through request().
    if (net::InetError e = wire_.receive(r, options_.timeouts.replyMs))
        return wireError(std::move(e));
    if (r.type != kFxpVersion || r.version < 3) {
        wire_.markDead();
        return net::protocolError(net::ProtocolFault::Unknown, "the server does not speak SFTP version 3");
    }
    version_ = r.version;
    extensions_ = std::move(r.extensions);
    if (offers(kLimits)) {
        uint32_t id = wire_.nextId();
        PacketWriter w(kFxpExtended);
        w.u32(id).str(kLimits);
        Reply lr;
        if (net::InetError e = request("EXTENDED limits", w.finish(), id, lr))
            return e;
        // A server that does not answer with limits keeps the defaults.
        if (lr.type == kFxpExtendedReply && !parseLimits(lr.bytes, limits_)) {
            // The server's limit rules, smaller or larger than ours, up to largestChunk.
            auto fit = [&](uint64_t limit, uint32_t ours) {
                // Zero means the server named no limit. With largestChunk at 262144, a limit of
                // 100000 is taken as it is, 1000000 becomes 262144 and 500 becomes 1024.
                return limit == 0 ? ours
                                  : uint32_t(std::clamp<uint64_t>(limit, 1024, options_.largestChunk));
            };
            readChunk_ = fit(limits_.maxRead, readChunk_);
            writeChunk_ = fit(limits_.maxWrite, writeChunk_);
            // A WRITE packet also holds its header, offset and a handle of up to 256 bytes, for
            // which 512 bytes are set aside. With maxPacket 34000 and a chunk of 262144, the chunk
            // drops to 33488. The floor of 1536 keeps the subtraction from wrapping and leaves at
            // least 1024 bytes of data.
            if (limits_.maxPacket != 0 && limits_.maxPacket < uint64_t(writeChunk_) + 512)
                writeChunk_ = uint32_t(std::max<uint64_t>(limits_.maxPacket, 1536) - 512);
            // The cap on incoming packets follows the read chunk: a chunk of 32768 gives 33792,
            // room for the data and the 9 bytes of DATA header.
            wire_.setMaxPacket(std::size_t(readChunk_) + 1024);
        }
    }
    return realpath(".", cwd_);
}

net::InetError SftpSession::wireError(net::InetError e) {
    // close() sets closed_ before it shuts the channel, so whatever error the interrupted call
    // then sees is reported as a cancellation.
    if (closed_)
        return net::makeError(net::ErrorCode::Cancelled, "Operation cancelled");
    return e;
}

// The lock belongs to the caller, so the session stays taken until the calling operation returns,
// not just while this check runs.
net::InetError SftpSession::enter(std::unique_lock<std::mutex>& lock) {
    lock = std::unique_lock(mutex_);
    if (closed_)
        return net::makeError(net::ErrorCode::Cancelled, "Operation cancelled");
    if (!wire_.alive())
        return net::makeError(net::ErrorCode::Dropped, "the SFTP session was lost earlier");
    if (fileOpen_)
        return net::makeError(net::ErrorCode::TransferInProgress, "a file is open");
    // Handles a closed file left: their answers are dropped when they come.
    for (const std::string& h : handlesToClose_) {
        uint32_t id = wire_.nextId();
        PacketWriter w(kFxpClose);
        w.u32(id).str(h);
        if (net::InetError e = wire_.send(w.finish()))
            return wireError(std::move(e));
        wire_.abandon(id);
    }
    handlesToClose_.clear();
    return {};
}

std::function<bool()> SftpSession::stopCheck() {
    // Only atomics are read, so a stop takes effect while another thread holds mutex_. The
    // function captures a plain this and must not outlive the session.
    return [this] { return stopped_.load() || closed_.load(); };
}

// Expects mutex_ to be held and id to be the one already written into packet. OK and EOF both
// return success, so callers must still look at reply.type before using the reply's other fields.
net::InetError SftpSession::request(const std::string& logLine, const std::string& packet,
                                    uint32_t id, Reply& reply, bool stoppable) {
    if (!logLine.empty())
        log(logLine);
    // Unless the caller asks for a stoppable request, stopCommands() does not interrupt the wait;
    // only close() does.
    std::function<bool()> cancel = stoppable ? stopCheck() : [this] { return closed_.load(); };
    if (net::InetError e = wire_.call(packet, id, reply, options_.timeouts.replyMs, cancel))
        return wireError(std::move(e));
    if (reply.type == kFxpStatus) {
        setReply(statusText(reply.status, reply.message));
        if (reply.status != kFxOk && reply.status != kFxEof)
            return statusError(reply.status, reply.message);
    }
    return {};
}

// For requests whose sole good answer is STATUS OK. It also rejects the EOF that request() lets
// through.
net::InetError SftpSession::expectStatusOk(const Reply& reply) {
    if (reply.type != kFxpStatus) {
        wire_.markDead();
        return net::protocolError(net::ProtocolFault::Unknown, "a reply of the wrong kind");
    }
    if (reply.status != kFxOk)
        return statusError(reply.status, reply.message);
    return {};
}

void SftpSession::log(const std::string& line) {
    if (requestLog_)
        requestLog_(line);
}

void SftpSession::setRequestLog(std::function<void(const std::string&)> log) {
    // Operations here call the log with mutex_ held, so replacing it waits for the running call,
    // and doing so from inside the callback would deadlock.
    std::lock_guard lock(mutex_);
    requestLog_ = std::move(log);
}

void SftpSession::setReply(std::string text) {
    // The text has its own mutex so that lastResponseInfo() can be read while a long call holds
    // mutex_.
    std::lock_guard lock(textMutex_);
    lastReply_ = std::move(text);
}

std::string SftpSession::lastResponseInfo() const {
    std::lock_guard lock(textMutex_);
    return lastReply_;
}

net::ReplyText SftpSession::lastReply() const {
    return net::ReplyText{{}, lastResponseInfo()};
}

bool SftpSession::controlAlive() const {
    std::lock_guard lock(mutex_);
    return !closed_ && wire_.alive();
}

void SftpSession::close() {
    // The exchange lets only the first caller close the channel; later calls, including the
    // destructor's, return at once.
    if (closed_.exchange(true))
        return;
    channel_->close();
}

bool SftpSession::offers(const std::string& extension) const {
    return std::any_of(extensions_.begin(), extensions_.end(),
                       [&](const auto& e) { return e.first == extension; });
}

std::string SftpSession::resolve(const std::string& name) const {
    if (name.empty())
        return cwd_;
    if (name[0] == '/')
        return name;
    // With cwd_ "/home/u", "a.txt" becomes "/home/u/a.txt"; at the root it becomes "/a.txt" rather
    // than "//a.txt". Parts such as ".." are left for the server to resolve.
    return cwd_ == "/" ? "/" + name : cwd_ + "/" + name;
}

net::InetError SftpSession::realpath(const std::string& path, std::string& out) {
    uint32_t id = wire_.nextId();
    PacketWriter w(kFxpRealpath);
    w.u32(id).str(path);
    Reply r;
    if (net::InetError e = request("REALPATH " + path, w.finish(), id, r))
        return e;
    // Only OK or EOF can arrive here, and neither carries a name, so both count as failures.
    if (r.type == kFxpStatus)
        return statusError(r.status, r.message);
    // The folder every later path is built on: one absolute name of no control characters.
    if (r.type != kFxpName || r.names.size() != 1 || r.names[0].filename.empty() ||
        r.names[0].filename[0] != '/' || badArgument(r.names[0].filename))
        return net::protocolError(net::ProtocolFault::BadDirectory, "REALPATH named no usable folder");
    out = r.names[0].filename;
    return {};
}

// STAT follows a symbolic link and LSTAT describes the link itself. The default follows, so
// setCurrentDirectory() accepts a link to a folder.
net::InetError SftpSession::stat(const std::string& path, Attrs& out, bool follow) {
    uint32_t id = wire_.nextId();
    PacketWriter w(follow ? kFxpStat : kFxpLstat);
    w.u32(id).str(path);
    Reply r;
    if (net::InetError e = request((follow ? "STAT " : "LSTAT ") + path, w.finish(), id, r))
        return e;
    if (r.type == kFxpStatus)
        return statusError(r.status, r.message);
    if (r.type != kFxpAttrs) {
        wire_.markDead();
        return net::protocolError(net::ProtocolFault::Unknown, "STAT answered with no attributes");
    }
    out = r.attrs;
    return {};
}

net::InetError SftpSession::currentDirectory(std::string& out) {
    std::unique_lock<std::mutex> lock;
    if (net::InetError e = enter(lock))
        return e;
    out = cwd_;
    return {};
}

net::InetError SftpSession::setCurrentDirectory(const std::string& dir) {
    if (badArgument(dir))
        return invalid();
    std::unique_lock<std::mutex> lock;
    if (net::InetError e = enter(lock))
        return e;
    std::string real;
    if (net::InetError e = realpath(resolve(dir), real))
        return e;
    Attrs a;
    if (net::InetError e = stat(real, a))
        return e;
    // Attributes without permissions also fail this test, so a folder is entered only when the
    // server says it is one.
    if (!a.isDirectory()) {
        setReply(real + ": Not a directory");
        return statusError(kFxFailure, real + ": Not a directory");
    }
    // Assigned last, so any failure above leaves the current folder as it was.
    cwd_ = real;
    return {};
}

net::InetError SftpSession::keepAlive() {
    std::unique_lock<std::mutex> lock;
    if (net::InetError e = enter(lock))
        return e;
    std::string ignored;
    // REALPATH changes nothing on the server, and its answer goes to a throwaway string so cwd_
    // stays put.
    return realpath(".", ignored);
}

net::InetError SftpSession::simplePath(const char* verb, uint8_t type, const std::string& name) {
    if (badArgument(name))
        return invalid();
    std::unique_lock<std::mutex> lock;
    if (net::InetError e = enter(lock))
        return e;
    std::string path = resolve(name);
    uint32_t id = wire_.nextId();
    PacketWriter w(type);
    w.u32(id).str(path);
    // MKDIR's packet needs an attribute block; empty flags leave the new folder's permissions to
    // the server.
    if (type == kFxpMkdir)
        w.attrs(Attrs{});
    Reply r;
    if (net::InetError e = request(std::string(verb) + " " + path, w.finish(), id, r))
        return e;
    return expectStatusOk(r);
}

net::InetError SftpSession::deleteFile(const std::string& name) {
    return simplePath("REMOVE", kFxpRemove, name);
}

net::InetError SftpSession::removeDirectory(const std::string& name) {
    return simplePath("RMDIR", kFxpRmdir, name);
}

net::InetError SftpSession::createDirectory(const std::string& name) {
    return simplePath("MKDIR", kFxpMkdir, name);
}

net::InetError SftpSession::renameFile(const std::string& from, const std::string& to) {
    if (badArgument(from) || badArgument(to))
        return invalid();
    std::unique_lock<std::mutex> lock;
    if (net::InetError e = enter(lock))
        return e;
    std::string a = resolve(from), b = resolve(to);
    uint32_t id = wire_.nextId();
    // Plain RENAME refuses an existing target; posix-rename replaces it, as FTP's RNTO does.
    bool posix = offers(kPosixRename);
    PacketWriter w(posix ? kFxpExtended : kFxpRename);
    w.u32(id);
    // The extended form puts the extension's name between the id and the two paths.
    if (posix)
        w.str(kPosixRename);
    w.str(a).str(b);
    Reply r;
    if (net::InetError e = request("RENAME " + a + " " + b, w.finish(), id, r))
        return e;
    return expectStatusOk(r);
}

net::InetError SftpSession::modificationTime(const std::string& path, std::string& out) {
    out.clear();
    if (badArgument(path))
        return invalid();
    std::unique_lock<std::mutex> lock;
    if (net::InetError e = enter(lock))
        return e;
    Attrs a;
    if (net::InetError e = stat(resolve(path), a))
        return e;
    // A missing time is not an error: the call succeeds with out empty.
    if (!a.hasTimes())
        return {};
    std::time_t t = a.mtime;
    std::tm utc{};
    // The time is given in UTC, whatever the local zone: an mtime of 86400 gives "19700102000000".
    gmtime_r(&t, &utc);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &utc);
    out = buf;
    return {};
}

net::InetError SftpSession::fileSize(const std::string& path, uint64_t& size) {
    if (badArgument(path))
        return invalid();
    std::unique_lock<std::mutex> lock;
    if (net::InetError e = enter(lock))
        return e;
    Attrs a;
    if (net::InetError e = stat(resolve(path), a))
        return e;
    // Unlike a missing time, a missing size is a failure, and size is left untouched.
    if (!a.hasSize())
        return net::protocolError(net::ProtocolFault::BadSize, "STAT gave no size");
    size = a.size;
    return {};
}

net::InetError SftpSession::openFile(const std::string& path, net::Access access,
                                     net::TransferType type, std::shared_ptr<net::RemoteFile>& out,
                                     uint64_t restartAt) {
    out.reset();
    if (badArgument(path))
        return invalid();
    if (type == net::TransferType::Ascii)
        restartAt = 0; // the text reader reads whole files
    std::unique_lock<std::mutex> lock;
    if (net::InetError e = enter(lock))
        return e;
    std::string full = resolve(path);
    bool reading = access == net::Access::Read;
    // Sends one OPEN for the full path and yields the handle. The flags decide whether the server
    // creates or empties the file.
    auto open = [&](uint32_t flags, const std::string& how, std::string& handle) -> net::InetError {
        uint32_t id = wire_.nextId();
        PacketWriter w(kFxpOpen);
        w.u32(id).str(full).u32(flags).attrs(Attrs{});
        Reply r;
        if (net::InetError e = request("OPEN " + full + " (" + how + ")", w.finish(), id, r))
            return e;
        if (r.type == kFxpStatus)
            return statusError(r.status, r.message);
        if (r.type != kFxpHandle) {
            wire_.markDead();
            return net::protocolError(net::ProtocolFault::Unknown, "OPEN answered with no handle");
        }
        handle = std::move(r.bytes);
        return {};
    };
    std::string handle;
    uint64_t startAt = restartAt;
    if (reading) {
        std::string how = restartAt ? "read from " + std::to_string(restartAt) : "read";
        if (net::InetError e = open(kFxfRead, how, handle))
            return e;
    } else if (restartAt == 0) {
        if (net::InetError e = open(kFxfWrite | kFxfCreat | kFxfTrunc, "write", handle))
            return e;
    } else {
        // Appending is safe only where the server's file is exactly what was sent before;
        // anything else is written again from the start.
        Attrs a;
        net::InetError se = stat(full, a);
        // Extended is the code statusError() gives a server's refusal, such as no such file, and
        // leads to a fresh upload. Other errors, such as a timeout, end the open.
        if (se && se.code != net::ErrorCode::Extended)
            return se;
        // With restartAt 1000, a remote size of 1000 is opened without truncation and continued at
        // 1000; 900 or 1200 is emptied and startAt goes back to 0.
        if (!se && a.hasSize() && a.size == restartAt) {
            if (net::InetError e = open(kFxfWrite, "write from " + std::to_string(restartAt), handle))
                return e;
        } else {
            startAt = 0;
            if (net::InetError e = open(kFxfWrite | kFxfCreat | kFxfTrunc, "write", handle))
                return e;
        }
    }
    // Set while the lock is still held, so no other operation can enter between the open and this
    // mark.
    fileOpen_ = true;
    out = std::make_shared<SftpFile>(shared_from_this(), std::move(handle), full, access, type,
                                     startAt, startAt);
    return {};
}

// The caller holds mutex_. CLOSE is only queued here, so releasing a file never waits for the
// server.
void SftpSession::releaseFile(const std::string& handle, bool sendClose) {
    fileOpen_ = false;
    if (sendClose)
        handlesToClose_.push_back(handle);
}

} // namespace tw::sftp
