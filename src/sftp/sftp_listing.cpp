/*
 * Lists the session's current directory over SFTP and turns the server's names into entries for
 * the caller. READDIR batches go through a name check, then a round of STATs for symbolic links,
 * then conversion, and reach the sink one batch at a time. findFirst() takes the same path with a
 * sink that gathers everything, and hands the result out as an object whose next() needs no
 * further requests. A failure midway ends the listing, but batches already passed to the sink are
 * not taken back.
 */
#include "sftp/sftp_listing.h"

#include "sftp/sftp_session.h"
#include "sftp/sftp_status.h"

#include <ctime>
#include <unordered_map>

namespace tw::sftp {

net::InetError SftpListing::next(net::RemoteEntry& out) {
    if (closed_)
        return net::makeError(net::ErrorCode::Cancelled, "Operation cancelled");
    if (at_ >= entries_.size())
        return net::makeError(net::ErrorCode::NoMoreFiles);
    // Moved, not copied: at_ only goes forward, so no entry is read twice.
    out = std::move(entries_[at_++]);
    return {};
}

bool unusableName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return true;
    for (char c : name) {
        // Compared as unsigned because plain char may be signed: a UTF-8 byte such as 0xC3 would
        // then be negative, count as below 0x20 and get the name refused.
        auto u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7f)
            return true;
    }
    return false;
}

net::RemoteEntry toEntry(const NameEntry& listed, const Attrs* target) {
    net::RemoteEntry e;
    e.name = listed.filename;
    e.link = listed.attrs.isLink();
    // A link shows what it points at, so a link to a folder opens as one.
    const Attrs& a = (e.link && target) ? *target : listed.attrs;
    e.attributes = a.isDirectory() ? net::kAttrDirectory : net::kAttrNormal;
    // 0200 is the owner's write bit: mode 0444 is marked read-only, 0644 is not. If the server
    // sent no permissions, the flag stays off.
    if (a.hasPermissions() && (a.permissions & 0200) == 0)
        e.attributes |= net::kAttrReadOnly;
    e.size = a.hasSize() ? a.size : 0;
    if (a.hasTimes()) {
        std::time_t t = a.mtime;
        std::tm utc{};
        gmtime_r(&t, &utc);
        // tm counts years from 1900 and months from 0, so an mtime of 86400 becomes 1970-01-02
        // 00:00 UTC.
        e.lastWrite = {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min};
    }
    return e;
}

