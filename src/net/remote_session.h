#pragma once
// What the engine asks of a server, whatever the protocol under it: a logged-in session, the
// listings it reads and the remote files it opens. Each protocol's client implements these; the
// engine holds them through shared_ptr handles that any thread may close(), after which a call
// blocked on the handle in another thread fails at once with ErrorCode::Cancelled.
//
// Every call returns success or an InetError. What the protocol wants the user to see (a reply
// text, a notice of its own) comes back through lastResponseInfo(), for the activity pane.
#include "certificate_info.h"
#include "inet_error.h"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tw::net {

enum FileAttributes : uint32_t {
    kAttrReadOnly = 0x01,
    kAttrDirectory = 0x10,
    kAttrNormal = 0x80,
};

// Date and time as the server gave them; no time zone. Zero fields when unknown.
struct RemoteTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    bool operator==(const RemoteTime&) const = default;
};

// One entry of a directory listing.
struct RemoteEntry {
    uint32_t attributes = 0;
    uint64_t size = 0;
    RemoteTime lastWrite;
    std::string name; // exactly as listed, leading and trailing blanks kept
    std::string unique; // the same folder by another path (a server's unique id), or empty
    bool link = false;  // listed as a symbolic link
    bool folder() const { return (attributes & kAttrDirectory) != 0; }
    bool operator==(const RemoteEntry&) const = default;
};

// Receives a listing's entries in the server's order while they arrive, some at a time; it may
// move them out of the vector.
using ListingSink = std::function<void(std::vector<RemoteEntry>& entries)>;

struct Timeouts {
    int connectMs = 60000;
    int replyMs = 60000;       // for one whole reply
    int dataMs = 60000;        // no data moved on a data connection for this long
    int activeAcceptMs = 10000; // how long an active-mode PORT waits before going passive
};

// How a session asks for TLS (RFC 4217 for FTP).
enum class TlsMode {
    Off,         // plain, no AUTH
    WhenOffered, // AUTH TLS; a 5xx refusal (of AUTH or of PROT P) goes on in clear
    Explicit,    // AUTH TLS required: refused, nothing more is sent
    Implicit,    // the handshake before the greeting
};

struct TlsOptions {
    TlsMode mode = TlsMode::Off;
    // Asked when the trust store does not vouch for the certificate (or the name does not
    // match); true connects. Unset: refused.
    std::function<bool(const CertificateInfo&)> trustCertificate;
    // Lines for the activity pane, said while connecting (a fall-back to clear, a failure's
    // details).
    std::function<void(const std::string&)> notice;
};

// What protects a logged-in session.
struct SessionSecurity {
    bool encrypted = false;     // the control connection runs over TLS
    bool dataEncrypted = false; // listings and files too
    bool verified = false;      // the trust store vouched (else the user trusted it)
    std::string protocol;       // "TLSv1.3"
    std::string cipher;
    // The whole of it in words, for a protocol that says more than the fields above (SSH:
    // "SSH, <cipher>, <mac>, <key exchange>; host key <type> <fingerprint> <how it was trusted>").
    std::string summary;
};

enum class TransferType { Binary, Ascii };
enum class Access { Read, Write };

// One listing, read whole when it was opened.
class RemoteListing {
public:
    virtual ~RemoteListing() = default;
    virtual InetError next(RemoteEntry& out) = 0; // ErrorCode::NoMoreFiles at the end
    virtual void close() = 0;
};

// One open remote file, read or written from the offset it was opened at.
class RemoteFile {
public:
    virtual ~RemoteFile() = default;
    // Returns as soon as some bytes (at most n) have arrived; got == 0 means the end, reported
    // only once the server confirmed the whole file.
    virtual InetError read(void* buffer, std::size_t n, std::size_t& got) = 0;
    // The same, but returns only when n bytes arrived or the data ended.
    virtual InetError readFull(void* buffer, std::size_t n, std::size_t& got) = 0;
    virtual InetError write(const void* buffer, std::size_t n, std::size_t& written) = 0;
    // Where the transfer started: the asked offset when the server took it, else 0.
    virtual uint64_t restartedAt() const = 0;
    // The size the download should have, so that an unconfirmed end can be judged.
    virtual void setExpectedSize(uint64_t bytes) = 0;
    // Ends the transfer normally; fails unless the server confirmed it.
    virtual InetError finish() = 0;
    virtual void close() = 0; // any thread: cancels
};

