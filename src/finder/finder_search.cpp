/*
 * Runs an MP3 search on a detached worker: startSearch counts the worker and gives it shared
 * ownership of state and sink, and runSearch turns the query into a URL, fetches the page and
 * feeds the scraped hits to the sink. Cancellation is polled between those steps, and a refusal by
 * the sink ends the reports. A process-wide counter tells waitForRunningSearches when the last
 * worker is done, while SearchState signals the end of its own search.
 */
#include "finder/finder_search.h"

#include "finder/finder_result.h"
#include "finder/page_fetch.h"

#include <thread>
#include <vector>

namespace tw::finder {

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Never destroyed: a worker may still be ending while the process runs its exit handlers.
struct Running {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
};
Running& running() {
    static auto* r = new Running;
    return *r;
}

} // namespace

std::string encodeQuery(std::string_view trimmedQuery) {
    static const char hex[] = "0123456789ABCDEF";
    std::string_view q = trimmedQuery.substr(0, kQueryLimit);
    std::string out;
    out.reserve(q.size() * 3);
    for (char ch : q) {
        // Unsigned, so that bytes from 0x80 up do not become negative indexes: 0xE9 gives hex[14]
        // and hex[9], "%E9". In the same way "a&b" becomes "a%26b".
        auto c = static_cast<unsigned char>(ch);
        if (c == ' ') {
            out += '+';
        } else if (isUnreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string searchUrl(std::string_view encodedQuery) {
    return std::string("http://") + searchHost +
           "/cgi-bin/robot/robot?srch=" + std::string(encodedQuery) + "&project=mp3&gfx=mp3";
}

std::string searchingTitle(std::string_view query) {
    return "Finder: " + std::string(query) + "  (Searching " + searchHost + ")";
}

std::string finishedTitle(std::string_view query) {
    return "Finder: " + std::string(query) + "  (Finished Search)";
}

bool SearchState::waitEnded(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(endedMutex_);
    // The predicate is tested before the first wait, so an end that came earlier returns true at
    // once.
    return endedCv_.wait_for(lock, timeout, [this] { return ended_; });
}

void SearchState::markEnded() {
    std::lock_guard lock(endedMutex_);
    ended_ = true;
    endedCv_.notify_all();
}

int runSearch(SearchState& state, SearchSink& sink) {
    state.query = trimmedText(state.query);
    const std::string url = searchUrl(encodeQuery(state.query));
    if (sink.setTitle(searchingTitle(state.query))) {
        std::vector<char> pageBuffer;
        fetchPage(url, pageBuffer, &state.cancelled);
        bool windowThere = true;
        if (!state.cancelled.load()) {
            // A failed fetch leaves zero bytes after what was stored, so the text just ends early
            // or is empty, and the finished title still follows.
            std::string_view page = pageText({pageBuffer.data(), pageBuffer.size()});
            scrapePage(page, state.emailAddress, [&](const RawHit& hit) {
                // Kept outside the callback, so that a refusal by the sink also holds back the
                // finished title.
                windowThere = !state.cancelled.load() && sink.addResult(hit);
                return windowThere;
            });
        }
        if (windowThere && !state.cancelled.load())
            sink.setTitle(finishedTitle(state.query));
    }
    state.searching.store(false);
    return 0;
}

void startSearch(std::shared_ptr<SearchState> state, std::shared_ptr<SearchSink> sink) {
    {
        std::lock_guard lock(running().mutex);
        // Counted before the thread exists; counting inside it would let waitForRunningSearches
        // miss a worker that has not begun to run.
        ++running().count;
    }
    std::thread([state = std::move(state), sink = std::move(sink)]() mutable {
        runSearch(*state, *sink);
        state->markEnded();
        // Let go of the window's side before saying that no search runs any more.
        sink.reset();
        state.reset();
        std::lock_guard lock(running().mutex);
        --running().count;
        running().cv.notify_all();
    }).detach();
}

bool waitForRunningSearches(std::chrono::milliseconds timeout) {
    std::unique_lock lock(running().mutex);
    return running().cv.wait_for(lock, timeout, [] { return running().count == 0; });
}

bool isFinderTrigger(std::string_view address, std::string_view port, std::string_view login,
                     std::string_view password, std::string_view defaultDir) {
    // All five fields must fit together; the port is compared as text, so "00" does not match.
    return address == "ox4 on a velvet brick" && port == "0" && login == "tundra sleeps" &&
           password == login && !defaultDir.empty();
}

std::string finderQueryFromFields(std::string_view defaultDir) {
    return std::string(defaultDir);
}

} // namespace tw::finder
