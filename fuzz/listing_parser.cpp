// Every line of the input through both listing parsers, the whole input through the listing
// reader in pieces of any size (the same entries in the same order as line by line), and
// through the reply text parsers, checking what a caller relies on.
#include "ftp/listing_parser.h"
#include "ftp/listing_reader.h"
#include "ftp/reply_parser.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace tw::ftp;

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void checkEntry(const std::optional<FindData>& fd, std::string_view line) {
    if (!fd) {
        return;
    }
    check(!fd->name.empty());
    check(fd->name.find('/') == std::string::npos);
    check(fd->name.find('\0') == std::string::npos);
    check(line.find(fd->name) != std::string_view::npos);
    const uint32_t known = kAttrReadOnly | kAttrDirectory | kAttrNormal;
    check((fd->attributes & ~known) == 0 && fd->attributes != 0);
    check(!(fd->attributes & kAttrNormal) || fd->attributes == kAttrNormal);
    if (!(fd->attributes & kAttrDirectory)) {
        check(fd->name != "." && fd->name != "..");
    }
    const FtpDateTime& t = fd->lastWrite;
    if (t.month != 0) {
        check(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31);
        check(t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59);
        check(t.year >= 0 && t.year <= 9999);
    }
}

// The names the reader gives for `input` fed `step` bytes at a time.
std::vector<std::string> readerNames(std::string_view input, std::size_t step, unsigned helpers,
                                     std::size_t maxLine) {
    ListingReader reader(false, ListingClock{2026, 12, 31}, maxLine, helpers);
    std::vector<std::string> names;
    auto deliver = [&](std::vector<FindData>& entries) {
        for (const FindData& d : entries)
            names.push_back(d.name);
        return true;
    };
    for (std::size_t at = 0; at < input.size(); at += step)
        check(reader.feed(input.substr(at, step), deliver));
    check(reader.finish(deliver));
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const ListingClock clocks[] = {{2024, 6, 15}, {2026, 12, 31}, {2024, 2, 28}};
    std::size_t start = 0;
    int n = 0;
    while (start <= input.size()) {
        std::size_t lf = input.find('\n', start);
        std::string_view line = input.substr(start, lf == std::string_view::npos ? lf : lf - start);
        checkEntry(parseListLine(line, clocks[n++ % 3]), line);
        checkEntry(parseMlsdLine(line), line);
        if (lf == std::string_view::npos) {
            break;
        }
        start = lf + 1;
    }

    // Line by line, as the reader must: a line over the limit (its CR counted) is skipped.
    constexpr std::size_t kMaxLine = 120;
    std::vector<std::string> expected;
    for (std::size_t at = 0; at < input.size();) {
        std::size_t lf = input.find('\n', at);
        std::string_view line = input.substr(at, lf == std::string_view::npos ? lf : lf - at);
        if (line.size() <= kMaxLine)
            if (auto fd = parseListLine(line, ListingClock{2026, 12, 31}))
                expected.push_back(fd->name);
        if (lf == std::string_view::npos)
            break;
        at = lf + 1;
    }
    const std::size_t step = size > 0 ? 1 + data[0] % 97 : 1;
    check(readerNames(input, input.size() + 1, 0, kMaxLine) == expected);
    check(readerNames(input, step, 2, kMaxLine) == expected);

    if (auto port = parsePasvPort(input)) {
        check(*port != 0);
    }
    if (auto port = parseEpsvPort(input)) {
        check(*port != 0);
    }
    if (auto dir = parsePwdReply(input)) {
        check(!dir->empty());
        check(dir->find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos);
    }
    featOffersMlst(input);
    return 0;
}
