#pragma once
// Turns a listing's bytes, as they arrive, into entries in the listing's order. Large reads are
// parsed on helper threads while the next read comes in: a server sends a big listing in one
// burst, and parsing it on the reading thread alone would make the reader the slowest part.
#include "find_data.h"
#include "listing_parser.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace tw::ftp {

class ListingReader {
public:
    // Takes parsed entries in order (and may move them away); false stops the reading.
    using Deliver = std::function<bool(std::vector<FindData>& entries)>;

    // `helpers`: at most this many pieces parsed at once besides the reading thread (0: all
    // inline). A line longer than `maxLine` bytes is skipped whole.
    ListingReader(bool mlsd, ListingClock clock, std::size_t maxLine, unsigned helpers);
    ~ListingReader(); // waits for the helpers still parsing
    ListingReader(const ListingReader&) = delete;
    ListingReader& operator=(const ListingReader&) = delete;

    // False once `deliver` said stop.
    bool feed(std::string_view bytes, const Deliver& deliver);
    // The last line even without its line end, then everything still being parsed.
    bool finish(const Deliver& deliver);

    // Helpers worth using on this machine.
    static unsigned defaultHelpers();

private:
    bool parse(std::string piece, const Deliver& deliver);
    bool deliverOldest(const Deliver& deliver);

    bool mlsd_;
    ListingClock clock_;
    std::size_t maxLine_;
    unsigned helpers_;
    std::string carry_;     // the line begun in an earlier read
    bool skipping_ = false; // inside a line over maxLine_
    std::deque<std::future<std::vector<FindData>>> parsing_;
};

} // namespace tw::ftp
