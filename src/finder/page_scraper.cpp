/*
 * Scans a result page for fixed text markers and reports its MP3 files. scrapePage handles one
 * server per pass: it anchors on the port marker, looks back for the host, reads the login
 * forward, then walks the file names up to the next port marker, where the following pass starts.
 * A missing port, host, login or list marker ends the whole scrape, and so does a false from
 * onHit. Apart from the fixed anonymous login, the texts handed out are views into the caller's
 * page and address, not copies.
 */
#include "finder/page_scraper.h"

#include <cctype>

namespace tw::finder {

namespace {

constexpr std::string_view kPortMark = "</b> port:<b>";
constexpr std::string_view kHostMark = "color=black><b>";
constexpr std::string_view kAnonMark = "</b> login - anon";
constexpr std::string_view kUserMark = "</b> username:<b>";
constexpr std::string_view kPassMark = "</b> password:<b>";
constexpr std::string_view kBoldEnd = "</b>";
constexpr std::string_view kListMark = "</b><p></font>";
constexpr std::string_view kNbsp = "&nbsp";
constexpr std::string_view kBreak = "<br>";

// A port marker this close to the start of the page has no room for its host before it.
constexpr std::size_t kHostLookBack = 80;
// "login - anon" belongs to the port only when it follows the port text this closely.
constexpr std::size_t kAnonWindow = 10;

// Characters [a, b); empty when b is not greater than a.
std::string_view span(std::string_view page, std::size_t a, std::size_t b) {
    // Also keeps substr from throwing: a start past the end of the page cannot be below b, which
    // comes from a position found in the page.
    if (b <= a)
        return {};
    return page.substr(a, b - a);
}

bool endsWithMp3(std::string_view file) {
    // A bare ".mp3" has four characters and is refused; "a.Mp3" passes.
    if (file.size() <= 4)
        return false;
    std::string_view tail = file.substr(file.size() - 4);
    return tail[0] == '.' && std::toupper(static_cast<unsigned char>(tail[1])) == 'M' &&
           std::toupper(static_cast<unsigned char>(tail[2])) == 'P' && tail[3] == '3';
}

} // namespace

std::optional<std::size_t> findMarker(std::string_view page, std::size_t from,
                                      std::string_view marker) {
    if (marker.empty() || from > page.size())
        return std::nullopt;
    // A plain forward scan: the first occurrence, exactly as a naive restart-by-one search.
    std::size_t at = page.find(marker, from);
    if (at == std::string_view::npos)
        return std::nullopt;
    return at;
}

std::string_view pageText(std::string_view buffer) {
    std::size_t zero = buffer.find('\0');
    return zero == std::string_view::npos ? buffer : buffer.substr(0, zero);
}

void scrapePage(std::string_view page, std::string_view emailAddress,
                const std::function<bool(const RawHit&)>& onHit) {
    const std::size_t end = page.size();
    std::size_t pos = 0;
    while (pos < end) {
        RawHit hit;
        auto portMark = findMarker(page, pos, kPortMark);
        if (!portMark || *portMark < kHostLookBack)
            return;
        std::size_t portText = *portMark + kPortMark.size();

        // A port marker at 500 starts this search at 420, and the first host marker from there is
        // taken. One that lies after the port marker gives an empty host, as span gets its ends
        // reversed.
        auto hostMark = findMarker(page, *portMark - kHostLookBack, kHostMark);
        if (!hostMark)
            return;
        std::size_t hostText = *hostMark + kHostMark.size();

        std::size_t portEnd = 0, after = 0;
        auto anonMark = findMarker(page, portText, kAnonMark);
        // With the port text at 500 the marker may start at 510 at the latest; one further on is
        // not taken as this server's.
        if (anonMark && *anonMark <= portText + kAnonWindow) {
            hit.login = "anonymous";
            hit.password = emailAddress;
            portEnd = after = *anonMark;
        } else {
            auto userMark = findMarker(page, portText, kUserMark);
            if (!userMark)
                return;
            auto passMark = findMarker(page, *userMark + kUserMark.size(), kPassMark);
            if (!passMark)
                return;
            auto passEnd = findMarker(page, *passMark + kPassMark.size(), kBoldEnd);
            if (!passEnd)
                return;
            hit.login = span(page, *userMark + kUserMark.size(), *passMark);
            hit.password = span(page, *passMark + kPassMark.size(), *passEnd);
            portEnd = *userMark;
            after = *passEnd;
        }
        hit.host = span(page, hostText, *portMark);
        hit.port = span(page, portText, portEnd);

        // The end of the page for the last server. Since after lies past the current port marker,
        // pos moves forward on each pass.
        std::size_t nextPort = findMarker(page, after, kPortMark).value_or(end);

        // Starts past the "</b>" that stands at after, because the list marker begins with the
        // same tag.
        auto listMark = findMarker(page, after + kBoldEnd.size(), kListMark);
        if (!listMark)
            return;
        std::size_t nameStart = *listMark + kListMark.size();
        std::size_t cur = *listMark;

        while (cur < nextPort) {
            auto nb = findMarker(page, cur, kNbsp);
            if (!nb || *nb >= nextPort)
                break;
            // The one character before "&nbsp" is not part of the file text.
            hit.file = span(page, nameStart, *nb - 1);
            if (endsWithMp3(hit.file) && !onHit(hit))
                return;
            auto br = findMarker(page, *nb, kBreak);
            if (!br)
                break;
            // The character after "<br>" is skipped too.
            nameStart = *br + kBreak.size() + 1;
            // With "<br>" at 200 the next name starts at 205, while the search for its "&nbsp"
            // resumes at 200.
            cur = *br;
        }
        pos = nextPort;
    }
}

} // namespace tw::finder
