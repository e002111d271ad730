#pragma once
// One MP3 search: the query, the request to the search service, and the scrape of its page,
// run on a worker thread of its own and reported to the window through a SearchSink.
#include "finder/page_scraper.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tw::finder {

inline constexpr const char* searchHost = "mp3search.example.net";
inline constexpr std::size_t kQueryLimit = 255; // the query buffer's 256 bytes, zero included

// The query as sent: cut to kQueryLimit bytes, blanks to "+", and every byte other than the
// unreserved URL characters (letters, digits, "-", ".", "_", "~") percent-encoded, so that a
// query cannot change what the request means.
std::string encodeQuery(std::string_view trimmedQuery);
std::string searchUrl(std::string_view encodedQuery);
std::string searchingTitle(std::string_view query);
std::string finishedTitle(std::string_view query);

// What a search shares with its window. The window and the worker each hold it, so neither
// frees it under the other.
struct SearchState {
    std::string query;                  // trimmed in place by the worker before its first report
    std::string emailAddress;           // the password given to anonymous servers
    std::atomic<bool> searching{true};  // cleared by the worker as its last step
    std::atomic<bool> cancelled{false}; // set when the window goes away during the search

    // Waits until the worker has ended; false on timeout.
    bool waitEnded(std::chrono::milliseconds timeout) const;
    void markEnded();

  private:
    mutable std::mutex endedMutex_;
    mutable std::condition_variable endedCv_;
    bool ended_ = false;
};

// The window as the worker sees it. Calls are made on the worker thread and return when the
// window has carried them out. Each returns false once the window is gone, which ends the
// search.
class SearchSink {
  public:
    virtual ~SearchSink() = default;
    virtual bool setTitle(const std::string& title) = 0;
    virtual bool addResult(const RawHit& hit) = 0;
};

// The worker procedure: trims state.query, sets the searching title, fetches and scrapes
// the page, sets the finished title and clears `searching`. Returns 0.
int runSearch(SearchState& state, SearchSink& sink);

// Starts runSearch on a detached thread that holds both objects until it ends.
void startSearch(std::shared_ptr<SearchState> state, std::shared_ptr<SearchSink> sink);

// Waits until no search worker runs (e.g. before the process ends); false on timeout.
bool waitForRunningSearches(std::chrono::milliseconds timeout);

// The hidden Finder test of the site information fields.
bool isFinderTrigger(std::string_view address, std::string_view port, std::string_view login,
                     std::string_view password, std::string_view defaultDir);
// The search text that the triggered Finder is given: the Default Dir field.
std::string finderQueryFromFields(std::string_view defaultDir);

} // namespace tw::finder