// OPENDIR, READDIR until EOF, CLOSE. The links of each batch are followed with STAT requests
// sent together, so a folder of many links costs one round trip per batch, not per link.
net::InetError SftpSession::readListing(const net::ListingSink& sink, std::size_t& leftOut) {
    leftOut = 0;
    std::string dir = cwd_;
    uint32_t id = wire_.nextId();
    PacketWriter open(kFxpOpendir);
    open.u32(id).str(dir);
    Reply r;
    if (net::InetError e = request("OPENDIR " + dir, open.finish(), id, r, true))
        return e;
    if (r.type == kFxpStatus)
        return statusError(r.status, r.message);
    if (r.type != kFxpHandle) {
        wire_.markDead();
        return net::protocolError(net::ProtocolFault::Unknown, "OPENDIR answered with no handle");
    }
    std::string handle = std::move(r.bytes);
    std::size_t entries = 0;
    net::InetError failure;
    log("READDIR " + dir);
    while (!failure) {
        id = wire_.nextId();
        PacketWriter rd(kFxpReaddir);
        rd.u32(id).str(handle);
        if ((failure = request("", rd.finish(), id, r, true)))
            break;
        if (r.type == kFxpStatus) {
            // EOF is the normal end: failure stays empty, so the CLOSE below waits for its answer.
            if (r.status != kFxEof)
                failure = statusError(r.status, r.message);
            break;
        }
        if (r.type != kFxpName) {
            wire_.markDead();
            failure = net::protocolError(net::ProtocolFault::Unknown, "READDIR answered with no names");
            break;
        }
        std::vector<NameEntry> batch;
        batch.reserve(r.names.size());
        // Names are filtered before any STAT path is built from them. "." and ".." are skipped
        // silently; other refused names, the empty one included, count in leftOut.
        for (NameEntry& n : r.names) {
            if (!unusableName(n.filename))
                batch.push_back(std::move(n));
            else if (n.filename != "." && n.filename != "..")
                ++leftOut;
        }
        std::unordered_map<uint32_t, std::size_t> linkAt; // STAT id -> batch index
        for (std::size_t i = 0; i < batch.size() && !failure; ++i) {
            if (!batch[i].attrs.isLink())
                continue;
            uint32_t sid = wire_.nextId();
            PacketWriter st(kFxpStat);
            // The root already ends in a slash: "/" and "a" give "/a", while "/home" and "a" give
            // "/home/a".
            st.u32(sid).str(dir == "/" ? "/" + batch[i].filename : dir + "/" + batch[i].filename);
            if ((failure = wireError(wire_.send(st.finish()))))
                break;
            linkAt[sid] = i;
        }
        std::vector<Attrs> targets(batch.size());
        std::vector<bool> followed(batch.size(), false);
        // Replies may come in any order. linkAt finds the entry by id, and the round is over when
        // it is empty.
        while (!failure && !linkAt.empty()) {
            Reply sr;
            if ((failure = wireError(wire_.receive(sr, options_.timeouts.replyMs, stopCheck())))) {
                for (auto& [sid, i] : linkAt)
                    wire_.abandon(sid);
                break;
            }
            auto it = linkAt.find(sr.id);
            // A reply that matches no STAT of this round means requests and replies no longer pair
            // up, so the wire is given up.
            if (it == linkAt.end() || (sr.type != kFxpAttrs && sr.type != kFxpStatus)) {
                wire_.markDead();
                failure = net::protocolError(net::ProtocolFault::Unknown, "a reply to no request");
                break;
            }
            if (sr.type == kFxpAttrs) { // a dangling link stays a link and nothing more
                targets[it->second] = sr.attrs;
                followed[it->second] = true;
            }
            linkAt.erase(it);
        }
        if (failure)
            break;
        // entries never passes the limit, so the subtraction cannot wrap. With a limit of 1000 and
        // 950 delivered, a batch of 60 fails (60 > 50) and none of it reaches the sink.
        if (batch.size() > options_.maxListingEntries - entries) {
            failure = net::protocolError(net::ProtocolFault::ListingTooBig, "a listing over its entry limit");
            break;
        }
        std::vector<net::RemoteEntry> out;
        out.reserve(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i)
            out.push_back(toEntry(batch[i], followed[i] ? &targets[i] : nullptr));
        entries += out.size();
        if (!out.empty())
            sink(out);
    }
    if (!wire_.alive() || closed_)
        return failure;
    id = wire_.nextId();
    PacketWriter cl(kFxpClose);
    cl.u32(id).str(handle);
    if (failure) { // stopped or refused: the handle is closed without waiting for its answer
        if (wire_.send(cl.finish()).ok())
            wire_.abandon(id);
        return failure;
    }
    if (net::InetError e = request("", cl.finish(), id, r))
        return e;
    return {};
}

net::InetError SftpSession::list(const net::ListingSink& sink, std::size_t* leftOut) {
    std::unique_lock<std::mutex> lock;
    if (net::InetError e = enter(lock))
        return e;
    // Counted locally because the caller may pass null. The caller's count is set even when the
    // listing fails, but is left untouched when enter() refuses.
    std::size_t dropped = 0;
    net::InetError e = readListing(sink, dropped);
    if (leftOut)
        *leftOut = dropped;
    return e;
}

net::InetError SftpSession::findFirst(std::shared_ptr<net::RemoteListing>& out,
                                      net::RemoteEntry& first, std::size_t* leftOut) {
    // Cleared first, so that on an error or an empty directory the caller holds no listing.
    out.reset();
    std::vector<net::RemoteEntry> all;
    net::InetError e = list(
        [&](std::vector<net::RemoteEntry>& some) {
            for (auto& x : some)
                all.push_back(std::move(x));
        },
        leftOut);
    if (e)
        return e;
    if (all.empty())
        return net::makeError(net::ErrorCode::NoMoreFiles);
    auto listing = std::make_shared<SftpListing>(std::move(all));
    // The first entry is taken before the listing is handed over, so the caller's own next()
    // starts at the second.
    if (net::InetError ne = listing->next(first))
        return ne;
    out = std::move(listing);
    return {};
}

} // namespace tw::sftp
