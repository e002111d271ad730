#include "finder/finder_result.h"
#include "finder/page_scraper.h"
#include "finder_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tw::finder;
using namespace tw::test;

namespace {

const std::string kEmail = "me@example.org";

struct Hit {
    std::string file, host, port, login, password;
    bool operator==(const Hit&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Hit& h) {
    return os << "{" << h.file << "|" << h.host << "|" << h.port << "|" << h.login << "|"
              << h.password << "}";
}

std::vector<Hit> scrape(const std::string& page) {
    std::vector<Hit> hits;
    scrapePage(page, kEmail, [&](const RawHit& h) {
        hits.push_back({std::string(h.file), std::string(h.host), std::string(h.port),
                        std::string(h.login), std::string(h.password)});
        return true;
    });
    return hits;
}

Hit anon(std::string file, std::string host, std::string port = "21") {
    return {std::move(file), std::move(host), std::move(port), "anonymous", kEmail};
}

std::string pad(std::size_t n) {
    return std::string(n, '.');
}

struct ScrapeCase {
    const char* name;
    std::string page;
    std::vector<Hit> hits;
};

// Named by its row, so test listings do not dump the row's bytes.
void PrintTo(const ScrapeCase& c, std::ostream* os) {
    *os << c.name;
}

std::string printCase(const testing::TestParamInfo<ScrapeCase>& info) {
    return info.param.name;
}

class ScrapeCases : public testing::TestWithParam<ScrapeCase> {};

TEST_P(ScrapeCases, GivesTheHitsInPageOrder) {
    EXPECT_EQ(scrape(GetParam().page), GetParam().hits);
}

// The port marker must begin at position 80 or later; "color=black><b>" is 15 characters.
const std::string kHostAt0 = "color=black><b>";

INSTANTIATE_TEST_SUITE_P(
    Scraper, ScrapeCases,
    testing::Values(
        ScrapeCase{"EmptyPage", "", {}},
        ScrapeCase{"NoMarkers", pageHead() + "<p>No files found.</p>" + pageTail(), {}},
        ScrapeCase{"OneAnonymousRecord",
                   pageHead() + anonRecord("ftp.a.org", "21", {"/pub/a.mp3"}) + pageTail(),
                   {anon("/pub/a.mp3", "ftp.a.org")}},
        ScrapeCase{"OneLoginRecord",
                   pageHead() + loginRecord("ftp.b.org", "2121", "bob", "pw", {"x/y.MP3"}),
                   {{"x/y.MP3", "ftp.b.org", "2121", "bob", "pw"}}},
        // A port marker inside the first 80 characters ends the scrape before anything.
        ScrapeCase{"EarlyPortMarkerEndsAll",
                   kHostAt0 + "h</b> port:<b>21</b> login - anon</b><p></font>" +
                       fileLines({"/a.mp3"}) + pad(200) +
                       anonRecord("ftp.later.org", "21", {"/b.mp3"}),
                   {}},
        ScrapeCase{"PortMarkerAt80IsRead",
                   kHostAt0 + pad(65) + "</b> port:<b>21</b> login - anon</b><p></font>" +
                       fileLines({"/a.mp3"}),
                   {anon("/a.mp3", pad(65))}},
        ScrapeCase{"PortMarkerAt79Exactly",
                   kHostAt0 + pad(64) + "</b> port:<b>21</b> login - anon</b><p></font>" +
                       fileLines({"/a.mp3"}),
                   {}},
        // The host marker is looked for from 80 characters before the port marker only.
        ScrapeCase{"HostMarkerTooFarBackIsNotUsed",
                   pageHead() + "<font color=black><b>old.host" + pad(90) +
                       "</b> port:<b>21</b> login - anon</b><p></font>" + fileLines({"/a.mp3"}) +
                       "<font color=black><b>",
                   {anon("/a.mp3", "")}},
        ScrapeCase{"NoHostMarkerEndsTheScrape",
                   pageHead() + pad(100) + "</b> port:<b>21</b> login - anon</b><p></font>" +
                       fileLines({"/a.mp3"}),
                   {}},
        ScrapeCase{"AnonMarkerTenAfterPortTextIsAnonymous",
                   pageHead() + "color=black><b>h</b> port:<b>" + pad(10) +
                       "</b> login - anon</b><p></font>" + fileLines({"/a.mp3"}),
                   {anon("/a.mp3", "h", pad(10))}},
        ScrapeCase{"LateAnonMarkerReadsALoginRecord",
                   pageHead() + "color=black><b>h</b> port:<b>21" + pad(9) +
                       "</b> login - anon</b> username:<b>u</b> password:<b>p</b>x</b><p></font>" +
                       fileLines({"/a.mp3"}),
                   {{"/a.mp3", "h", "21" + pad(9) + "</b> login - anon", "u", "p"}}},
        ScrapeCase{"LateAnonMarkerWithoutUsernameEndsTheScrape",
                   pageHead() + anonRecord("first.org", "21", {"/1.mp3"}) +
                       "<font color=black><b>h</b> port:<b>21" + pad(9) +
                       "</b> login - anon</b><p></font>" + fileLines({"/a.mp3"}) +
                       anonRecord("never.org", "21", {"/2.mp3"}),
                   {anon("/1.mp3", "first.org")}},
        ScrapeCase{"Mp3Test",
                   pageHead() + anonRecord("h", "21",
                                           {".mp3", "song.mp3x", "a.mp3", "/music/Song.Mp3", "b.MP",
                                            "c.mP3", "d.mp4", "e_mp3"}),
                   {anon("a.mp3", "h"), anon("/music/Song.Mp3", "h"), anon("c.mP3", "h")}},
        // Only the one character before "&nbsp" is dropped; one blank stays and fails the test.
        ScrapeCase{"TwoBlanksBeforeNbspKeepOne",
                   pageHead() + "<font color=black><b>h</b> port:<b>21</b> login - anon</b>"
                                "<p></font>/a.mp3  &nbsp;1 MB<br>\n/b.mp3 &nbsp;1 MB<br>\n",
                   {anon("/b.mp3", "h")}},
        // The character after "<br>" is skipped: with none, the next name loses its first one.
        ScrapeCase{"CharacterAfterBreakIsSkipped",
                   pageHead() + "<font color=black><b>h</b> port:<b>21</b> login - anon</b>"
                                "<p></font>/a.mp3 &nbsp<br>/b.mp3 &nbsp<br>\n",
                   {anon("/a.mp3", "h"), anon("b.mp3", "h")}},
        // The first name starts right after the list marker, a line feed there included.
        ScrapeCase{"FirstNameStartsAfterListMarker",
                   pageHead() + "<font color=black><b>h</b> port:<b>21</b> login - anon</b>"
                                "<p></font>\n/a.mp3 &nbsp<br>\n",
                   {anon("\n/a.mp3", "h")}},
        // The next record's port marker bounds the file loop: its files are its own.
        ScrapeCase{"NextRecordBoundsTheFileLoop",
                   pageHead() +
                       "<font color=black><b>one.org</b> port:<b>21</b> login - anon"
                       "</b><p></font>/a.mp3 &nbsp<br>\n/dangling.mp3 " +
                       anonRecord("two.org", "21", {"/c.mp3"}),
                   {anon("/a.mp3", "one.org"), anon("/c.mp3", "two.org")}},
        // Without a "<br>" after it, a file line is the record's last; the next record is read.
        ScrapeCase{"LineWithoutBreakEndsTheRecordsList",
                   pageHead() +
                       "<font color=black><b>one.org</b> port:<b>21</b> login - anon"
                       "</b><p></font>/a.mp3 &nbsp;/b.mp3 &nbsp;" +
                       "<font color=black><b>two.org</b> port:<b>21</b> login - anon"
                       "</b><p></font>/c.mp3 &nbsp;/d.mp3 &nbsp;",
                   {anon("/a.mp3", "one.org"), anon("/c.mp3", "two.org")}},
        ScrapeCase{"MissingListMarkerEndsTheScrape",
                   pageHead() + anonRecord("one.org", "21", {"/a.mp3"}) +
                       "<font color=black><b>two.org</b> port:<b>21</b> login - anon</b>" +
                       fileLines({"/b.mp3"}),
                   {anon("/a.mp3", "one.org")}},
        // A record whose list marker is the next record's has no files of its own.
        ScrapeCase{"ListMarkerBehindTheNextRecordSkipsItsFiles",
                   pageHead() + anonRecord("one.org", "21", {"/a.mp3"}) +
                       "<font color=black><b>two.org</b> port:<b>21</b> login - anon</b>" +
                       fileLines({"/b.mp3"}) + anonRecord("three.org", "21", {"/c.mp3"}),
                   {anon("/a.mp3", "one.org"), anon("/c.mp3", "three.org")}},
        ScrapeCase{"MissingPasswordEndEndsTheScrape",
                   pageHead() + anonRecord("one.org", "21", {"/a.mp3"}) +
                       "<font color=black><b>two.org</b> port:<b>21</b> username:<b>u"
                       "</b> password:<b>p",
                   {anon("/a.mp3", "one.org")}},
        ScrapeCase{"MissingPasswordMarkerEndsTheScrape",
                   pageHead() +
                       "<font color=black><b>two.org</b> port:<b>21</b> username:<b>u"
                       "</b></b><p></font>" +
                       fileLines({"/a.mp3"}),
                   {}},
        ScrapeCase{"SurroundingBlanksStayInTheRawTexts",
                   pageHead() + loginRecord(" ftp.x.org ", " 21 ", " bob ", " pw ", {"/a.mp3"}),
                   {{"/a.mp3", " ftp.x.org ", " 21 ", " bob ", " pw "}}}),
    printCase);

TEST(Scraper, PageOfMixedRecordsInOrder) {
    std::string page =
        pageHead() + anonRecord("ftp.one.org", "21", {"/pub/a.mp3", "/pub/readme.txt", "/b.Mp3"}) +
        loginRecord("ftp.two.org", "2121", "guest", "guest", {"/x/c.mp3"}) +
        anonRecord("ftp.three.org", "21", {}) +
        loginRecord("10.0.0.4", "21", "dj", "s3cret", {"d.mp3", "e.mp3"}) + pageTail();
    std::vector<Hit> want = {anon("/pub/a.mp3", "ftp.one.org"),
                             anon("/b.Mp3", "ftp.one.org"),
                             {"/x/c.mp3", "ftp.two.org", "2121", "guest", "guest"},
                             {"d.mp3", "10.0.0.4", "21", "dj", "s3cret"},
                             {"e.mp3", "10.0.0.4", "21", "dj", "s3cret"}};
    EXPECT_EQ(scrape(page), want);
}

TEST(Scraper, StopsWhenTheReceiverSaysSo) {
    std::string page = pageHead() + anonRecord("h", "21", {"/a.mp3", "/b.mp3"}) +
                       anonRecord("i", "21", {"/c.mp3"});
    int calls = 0;
    scrapePage(page, kEmail, [&](const RawHit&) { return ++calls < 2; });
    EXPECT_EQ(calls, 2);
}

TEST(Scraper, PageTextEndsAtTheFirstZeroByte) {
    std::string buffer = pageHead() + anonRecord("h", "21", {"/a.mp3"});
    buffer += '\0';
    buffer += anonRecord("i", "21", {"/b.mp3"});
    EXPECT_EQ(pageText(buffer).size(), buffer.find('\0'));
    EXPECT_EQ(scrape(std::string(pageText(buffer))), std::vector<Hit>{anon("/a.mp3", "h")});
}

TEST(FindMarker, PlainForwardScan) {
    EXPECT_EQ(findMarker("aaab", 0, "aab"), 1u);
    EXPECT_EQ(findMarker("xabxab", 1, "ab"), 1u);
    EXPECT_EQ(findMarker("xabxab", 2, "ab"), 4u);
    EXPECT_EQ(findMarker("xabxab", 5, "ab"), std::nullopt);
    EXPECT_EQ(findMarker("abc", 0, ""), std::nullopt);
    EXPECT_EQ(findMarker("abc", 3, "c"), std::nullopt);
    EXPECT_EQ(findMarker("abc", 99, "c"), std::nullopt);
}

TEST(FinderResult, TrimsTheTextsAndDerivesTheDisplayName) {
    struct {
        const char* file;
        const char* display;
    } names[] = {{"/pub/mp3/song.mp3", "song.mp3"}, {"dir\\song.mp3", "song.mp3"},
                 {"song.mp3", "song.mp3"},          {"a/b\\c.mp3", "c.mp3"},
                 {"a\\b/c.mp3", "c.mp3"},           {" \t/x/y.mp3\r\n", "y.mp3"}};
    for (const auto& n : names) {
        FinderResult r = makeFinderResult(n.file, "h", "21", "l", "p");
        EXPECT_EQ(r.displayName, n.display) << n.file;
    }
    FinderResult r =
        makeFinderResult(" /a.mp3 ", "\t ftp.x.org \n", " 21 ", "\v bob \f", "\r pw \r");
    EXPECT_EQ(r.fileText, "/a.mp3");
    EXPECT_EQ(r.address, "ftp.x.org");
    EXPECT_EQ(r.port, "21");
    EXPECT_EQ(r.login, "bob");
    EXPECT_EQ(r.password, "pw");
    EXPECT_EQ(addressColumnText(r), "ftp.x.org:21");
    EXPECT_EQ(makeFinderResult("   ", "", "", "", "").fileText, "");
}

} // namespace
