// Scrapes arbitrary bytes as a result page: every hit must lie inside the page, end in ".mp3"
// in any case, and make a record whose display name ends its file text. The same bytes as a
// query must encode to unreserved characters, "+" and "%XX" only.
#include "finder/finder_result.h"
#include "finder/finder_search.h"
#include "finder/page_scraper.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

const std::string kEmail = "fuzz@example.org";

bool inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

void check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view buffer(reinterpret_cast<const char*>(data), size);
    std::string_view page = tw::finder::pageText(buffer);
    tw::finder::scrapePage(page, kEmail, [&](const tw::finder::RawHit& h) {
        check(inside(h.file, page) && inside(h.host, page) && inside(h.port, page));
        // An anonymous record's login is the program's own text, not the page's: a page may
        // name a login "anonymous" with a password of its own.
        bool ownLogin = !h.login.empty() && !inside(h.login, page);
        check(ownLogin ? h.login == "anonymous" && h.password == kEmail
                       : inside(h.login, page) && inside(h.password, page));
        check(h.file.size() > 4);
        std::string tail(h.file.substr(h.file.size() - 4));
        for (char& c : tail)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        check(tail == ".MP3");
        auto r = tw::finder::makeFinderResult(h.file, h.host, h.port, h.login, h.password);
        check(r.fileText.size() >= r.displayName.size() &&
              r.fileText.compare(r.fileText.size() - r.displayName.size(), std::string::npos,
                                 r.displayName) == 0);
        return true;
    });

    std::string q = tw::finder::encodeQuery(buffer);
    for (std::size_t i = 0; i < q.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(q[i]);
        if (c == '%') {
            check(i + 2 < q.size() && std::isxdigit(static_cast<unsigned char>(q[i + 1])) &&
                  std::isxdigit(static_cast<unsigned char>(q[i + 2])));
            i += 2;
        } else {
            check(std::isalnum(c) || c == '+' || c == '-' || c == '.' || c == '_' || c == '~');
        }
    }
    return 0;
}