// The last reply split for the activity pane: the session's own lines said with it (a check that
// failed), then the server's text.
struct ReplyText {
    std::vector<std::string> notices;
    std::string reply;
};

// One logged-in session.
class RemoteSession {
public:
    virtual ~RemoteSession() = default;
    virtual InetError currentDirectory(std::string& out) = 0;
    virtual InetError setCurrentDirectory(const std::string& dir) = 0;
    // One harmless round trip that keeps an idle session open.
    virtual InetError keepAlive() = 0;
    // The current directory read whole; ErrorCode::NoMoreFiles and no listing when it is empty.
    // `leftOut` (when given) counts the entries dropped for names no local file could carry.
    virtual InetError findFirst(std::shared_ptr<RemoteListing>& out, RemoteEntry& first,
                                std::size_t* leftOut = nullptr) = 0;
    // The same listing handed to `sink` while it arrives; the sink must not call the session.
    virtual InetError list(const ListingSink& sink, std::size_t* leftOut = nullptr) = 0;
    // A restartAt above 0 asks to start there; the file's restartedAt() says whether it did.
    virtual InetError openFile(const std::string& path, Access access, TransferType type,
                               std::shared_ptr<RemoteFile>& out, uint64_t restartAt = 0) = 0;
    virtual InetError deleteFile(const std::string& name) = 0;
    virtual InetError removeDirectory(const std::string& name) = 0;
    virtual InetError createDirectory(const std::string& name) = 0;
    virtual InetError renameFile(const std::string& from, const std::string& to) = 0;
    // The file's time as "YYYYMMDDHHMMSS[.sss]"; empty, and no failure, when there is none.
    virtual InetError modificationTime(const std::string& path, std::string& out) = 0;
    virtual InetError fileSize(const std::string& path, uint64_t& size) = 0;
    // Stops listings and size queries from any thread until resumeCommands().
    virtual void stopCommands() = 0;
    virtual void resumeCommands() = 0;
    // The server's last reply, lines CR LF separated; the session's own notices lead it and
    // never start with a three-digit code.
    virtual std::string lastResponseInfo() const = 0;
    // The same, without the line dataModeNotice() gives.
    virtual ReplyText lastReply() const = 0;
    virtual SessionSecurity security() const = 0;
    // Once the session changed how it moves data (FTP: fell back to passive mode), the line
    // that says so; empty before.
    virtual std::string dataModeNotice() const = 0;
    // False once the connection was lost or the handle closed.
    virtual bool controlAlive() const = 0;
    virtual void close() = 0;
    virtual bool isClosed() const = 0;
    // Receives one line per request the session sends, written as FTP commands are
    // (`OPEN /pub/a.bin (read)`, `READDIR /pub`), for a protocol whose requests are not text.
    // FTP's commands reach the activity pane by their replies and ignore it.
    virtual void setRequestLog(std::function<void(const std::string&)> log) { (void)log; }
};

// The handle under which sessions are made. Closing it from any thread ends a connect in progress
// at once and closes the sessions it made.
class RemoteClient {
public:
    virtual ~RemoteClient() = default;
    // Connects and logs in; blocks until logged in or failed. With TLS, `host` is also the name
    // the certificate must carry.
    virtual InetError connect(const std::string& host, uint16_t port, const std::string& user,
                              const std::string& password, std::shared_ptr<RemoteSession>& out,
                              const TlsOptions& tls) = 0;
    // The server's last reply of the latest connect, also when it failed (and made no session).
    virtual std::string lastResponseInfo() const = 0;
    virtual void close() = 0;
    virtual bool isClosed() const = 0;
};

} // namespace tw::net
