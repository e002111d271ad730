#pragma once
// The result page scraper: a fixed-marker scan that fits the search service's page, not an
// HTML parser. Markers, distances and windows are what make it fit that page.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tw::finder {

// The five texts of one hit, untrimmed, as they stand in the page.
struct RawHit {
    std::string_view file;
    std::string_view host;
    std::string_view port;
    std::string_view login;
    std::string_view password;
};

// First occurrence of `marker` beginning at or after `from`; none for an empty marker or
// when `from` lies beyond the text.
std::optional<std::size_t> findMarker(std::string_view page, std::size_t from,
                                      std::string_view marker);

// The page text: the bytes up to the first zero byte.
std::string_view pageText(std::string_view buffer);

// Hands every hit to `onHit` in page order; `onHit` returns false to stop the scrape.
// `emailAddress` is the password given for anonymous servers.
void scrapePage(std::string_view page, std::string_view emailAddress,
                const std::function<bool(const RawHit&)>& onHit);

} // namespace tw::finder
