#pragma once
// SFTP version 3 packets: what the client sends, and a parser of what the server sends that
// trusts none of it. Every length is checked against the bytes that are really there before it
// is used, and nothing is allocated on a count the server chose beyond what its packet can hold.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::sftp {

constexpr uint32_t kSftpVersion = 3;

// Packet types.
enum : uint8_t {
    kFxpInit = 1,
    kFxpVersion = 2,
    kFxpOpen = 3,
    kFxpClose = 4,
    kFxpRead = 5,
    kFxpWrite = 6,
    kFxpLstat = 7,
    kFxpFstat = 8,
    kFxpSetstat = 9,
    kFxpFsetstat = 10,
    kFxpOpendir = 11,
    kFxpReaddir = 12,
    kFxpRemove = 13,
    kFxpMkdir = 14,
    kFxpRmdir = 15,
    kFxpRealpath = 16,
    kFxpStat = 17,
    kFxpRename = 18,
    kFxpReadlink = 19,
    kFxpSymlink = 20,
    kFxpStatus = 101,
    kFxpHandle = 102,
    kFxpData = 103,
    kFxpName = 104,
    kFxpAttrs = 105,
    kFxpExtended = 200,
    kFxpExtendedReply = 201,
};

// Status codes.
enum : uint32_t {
    kFxOk = 0,
    kFxEof = 1,
    kFxNoSuchFile = 2,
    kFxPermissionDenied = 3,
    kFxFailure = 4,
    kFxBadMessage = 5,
    kFxNoConnection = 6,
    kFxConnectionLost = 7,
    kFxOpUnsupported = 8,
};

// Open flags.
enum : uint32_t {
    kFxfRead = 0x01,
    kFxfWrite = 0x02,
    kFxfAppend = 0x04,
    kFxfCreat = 0x08,
    kFxfTrunc = 0x10,
    kFxfExcl = 0x20,
};

// Attribute flags.
enum : uint32_t {
    kAttrSize = 0x01,
    kAttrUidGid = 0x02,
    kAttrPermissions = 0x04,
    kAttrAcModTime = 0x08,
    kAttrExtended = 0x80000000u,
};

// File type bits of `permissions` (POSIX values, as every server sends them).
constexpr uint32_t kModeTypeMask = 0170000;
constexpr uint32_t kModeDirectory = 0040000;
constexpr uint32_t kModeRegular = 0100000;
constexpr uint32_t kModeLink = 0120000;

// The largest packet accepted from a server when nothing else was agreed, and the most any
// agreement may raise it to. A read reply carries at most the asked length plus its header.
constexpr std::size_t kDefaultMaxPacket = 256 * 1024 + 1024;
constexpr std::size_t kHardMaxPacket = 1024 * 1024 + 1024;
// The header of a DATA reply (type, id, length) and of a WRITE request beyond handle and data.
constexpr std::size_t kDataReplyOverhead = 1 + 4 + 4;

struct Attrs {
    uint32_t flags = 0;
    uint64_t size = 0;
    uint32_t uid = 0, gid = 0;
    uint32_t permissions = 0;
    uint32_t atime = 0, mtime = 0;
    bool hasSize() const { return (flags & kAttrSize) != 0; }
    bool hasPermissions() const { return (flags & kAttrPermissions) != 0; }
    bool hasTimes() const { return (flags & kAttrAcModTime) != 0; }
    bool isDirectory() const { return hasPermissions() && (permissions & kModeTypeMask) == kModeDirectory; }
    bool isLink() const { return hasPermissions() && (permissions & kModeTypeMask) == kModeLink; }
    bool operator==(const Attrs&) const = default;
};

struct NameEntry {
    std::string filename;
    std::string longname;
    Attrs attrs;
    bool operator==(const NameEntry&) const = default;
};

// limits@openssh.com's answer; zero fields mean "no limit given".
struct Limits {
    uint64_t maxPacket = 0, maxRead = 0, maxWrite = 0, maxOpenHandles = 0;
    bool operator==(const Limits&) const = default;
};

// One reply, parsed. Which fields are set follows `type`.
struct Reply {
    uint8_t type = 0;
    uint32_t id = 0;
    // VERSION
    uint32_t version = 0;
    std::vector<std::pair<std::string, std::string>> extensions;
    // STATUS
    uint32_t status = 0;
    std::string message;
    // HANDLE (the handle), DATA (the bytes), EXTENDED_REPLY (its raw body)
    std::string bytes;
    // NAME
    std::vector<NameEntry> names;
    // ATTRS
    Attrs attrs;
};

// Limits of what a reply may carry, beyond the packet's own bound.
constexpr std::size_t kMaxHandle = 256; // the draft's own bound
constexpr std::size_t kMaxVersionExtensions = 256;

// Why a reply could not be parsed; empty when it was.
using ParseError = std::optional<std::string>;

// Parses one packet's body (the bytes after its length). The body is at most the caller's
// packet cap, which bounds every allocation below.
ParseError parseReply(std::string_view body, Reply& out);
// The body of an EXTENDED_REPLY to limits@openssh.com.
ParseError parseLimits(std::string_view body, Limits& out);

// Builds one request: the length is filled in by finish().
class PacketWriter {
public:
    explicit PacketWriter(uint8_t type);
    PacketWriter& u8(uint8_t v);
    PacketWriter& u32(uint32_t v);
    PacketWriter& u64(uint64_t v);
    PacketWriter& str(std::string_view s);
    PacketWriter& attrs(const Attrs& a);
    // A string of n bytes from p.
    PacketWriter& str(const char* p, std::size_t n);
    // Reserves room for a string of n bytes and returns where its bytes go.
    char* strSpace(std::size_t n);
    const std::string& finish();
    // Starts on `buffer`'s storage (a spent packet's, to save the allocation).
    void reuse(std::string buffer, uint8_t type);
    // finish(), handing the packet over.
    std::string take() {
        finish();
        return std::move(buf_);
    }

private:
    std::string buf_;
};

// Whether the packet length read from the wire can be taken: at least a type byte (and an id for
// everything but VERSION, which the parser checks), at most `cap`.
inline bool acceptablePacketLength(uint32_t length, std::size_t cap) {
    return length >= 1 && length <= cap;
}

} // namespace tw::sftp
