/*
 * Builds Unix-style listings in memory, feeds them to a ListingReader in pieces and checks which
 * names come out. The generated names carry rising numbers, so a lost, doubled or swapped entry
 * shows up as a mismatch. Reading takes two steps in a fixed order: feed until the text is used
 * up, then finish, which is what lets a last line without a line end count. Read size and helper
 * count vary while the expected names stay the same.
 */
#include "ftp/listing_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tw::ftp::FindData;
using tw::ftp::ListingClock;
using tw::ftp::ListingReader;

namespace {

// The number serves as both size and name: 7 gives a 7-byte file called f7.
std::string unixLine(int i) {
    return "-rw-r--r--    1 0        0            " + std::to_string(i) + " Dec 24 10:00 f" +
           std::to_string(i) + "\r\n";
}

std::string manyLines(int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += unixLine(i);
    return text;
}

// The names read from `text` fed in pieces of `step` bytes (0: all at once).
std::vector<std::string> readAll(const std::string& text, std::size_t step, unsigned helpers,
                                 std::size_t maxLine = 64 * 1024, bool mlsd = false) {
    // The date is fixed, so the result cannot depend on the day the tests run; the lines
    // themselves carry no year.
    ListingReader reader(mlsd, ListingClock{2026, 12, 25}, maxLine, helpers);
    std::vector<std::string> names;
    auto deliver = [&](std::vector<FindData>& entries) {
        for (const FindData& d : entries)
            names.push_back(d.name);
        // True asks for more; the stop test below returns false instead.
        return true;
    };
    // A step of 0 would never advance the loop, so it becomes one more than the text and the loop
    // runs once.
    if (step == 0)
        step = text.size() + 1;
    for (std::size_t at = 0; at < text.size(); at += step)
        EXPECT_TRUE(reader.feed(std::string_view(text).substr(at, step), deliver));
    EXPECT_TRUE(reader.finish(deliver));
    return names;
}

std::vector<std::string> expectedNames(int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.push_back("f" + std::to_string(i));
    return names;
}

TEST(ListingReader, EntriesInOrderHoweverTheBytesArriveAndWhoeverParsesThem) {
    // Small enough to feed a byte at a time; large enough for helpers to take pieces.
    const std::string small = manyLines(40);
    const std::string large = manyLines(30000);
    struct Row {
        const char* name;
        // A reference, so the big text is not copied per row; the strings must outlive the table.
        const std::string& text;
        int count;
        std::size_t step;
    };
    const Row rows[] = {
        {"small, one byte per read", small, 40, 1},
        {"small, all at once", small, 40, 0},
        {"small, reads that split CR from LF", small, 40, 7},
        {"large, 256 KiB reads", large, 30000, 256 * 1024},
        {"large, odd reads", large, 30000, 7919},
        {"large, all at once", large, 30000, 0},
    };
    for (const Row& r : rows)
        for (unsigned helpers : {0u, 1u, 3u})
            EXPECT_EQ(readAll(r.text, r.step, helpers), expectedNames(r.count))
                << r.name << ", " << helpers << " helpers";
}

TEST(ListingReader, LongLinesAreSkippedWholeAndTheLastLineNeedsNoEnd) {
    const std::string longName(100, 'x');
    // The long line has 32 + 100 = 132 characters, over the limit of 80 passed below, while its
    // neighbours fit.
    const std::string text = unixLine(0) + "-rw-r--r-- 1 0 0 5 Dec 24 10:00 " + longName + "\r\n" +
                             unixLine(1) + "-rw-r--r-- 1 0 0 5 Dec 24 10:00 last";
    for (std::size_t step : {std::size_t(0), std::size_t(1), std::size_t(13), std::size_t(61)})
        for (unsigned helpers : {0u, 2u})
            EXPECT_EQ(readAll(text, step, helpers, 80),
                      (std::vector<std::string>{"f0", "f1", "last"}))
                << step << "-byte reads, " << helpers << " helpers";
    // A line of exactly the limit (CR counted) is kept.
    const std::string atLimit = "-rw-r--r-- 1 0 0 5 Dec 24 10:00 name\r\n";
    EXPECT_EQ(readAll(atLimit, 5, 0, atLimit.size() - 1), (std::vector<std::string>{"name"}));
    EXPECT_TRUE(readAll(atLimit, 5, 0, atLimit.size() - 2).empty());
}

TEST(ListingReader, AStopFromTheTakerEndsTheReadingAndLeavesNoHelperBehind) {
    const std::string large = manyLines(50000);
    ListingReader reader(false, ListingClock{2026, 12, 25}, 64 * 1024, 3);
    std::size_t taken = 0;
    int calls = 0;
    auto deliver = [&](std::vector<FindData>& entries) {
        taken += entries.size();
        // The first call returns true and the second false, so a third call would mean the stop
        // was ignored.
        return ++calls < 2;
    };
    bool going = true;
    for (std::size_t at = 0; going && at < large.size(); at += 100000)
        going = reader.feed(std::string_view(large).substr(at, 100000), deliver);
    // If a feed already returned false, finish is not called; otherwise finish itself has to
    // report the stop.
    EXPECT_FALSE(going && reader.finish(deliver));
    EXPECT_EQ(calls, 2);
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, 50000u);
}

} // namespace
