/*
 * Builds the stored form of a search hit: makeFinderResult copies five page texts without their
 * outer white space, and addressColumnText joins address and port for display.
 */
#include "finder/finder_result.h"

namespace tw::finder {

namespace {
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
} // namespace

std::string trimmedText(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && isSpace(text[b]))
        ++b;
    while (e > b && isSpace(text[e - 1]))
        --e;
    return std::string(text.substr(b, e - b));
}

FinderResult makeFinderResult(std::string_view fileText, std::string_view address,
                              std::string_view port, std::string_view login,
                              std::string_view password) {
    FinderResult r;
    r.fileText = trimmedText(fileText);
    r.address = trimmedText(address);
    r.port = trimmedText(port);
    r.login = trimmedText(login);
    r.password = trimmedText(password);
    // Works on the trimmed path: "pub\mp3/song.mp3" gives "song.mp3", a path without a separator
    // is its own name, and one ending in a separator gives an empty name.
    std::size_t sep = r.fileText.find_last_of("/\\");
    r.displayName = sep == std::string::npos ? r.fileText : r.fileText.substr(sep + 1);
    return r;
}

std::string addressColumnText(const FinderResult& result) {
    return result.address + ":" + result.port;
}

} // namespace tw::finder
