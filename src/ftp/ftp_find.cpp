/*
 * Reads a directory listing from the data connection, filters it and hands the entries to a sink.
 * list() passes the caller's sink down, while findFirst passes one that collects everything for an
 * FtpFind, whose next() then walks memory. Both go through Impl::listing, which holds op and picks
 * MLSD or LIST, then runListing, which opens the transfer, and readListing, which parses it. The
 * session's own cancel chain covers the opening, a stoppable one the wait for data.
 */
#include "ftp/ftp_session_impl.h"

#include "ftp/call_errors.h"
#include "ftp/listing_parser.h"
#include "ftp/listing_reader.h"

#include <ctime>
#include <iterator>
#include <mutex>
#include <vector>

namespace tw::ftp {

using detail::CancelChain;
using detail::cancelled;
using detail::Transfer;

namespace {

ListingClock today() {
    // localtime_r fills a local struct, so threads listing at once do not share localtime's
    // buffer. tm counts years from 1900 and months from 0, hence the additions.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return ListingClock{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// A name the engine could neither send back in a command nor use as a local file name.
bool unusableName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return true;
    // A plain scan: find_first_of makes one memchr call per character, a tenth of the reading
    // thread's time in a 1,000,000-entry listing.
    for (char c : name)
        if (c == '/' || c == '\r' || c == '\n' || c == '\0')
            return true;
    return false;
}

constexpr std::size_t kMaxListingLine = 64 * 1024;

} // namespace

// Entries go out while data arrives, so a failure can follow entries already delivered. After an
// error the server's final reply may still be owed; runListing accounts for it.
net::InetError FtpSession::Impl::readListing(Transfer& t, bool mlsd, const ListingSink& sink,
                                             std::size_t& entries, std::size_t& leftOut,
                                             const CancelChain& c) {
    ListingReader reader(mlsd, today(), kMaxListingLine, ListingReader::defaultHelpers());
    std::vector<char> buffer(256 * 1024);
    std::size_t total = 0;
    bool full = false;
    entries = 0;
    leftOut = 0;
    // In the listing's order: names the engine cannot use are dropped, then the cap applies.
    auto deliver = [&](std::vector<FindData>& found) {
        std::erase_if(found, [&](const FindData& d) {
            if (!unusableName(d.name))
                return false;
            if (d.name != "." && d.name != "..") // every folder may list itself and its parent
                ++leftOut;
            return true;
        });
        // entries never passes the cap, so the subtraction cannot wrap. With a cap of 5 and 3
        // delivered, a batch of 2 passes, but a batch of 3 is refused whole and none of it reaches
        // the sink.
        if (found.size() > maxListingEntries - entries) {
            full = true;
            return false;
        }
        entries += found.size();
        if (!found.empty())
            sink(found);
        return true;
    };
    auto tooLong = [&] {
        return net::protocolError(net::ProtocolFault::ListingTooBig, "listing over its size limit");
    };
    while (!t.ended) {
        std::size_t got = 0;
        if (net::InetError e = data.readData(t, buffer.data(), buffer.size(), got, c, false))
            return e;
        total += got;
        // Raw bytes count, so lines that yield no entry use up the limit too.
        if (total > maxListingBytes)
            return tooLong();
        // A false from feed() ends the listing only when deliver set full; otherwise the loop
        // reads on.
        if (!reader.feed(std::string_view(buffer.data(), got), deliver) && full)
            return tooLong();
    }
    if (!reader.finish(deliver) && full)
        return tooLong();
    return data.endTransfer(t, c);
}

net::InetError FtpSession::Impl::runListing(const std::string& cmd, bool mlsd,
                                            const ListingSink& sink, std::size_t& entries,
                                            std::size_t& leftOut, const CancelChain& c) {
    entries = leftOut = 0;
    if (c.cancelled())
        return cancelled();
    // Opening the data connection runs to its end; what may stop is the wait for the data.
    Transfer t;
    net::InetError e = data.openData(cmd, t, chain);
    // Only an unknown-command code leads to the LIST retry; another refusal, such as 550, stands
    // as the answer.
    if (e && mlsd && e.code == net::ErrorCode::Extended &&
        (t.final.code == 500 || t.final.code == 502 || t.final.code == 504)) {
        // A server that announces MLST but does not know MLSD: plain LIST from now on.
        useMlsd = false;
        // The refused try left its final reply in the old Transfer. mlsd goes false as well, so
        // the reader parses LIST lines.
        t = Transfer{};
        e = data.openData("LIST", t, chain);
        mlsd = false;
    }
    if (e)
        return e;
    if (net::InetError le = readListing(t, mlsd, sink, entries, leftOut, c)) {
        // The final reply of a listing given up midway is still to come. Counted here, it is read
        // by prepare(); uncounted, the next command could take it for its own answer.
        if (!t.finalSeen)
            ++pendingFinal;
        return le;
    }
    return {};
}

net::InetError FtpSession::Impl::listing(const ListingSink& sink, std::size_t* leftOut) {
    std::lock_guard lock(op);
    if (net::InetError e = prepare())
        return e;
    if (net::InetError e = ensureFeatures())
        return e;
    std::size_t entries = 0, dropped = 0;
    net::InetError e =
        runListing(useMlsd ? "MLSD" : "LIST", useMlsd, sink, entries, dropped, stoppable());
    if (leftOut)
        *leftOut = dropped;
    if (e)
        return e;
    // Only delivered entries count: a folder showing just "." and ".." ends here as empty, with
    // nothing added to leftOut.
    if (entries == 0)
        return net::makeError(net::ErrorCode::NoMoreFiles, "empty listing");
    return {};
}

net::InetError FtpSession::list(const ListingSink& sink, std::size_t* leftOut) {
    return impl_->listing(sink, leftOut);
}

void FtpSession::setListingLimits(std::size_t maxEntries, std::size_t maxBytes) {
    // Holding op keeps the caps fixed while a listing runs.
    std::lock_guard lock(impl_->op);
    impl_->maxListingEntries = maxEntries;
    impl_->maxListingBytes = maxBytes;
}

net::InetError FtpSession::findFirst(std::shared_ptr<net::RemoteListing>& out, FindData& first,
                                     std::size_t* leftOut) {
    std::shared_ptr<FtpFind> find;
    net::InetError err = findFirst(find, first, leftOut);
    out = std::move(find);
    return err;
}

net::InetError FtpSession::findFirst(std::shared_ptr<FtpFind>& out, FindData& first,
                                     std::size_t* leftOut) {
    out.reset();
    auto find = std::make_unique<FtpFind::Impl>();
    net::InetError e = impl_->listing(
        [&](std::vector<FindData>& entries) {
            // The sink never gets an empty batch, so this is true for the first batch alone, which
            // is swapped in whole; later ones are moved onto the end.
            if (find->entries.empty()) {
                find->entries.swap(entries);
            } else {
                find->entries.insert(find->entries.end(), std::make_move_iterator(entries.begin()),
                                     std::make_move_iterator(entries.end()));
            }
        },
        leftOut);
    if (e)
        return e;
    // listing() turns an empty result into NoMoreFiles, so front() has an entry here.
    first = find->entries.front();
    // Chained to the session, so closing the session ends the find too, although its entries are
    // in memory.
    find->chain = CancelChain(impl_->chain, find->cancel);
    out = std::make_shared<FtpFind>(std::move(find));
    return {};
}

FtpFind::FtpFind(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FtpFind::~FtpFind() = default;

net::InetError FtpFind::next(FindData& out) {
    if (impl_->chain.cancelled())
        return cancelled();
    if (impl_->next >= impl_->entries.size())
        return net::makeError(net::ErrorCode::NoMoreFiles, "end of the listing");
    out = impl_->entries[impl_->next++];
    return {};
}

void FtpFind::close() {
    impl_->cancel->close();
}

} // namespace tw::ftp
