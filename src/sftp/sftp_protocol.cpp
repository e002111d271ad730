/*
 * Turns SFTP packets into structs and back. On the way in, parseReply() reads the type and then
 * the fields that type calls for, through a cursor that refuses to read past the packet's end; its
 * result is empty on success and otherwise says what was malformed. On the way out, PacketWriter
 * leaves room for the length, appends fields in wire order, and finish() fills the length in.
 * Integers are big-endian, and strings carry a 32-bit length in front.
 */
#include "sftp/sftp_protocol.h"

namespace tw::sftp {

namespace {

// A cursor over the server's bytes: every read is checked against what is left.
class Cursor {
public:
    // Holds a view, not a copy: the packet must outlive the cursor and the views taken from it.
    explicit Cursor(std::string_view bytes) : rest_(bytes) {}
    bool u8(uint8_t& v) {
        if (rest_.empty())
            return false;
        v = static_cast<uint8_t>(rest_[0]);
        rest_.remove_prefix(1);
        return true;
    }
    bool u32(uint32_t& v) {
        if (rest_.size() < 4)
            return false;
        const auto* p = reinterpret_cast<const unsigned char*>(rest_.data());
        // Read as unsigned bytes, so that one above 0x7F is not sign-extended into the higher
        // bits. 00 00 01 02 gives 258.
        v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        rest_.remove_prefix(4);
        return true;
    }
    bool u64(uint64_t& v) {
        uint32_t hi = 0, lo = 0;
        // All 8 bytes are checked for first, so a failed read consumes nothing.
        if (rest_.size() < 8 || !u32(hi) || !u32(lo))
            return false;
        v = (uint64_t(hi) << 32) | lo;
        return true;
    }
    bool str(std::string_view& s) {
        uint32_t n = 0;
        // The length is compared with what is left after its own 4 bytes. On a length too large
        // those bytes are already consumed, so the caller has to give the packet up.
        if (!u32(n) || n > rest_.size())
            return false;
        s = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return true;
    }
    bool str(std::string& s) {
        std::string_view v;
        if (!str(v))
            return false;
        s.assign(v);
        return true;
    }
    std::size_t left() const { return rest_.size(); }
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

// Fields have no tags: the flags alone tell which are present, and the order is fixed. Fields not
// flagged keep the values they had.
bool readAttrs(Cursor& c, Attrs& a) {
    if (!c.u32(a.flags))
        return false;
    if ((a.flags & kAttrSize) && !c.u64(a.size))
        return false;
    if ((a.flags & kAttrUidGid) && (!c.u32(a.uid) || !c.u32(a.gid)))
        return false;
    if ((a.flags & kAttrPermissions) && !c.u32(a.permissions))
        return false;
    if ((a.flags & kAttrAcModTime) && (!c.u32(a.atime) || !c.u32(a.mtime)))
        return false;
    if (a.flags & kAttrExtended) {
        uint32_t count = 0;
        if (!c.u32(count) || count > c.left() / 8) // each pair is two strings, 4 bytes or more
            return false;
        // Extended pairs are read and dropped, since the cursor must stand right after them for
        // the next NAME entry to be read correctly.
        for (uint32_t i = 0; i < count; ++i) {
            std::string_view type, data;
            if (!c.str(type) || !c.str(data))
                return false;
        }
    }
    return true;
}

} // namespace

ParseError parseReply(std::string_view body, Reply& out) {
    // Reset so that a Reply used again carries nothing over from the last packet. After an error
    // it may be partly filled.
    out = Reply{};
    Cursor c(body);
    if (!c.u8(out.type))
        return "empty packet";
    // VERSION has no request id: the version number stands where other replies carry theirs, so it
    // is handled before the id is read.
    if (out.type == kFxpVersion) {
        if (!c.u32(out.version))
            return "VERSION without a version";
        while (c.left() > 0) {
            if (out.extensions.size() >= kMaxVersionExtensions)
                return "VERSION with too many extensions";
            std::string name, data;
            if (!c.str(name) || !c.str(data))
                return "VERSION with a cut extension";
            out.extensions.emplace_back(std::move(name), std::move(data));
        }
        return std::nullopt;
    }
    if (!c.u32(out.id))
        return "reply without an id";
    switch (out.type) {
    case kFxpStatus: {
        if (!c.u32(out.status))
            return "STATUS without a code";
        // Version 3 servers send a message and a language tag; some old ones send neither.
        if (c.left() == 0)
            return std::nullopt;
        std::string_view language;
        if (!c.str(out.message))
            return "STATUS with a cut message";
        if (c.left() > 0 && !c.str(language))
            return "STATUS with a cut language tag";
        break;
    }
    case kFxpHandle: {
        std::string_view h;
        if (!c.str(h))
            return "HANDLE cut short";
        if (h.empty() || h.size() > kMaxHandle)
            return "HANDLE of a length the protocol does not allow";
        out.bytes.assign(h);
        break;
    }
    case kFxpData: {
        std::string_view d;
        if (!c.str(d))
            return "DATA cut short";
        out.bytes.assign(d);
        break;
    }
    case kFxpName: {
        uint32_t count = 0;
        if (!c.u32(count))
            return "NAME without a count";
        // Each entry is two strings and the attribute flags: 12 bytes at least.
        if (count > c.left() / 12)
            return "NAME with more entries than its packet holds";
        out.names.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            NameEntry e;
            if (!c.str(e.filename) || !c.str(e.longname) || !readAttrs(c, e.attrs))
                return "NAME with a cut entry";
            out.names.push_back(std::move(e));
        }
        break;
    }
    case kFxpAttrs:
        if (!readAttrs(c, out.attrs))
            return "ATTRS cut short";
        break;
    case kFxpExtendedReply:
        // The layout depends on the request that was sent, so the rest is kept raw and the check
        // for trailing bytes is skipped.
        out.bytes.assign(c.rest());
        return std::nullopt;
    default:
        return "a reply of unknown type " + std::to_string(out.type);
    }
    if (c.left() != 0)
        return "bytes after the end of a reply";
    return std::nullopt;
}

// Expects four 64-bit values, 32 bytes, with no type or id in front. Bytes after them are ignored.
ParseError parseLimits(std::string_view body, Limits& out) {
    Cursor c(body);
    out = Limits{};
    if (!c.u64(out.maxPacket) || !c.u64(out.maxRead) || !c.u64(out.maxWrite) ||
        !c.u64(out.maxOpenHandles))
        return "limits reply cut short";
    return std::nullopt;
}

PacketWriter::PacketWriter(uint8_t type) {
    buf_.reserve(64);
    // Placeholder for the packet length, which is not known until finish().
    buf_.append(4, '\0');
    buf_.push_back(static_cast<char>(type));
}

PacketWriter& PacketWriter::u8(uint8_t v) {
    buf_.push_back(static_cast<char>(v));
    return *this;
}

PacketWriter& PacketWriter::u32(uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    buf_.append(b, 4);
    return *this;
}

PacketWriter& PacketWriter::u64(uint64_t v) {
    u32(uint32_t(v >> 32));
    return u32(uint32_t(v));
}

PacketWriter& PacketWriter::str(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    buf_.append(s);
    return *this;
}

PacketWriter& PacketWriter::str(const char* p, std::size_t n) {
    u32(static_cast<uint32_t>(n));
    buf_.append(p, n);
    return *this;
}

// Lets the caller write the string's n bytes straight into the packet, without a buffer in
// between. The length is already written, so all n must be filled; the pointer holds until the
// next append, which may move the buffer.
char* PacketWriter::strSpace(std::size_t n) {
    u32(static_cast<uint32_t>(n));
    std::size_t at = buf_.size();
    buf_.resize(at + n);
    return buf_.data() + at;
}

// Same field order as readAttrs(), with the flags first, because the reader relies on them to know
// what follows.
PacketWriter& PacketWriter::attrs(const Attrs& a) {
    u32(a.flags);
    if (a.flags & kAttrSize)
        u64(a.size);
    if (a.flags & kAttrUidGid)
        u32(a.uid).u32(a.gid);
    if (a.flags & kAttrPermissions)
        u32(a.permissions);
    if (a.flags & kAttrAcModTime)
        u32(a.atime).u32(a.mtime);
    return *this;
}

// Starts a new packet in the storage of an old one: the contents go, but the capacity normally
// stays, which spares an allocation.
void PacketWriter::reuse(std::string buffer, uint8_t type) {
    buf_ = std::move(buffer);
    buf_.clear();
    buf_.append(4, '\0');
    u8(type);
}

const std::string& PacketWriter::finish() {
    // The length leaves out its own 4 bytes: a type and an id make a buffer of 9 and a length of
    // 5. The result refers to the writer's own buffer, so it must be used before the writer
    // changes or goes away.
    uint32_t n = static_cast<uint32_t>(buf_.size() - 4);
    buf_[0] = char(n >> 24);
    buf_[1] = char(n >> 16);
    buf_[2] = char(n >> 8);
    buf_[3] = char(n);
    return buf_;
}

} // namespace tw::sftp
