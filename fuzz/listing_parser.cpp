// Every line of the input through both listing parsers, and the whole input through the
// reply text parsers, checking what a caller relies on.
#include "inet/listing_parser.h"
#include "inet/reply_parser.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace tw::inet;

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
