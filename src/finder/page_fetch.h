#pragma once
// The HTTP GET of the search service's result page (libcurl).
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace tw::finder {

inline constexpr std::size_t kPageBufferSize = 131072;
inline constexpr const char* kSearchAgent = "Searcher";

// Fills `pageBuffer` with zero bytes (resizing it to kPageBufferSize), then GETs `url` into it
// and returns the number of bytes stored. At most kPageBufferSize - 1 bytes are stored, so the
// text always ends in a zero byte; the rest of a longer page is dropped. A request that fails,
// at once or part-way, keeps what was read. The status code is not examined. The proxy comes
// from the usual environment variables (http_proxy, no_proxy). A set `cancel` aborts the
// request within about a second.
std::size_t fetchPage(const std::string& url, std::vector<char>& pageBuffer,
                      const std::atomic<bool>* cancel = nullptr);

} // namespace tw::finder
