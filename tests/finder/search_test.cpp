#include "finder/finder_search.h"
#include "finder/page_fetch.h"
#include "finder_pages.h"
#include "page_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace tw::finder;
using namespace tw::test;
using namespace std::chrono_literals;

namespace {

// Records what the worker tells the window; thread-safe for searches on their own thread.
class RecordingSink : public SearchSink {
  public:
    bool setTitle(const std::string& title) override {
        std::lock_guard lock(m_);
        calls_.push_back("title " + title);
        return true;
    }
    bool addResult(const RawHit& h) override {
        std::lock_guard lock(m_);
        calls_.push_back("hit " + std::string(h.file) + "|" + std::string(h.host) + "|" +
                         std::string(h.port) + "|" + std::string(h.login) + "|" +
                         std::string(h.password));
        return ++hits_ < refuseAfter;
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(m_);
        return calls_;
    }
    int refuseAfter = 1 << 30;

  private:
    std::mutex m_;
    std::vector<std::string> calls_;
    int hits_ = 0;
};

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

const std::string kPage = pageHead() +
                          anonRecord("ftp.one.org", "21", {"/pub/a.mp3", "/pub/notes.txt"}) +
                          loginRecord("ftp.two.org", " 2121 ", "dj", "pw", {"/b.MP3"}) + pageTail();

TEST(QueryEncoding, BlanksBecomePlusAndOtherBytesArePercentEncoded) {
    struct {
        std::string in, out;
    } cases[] = {
        {"two words", "two+words"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a&b=c", "a%26b%3Dc"},
        {"x/y?z#w", "x%2Fy%3Fz%23w"},
        {"100%", "100%25"},
        {"a+b", "a%2Bb"},
        {"\r\nHost: evil", "%0D%0AHost%3A+evil"},
        {std::string("nul\0x", 5), "nul%00x"},
        {"\xe9t\xe9", "%E9t%E9"},
        {"", ""},
        {std::string(300, 'a'), std::string(255, 'a')},
        {std::string(254, 'a') + "&b", std::string(254, 'a') + "%26"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encodeQuery(c.in), c.out) << c.in;
    EXPECT_EQ(
        searchUrl("two+words"),
        "http://mp3search.example.net/cgi-bin/robot/robot?srch=two+words&project=mp3&gfx=mp3");
    EXPECT_EQ(searchingTitle("two words"), "Finder: two words  (Searching mp3search.example.net)");
    EXPECT_EQ(finishedTitle("two words"), "Finder: two words  (Finished Search)");
}

TEST(FinderTrigger, AllFiveFieldsMustMatch) {
    const std::string a = "ox4 on a velvet brick", l = "tundra sleeps";
    EXPECT_TRUE(isFinderTrigger(a, "0", l, l, "techno"));
    EXPECT_TRUE(isFinderTrigger(a, "0", l, l, " "));
    EXPECT_FALSE(isFinderTrigger(a, "0", l, l, ""));
    EXPECT_FALSE(isFinderTrigger(a, "0", l, "other", "techno"));
    EXPECT_FALSE(isFinderTrigger(a, "00", l, l, "techno"));
    EXPECT_FALSE(isFinderTrigger(a, "21", l, l, "techno"));
    EXPECT_FALSE(isFinderTrigger(a, "0", "Tundra sleeps", "Tundra sleeps", "techno"));
    EXPECT_FALSE(isFinderTrigger("ox4 on a velvet brick ", "0", l, l, "techno"));
    EXPECT_FALSE(isFinderTrigger("OX4 on a velvet brick", "0", l, l, "techno"));
    EXPECT_EQ(finderQueryFromFields("  house music "), "  house music ");
}

TEST(Search, SendsTheQueryThroughTheProxyAndReportsHitsInOrder) {
    PageServer server({.page = kPage});
    ASSERT_TRUE(server.ok());
    ProxyEnv proxy(server.proxyUrl());
    SearchState state;
    state.query = " \t two words  ";
    state.emailAddress = "me@example.org";
    RecordingSink sink;
    EXPECT_EQ(runSearch(state, sink), 0);
    EXPECT_EQ(state.query, "two words");
    EXPECT_FALSE(state.searching.load());
    std::vector<std::string> want = {
        "title Finder: two words  (Searching mp3search.example.net)",
        "hit /pub/a.mp3|ftp.one.org|21|anonymous|me@example.org",
        "hit /b.MP3|ftp.two.org| 2121 |dj|pw",
        "title Finder: two words  (Finished Search)",
    };
    EXPECT_EQ(sink.calls(), want);
    EXPECT_EQ(server.log(), "REQUEST GET http://mp3search.example.net/cgi-bin/robot/robot"
                            "?srch=two+words&project=mp3&gfx=mp3 HTTP/1.1\n"
                            "User-Agent: Searcher\n"
                            "Cache-Control: no-cache\n"
                            "Pragma: no-cache\n");
}

TEST(Search, AnErrorPageIsScrapedLikeAnyOther) {
    PageServer server({.page = kPage, .status = 500});
    ASSERT_TRUE(server.ok());
    ProxyEnv proxy(server.proxyUrl());
    SearchState state;
    state.query = "x";
    RecordingSink sink;
    runSearch(state, sink);
    EXPECT_EQ(sink.calls().size(), 4u);
}

TEST(Search, AFailedRequestEndsNormallyWithoutHits) {
    ProxyEnv proxy(deadProxyUrl());
    SearchState state;
    state.query = "x";
    RecordingSink sink;
    runSearch(state, sink);
    std::vector<std::string> want = {"title Finder: x  (Searching mp3search.example.net)",
                                     "title Finder: x  (Finished Search)"};
    EXPECT_EQ(sink.calls(), want);
    EXPECT_FALSE(state.searching.load());
}

TEST(Search, AWindowThatIsGoneEndsTheScrape) {
    PageServer server({.page = kPage});
    ASSERT_TRUE(server.ok());
    ProxyEnv proxy(server.proxyUrl());
    SearchState state;
    state.query = "x";
    RecordingSink sink;
    sink.refuseAfter = 1;
    runSearch(state, sink);
    EXPECT_EQ(sink.calls().size(), 2u); // searching title and the first hit only
    EXPECT_FALSE(state.searching.load());
}

TEST(Fetch, NeverStoresMoreThanTheBufferLessOneZeroByte) {
    // Records up to the cut and one beyond it: only the ones inside the buffer are read.
    std::string page = pageHead() + anonRecord("inside.org", "21", {"/a.mp3"});
    page += std::string(kPageBufferSize - page.size() - 40, ' ');
    page += anonRecord("across.org", "21", {"/b.mp3"});
    page += std::string(70000, 'x');
    PageServer server({.page = page});
    ASSERT_TRUE(server.ok());
    ProxyEnv proxy(server.proxyUrl());
    std::vector<char> buffer(10, 'z');
    std::size_t n = fetchPage("http://mp3search.example.net/big", buffer);
    EXPECT_EQ(n, kPageBufferSize - 1);
    ASSERT_EQ(buffer.size(), kPageBufferSize);
    EXPECT_EQ(buffer.back(), '\0');
    EXPECT_EQ(std::string(buffer.data(), n), page.substr(0, n));

    std::vector<std::string> hosts;
    scrapePage(pageText({buffer.data(), buffer.size()}), "", [&](const RawHit& h) {
        hosts.emplace_back(h.host);
        return true;
    });
    EXPECT_EQ(hosts, std::vector<std::string>{"inside.org"});
}

TEST(Fetch, KeepsWhatWasReadWhenTheTransferBreaksOff) {
    std::string page(5000, 'p');
    PageServer server({.page = page, .truncate = 1234});
    ASSERT_TRUE(server.ok());
    ProxyEnv proxy(server.proxyUrl());
    std::vector<char> buffer;
    EXPECT_EQ(fetchPage("http://mp3search.example.net/x", buffer), 1234u);
    EXPECT_EQ(pageText({buffer.data(), buffer.size()}), page.substr(0, 1234));
}

TEST(Fetch, ARefusedConnectionGivesAnEmptyPage) {
    ProxyEnv proxy(deadProxyUrl());
    std::vector<char> buffer(kPageBufferSize, 'z');
    EXPECT_EQ(fetchPage("http://mp3search.example.net/x", buffer), 0u);
    EXPECT_EQ(pageText({buffer.data(), buffer.size()}), "");
}

TEST(Search, CancelStopsARequestThatGetsNoAnswer) {
    PageServer server({.page = kPage, .hold = true});
    ASSERT_TRUE(server.ok());
    ProxyEnv proxy(server.proxyUrl());
    auto state = std::make_shared<SearchState>();
    state->query = "held";
    auto sink = std::make_shared<RecordingSink>();
    startSearch(state, sink);
    ASSERT_TRUE(waitFor([&] { return server.log().find("REQUEST") != std::string::npos; }, 10s));
    EXPECT_TRUE(state->searching.load());
    EXPECT_FALSE(state->waitEnded(200ms));
    state->cancelled = true;
    EXPECT_TRUE(state->waitEnded(5s));
    EXPECT_TRUE(waitForRunningSearches(5s));
    EXPECT_FALSE(state->searching.load());
    EXPECT_EQ(sink->calls().size(), 1u); // the searching title only
}

} // namespace
