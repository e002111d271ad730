/*
 * Checks the two stages of handling FTP replies: ReplyAssembler turns a byte stream into queued
 * replies, and free functions then pull a port, directory, time, size or feature out of a reply's
 * text. The assembler tests feed the same bytes whole and in pieces, drain the queue and compare
 * code, text and failure state, since the way bytes arrive must not change the result. Further
 * tests pin the line and reply limits to the byte. The parser tests are mostly tables, in which
 * nullopt or false stands for a reply that does not give the answer.
 */
#include "ftp/reply_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace std::string_literals;
using tw::ftp::FtpReply;
using tw::ftp::kMaxReply;
using tw::ftp::kMaxReplyLine;
using tw::ftp::ReplyAssembler;

namespace {

// The text is the full reply with its code and inner line ends, but without the final line end.
struct Expected {
    int code;
    std::string text;
};

struct Fed {
    std::vector<Expected> replies;
    bool failed = false;
};

// Feeds `bytes` in pieces of `chunk` bytes (0: all at once), then takes every reply.
Fed feedInChunks(const std::string& bytes, std::size_t chunk) {
    ReplyAssembler a;
    Fed out;
    // As a loop step, 0 would never end; size + 1 makes it a single feed.
    if (chunk == 0) {
        chunk = bytes.size() + 1;
    }
    for (std::size_t pos = 0; pos < bytes.size(); pos += chunk) {
        a.feed(std::string_view(bytes).substr(pos, chunk));
    }
    while (a.hasReply()) {
        FtpReply r = a.takeReply();
        out.replies.push_back({r.code, r.text});
    }
    out.failed = a.failed();
    return out;
}

void expectSame(const Fed& got, const std::vector<Expected>& want, bool wantFailed,
                const std::string& what) {
    EXPECT_EQ(got.failed, wantFailed) << what;
    // The sizes must match before the loop indexes got.replies. A failed ASSERT leaves just this
    // helper, not the calling test, so a caller that wants to stop has to check for failure
    // itself.
    ASSERT_EQ(got.replies.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got.replies[i].code, want[i].code) << what << " reply " << i;
        EXPECT_EQ(got.replies[i].text, want[i].text) << what << " reply " << i;
    }
}

struct AssemblerRow {
    const char* name;
    std::string input;
    std::vector<Expected> replies;
};

// Defined above kGoodRows because that table copies it during static initialization, which within
// one source file runs in order of definition.
const std::string kLine17k = "200 " + std::string(17 * 1024, 'x');

// Each row is complete in itself and leaves no reply open, which lets a later test join the
// inputs. A multi-line reply ends at its own code followed by a blank: after "150-first", neither
// "200 not the end", "150-still open" nor a bare "150" closes it, but "150 done" does. One CR
// before the LF belongs to the line end; other CRs are text. The row with a NUL needs the s
// suffix, as a plain literal would be cut off at the NUL.
const std::vector<AssemblerRow> kGoodRows = {
    {"single line", "220 Ready\r\n", {{220, "220 Ready"}}},
    {"code alone", "200\r\n", {{200, "200"}}},
    {"bare LF", "220 Ready\n", {{220, "220 Ready"}}},
    {"empty text after blank", "200 \r\n", {{200, "200 "}}},
    {"several in one feed",
     "331 Password\r\n230 Logged in\r\n",
     {{331, "331 Password"}, {230, "230 Logged in"}}},
    {"multi-line",
     "211-Features:\r\n MLST type*;\r\n211 End\r\n",
     {{211, "211-Features:\r\n MLST type*;\r\n211 End"}}},
    {"multi-line with other codes and dashes inside",
     "150-first\r\n200 not the end\r\n150-still open\r\n150\r\n15 short\r\n150 done\r\n",
     {{150, "150-first\r\n200 not the end\r\n150-still open\r\n150\r\n15 short\r\n150 done"}}},
    {"123- then 123 blank", "123-\r\n123 \r\n", {{123, "123-\r\n123 "}}},
    {"empty and odd lines inside multi-line",
     "230-\r\n\r\n\tx\r\n230 ok\n",
     {{230, "230-\r\n\r\n\tx\r\n230 ok"}}},
    {"NUL and control bytes kept", "200 a\0b\x01\x7f\r\n"s, {{200, "200 a\0b\x01\x7f"s}}},
    {"CR inside a line kept", "200 a\rb\r\n", {{200, "200 a\rb"}}},
    {"CR CR LF keeps one CR", "200 a\r\r\n", {{200, "200 a\r"}}},
    {"17 KiB line", kLine17k + "\r\n", {{200, kLine17k}}},
    {"lowest and highest codes", "100 a\r\n599 b\r\n", {{100, "100 a"}, {599, "599 b"}}},
};

TEST(ReplyAssembler, GoodRowsWholeAndByteByByte) {
    for (const auto& row : kGoodRows) {
        expectSame(feedInChunks(row.input, 0), row.replies, false, row.name + " (whole)"s);
        expectSame(feedInChunks(row.input, 1), row.replies, false, row.name + " (bytes)"s);
    }
}

// Joining the rows also checks that nothing carries over from one reply into the next, wherever
// the cut falls, including between CR and LF or inside a code.
TEST(ReplyAssembler, AllRowsConcatenatedSplitAtEveryByte) {
    std::string all;
    std::vector<Expected> want;
    for (const auto& row : kGoodRows) {
        if (row.input.size() > 1000) {
            continue; // the long line is covered above; keep this loop quadratic-cheap
        }
        all += row.input;
        want.insert(want.end(), row.replies.begin(), row.replies.end());
    }
    // Both ends are included, so the first and last rounds each feed one empty piece; substr
    // accepts a position equal to the size.
    for (std::size_t split = 0; split <= all.size(); ++split) {
        ReplyAssembler a;
        a.feed(std::string_view(all).substr(0, split));
        a.feed(std::string_view(all).substr(split));
        Fed got;
        while (a.hasReply()) {
            FtpReply r = a.takeReply();
            got.replies.push_back({r.code, r.text});
        }
        got.failed = a.failed();
        expectSame(got, want, false, "split at " + std::to_string(split));
        // One bad split tends to mean many, so the test stops at the first instead of printing a
        // failure for nearly every position.
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
    for (std::size_t chunk : {1, 2, 3, 7, 64}) {
        expectSame(feedInChunks(all, chunk), want, false, "chunk " + std::to_string(chunk));
    }
}

// A first line needs three digits from 100 to 599, then a blank, a dash or the line end. The last
// row shows that Error outranks Reply: "220 ok" is already queued, yet the status is Error.
TEST(ReplyAssembler, FirstLinesThatAreNoReplyFail) {
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"letters", "abc\r\n"},
        {"code 600", "600 x\r\n"},
        {"code 099", "099 x\r\n"},
        {"two digits", "22 x\r\n"},
        {"four digits", "2200 x\r\n"},
        {"letter after code", "220x\r\n"},
        {"empty line", "\r\n"},
        {"blank before code", " 220 x\r\n"},
        {"bad line after a good reply", "220 ok\r\nhello\r\n"},
    };
    for (const auto& [name, input] : rows) {
        for (std::size_t chunk : {0, 1}) {
            ReplyAssembler a;
            ReplyAssembler::Status last = ReplyAssembler::Status::NeedMore;
            // A chunk of 0 means the whole input, so the step becomes input.size(). That is never
            // 0 here, because even the empty-line row holds CR LF.
            for (std::size_t pos = 0; pos < input.size(); pos += chunk ? chunk : input.size()) {
                last = a.feed(std::string_view(input).substr(pos, chunk ? chunk : input.size()));
            }
            EXPECT_EQ(last, ReplyAssembler::Status::Error) << name;
            EXPECT_TRUE(a.failed()) << name;
        }
    }
}

TEST(ReplyAssembler, ErrorIsStickyKeepsEarlierRepliesAndResetRecovers) {
    ReplyAssembler a;
    // The bad line ends the parsing in the middle of this feed: "230 later" is dropped although it
    // is well formed, while "220 ok" before it stays queued.
    EXPECT_EQ(a.feed("220 ok\r\nbad\r\n230 later\r\n"), ReplyAssembler::Status::Error);
    EXPECT_EQ(a.feed("200 more\r\n"), ReplyAssembler::Status::Error);
    ASSERT_TRUE(a.hasReply());
    EXPECT_EQ(a.takeReply().text, "220 ok");
    EXPECT_FALSE(a.hasReply());
    // Taking from an empty queue is allowed and gives code 0, which no real reply can have.
    EXPECT_EQ(a.takeReply().code, 0);
    a.reset();
    EXPECT_FALSE(a.failed());
    EXPECT_EQ(a.feed("200 again\r\n"), ReplyAssembler::Status::Reply);
    EXPECT_EQ(a.takeReply().code, 200);
}

TEST(ReplyAssembler, StatusSaysWhetherAReplyIsQueued) {
    ReplyAssembler a;
    EXPECT_EQ(a.feed("22"), ReplyAssembler::Status::NeedMore);
    // The CR alone does not end the line; the reply is complete once the LF arrives with the next
    // feed.
    EXPECT_EQ(a.feed("0 hi\r"), ReplyAssembler::Status::NeedMore);
    EXPECT_EQ(a.feed("\n211-x\r\n"), ReplyAssembler::Status::Reply);
    EXPECT_EQ(a.takeReply().text, "220 hi");
    // Taking the first reply emptied the queue, so the status falls back to NeedMore, but the open
    // 211 reply is kept and goes on growing.
    EXPECT_EQ(a.feed("211 end"), ReplyAssembler::Status::NeedMore);
    EXPECT_EQ(a.feed("\n"), ReplyAssembler::Status::Reply);
    EXPECT_EQ(a.takeReply().text, "211-x\r\n211 end");
}

TEST(ReplyAssembler, LineLimitIsExactAndCountsNoLineEnd) {
    // The four characters of "200 " count towards the limit, hence the minus 4.
    std::string atLimit = "200 " + std::string(kMaxReplyLine - 4, 'a');
    expectSame(feedInChunks(atLimit + "\r\n", 0), {{200, atLimit}}, false, "at limit, CR LF");
    expectSame(feedInChunks(atLimit + "\n", 4096), {{200, atLimit}}, false, "at limit, LF");
    expectSame(feedInChunks(atLimit + "a\r\n", 0), {}, true, "one over");
    expectSame(feedInChunks(atLimit + "a\r\n", 1), {}, true, "one over, byte by byte");
    // Inside a multi-line reply the same limit holds for every line.
    expectSame(feedInChunks("211-x\r\n" + atLimit + "a\r\n211 end\r\n", 0), {}, true,
               "one over inside multi-line");
}

TEST(ReplyAssembler, EndlessLineFailsTheMomentTheLimitPasses) {
    ReplyAssembler a;
    std::string chunk(4096, 'z');
    // Only the first chunk starts with a code; without it the line could be refused for its start
    // and not its length. Later chunks are plain filler that continues the same line.
    chunk.replace(0, 4, "200 ");
    std::size_t fed = 0;
    ReplyAssembler::Status status = ReplyAssembler::Status::NeedMore;
    // 16 MiB without a line end: must fail right after the line limit, buffering no further.
    while (fed < 16 * 1024 * 1024 && status != ReplyAssembler::Status::Error) {
        status = a.feed(chunk);
        fed += chunk.size();
        chunk.assign(4096, 'z');
    }
    EXPECT_EQ(status, ReplyAssembler::Status::Error);
    // The count rises by whole chunks of 4096, so it may pass the limit before the error is seen;
    // two chunks are allowed for that.
    EXPECT_LE(fed, kMaxReplyLine + 2 * 4096);

    // Byte by byte: the line limit plus one (room for a CR) is still buffered, then no more.
    ReplyAssembler b;
    // 4 + (kMaxReplyLine - 3) is the limit plus one byte. ASSERT is used because the next check
    // means nothing if this feed has already failed.
    ASSERT_EQ(b.feed("200 " + std::string(kMaxReplyLine - 3, 'y')),
              ReplyAssembler::Status::NeedMore);
    EXPECT_EQ(b.feed("y"), ReplyAssembler::Status::Error);
}

TEST(ReplyAssembler, ReplyLimitIsExact) {
    // A multi-line reply of exactly kMaxReply bytes of text, then the same plus one byte.
    const std::string tail = "\r\n211 end";
    // Every line has to stay within kMaxReplyLine, or the line limit would fail first and the
    // reply limit would not be tested.
    constexpr std::size_t kLines = 17, kLineLen = 60000;
    // The first line takes up the rest: 4 bytes for "211-", 9 for the tail and 17 * 60002 =
    // 1020034 for the middle lines with their CR LF. The arithmetic is unsigned, so kMaxReply must
    // be at least 1020047 or it wraps.
    std::size_t firstPad = kMaxReply - 4 - tail.size() - kLines * (kLineLen + 2);
    std::string body;
    for (std::size_t i = 0; i < kLines; ++i) {
        body += "\r\n" + std::string(kLineLen, 'm');
    }
    std::string text = "211-" + std::string(firstPad, 'm') + body + tail;
    ASSERT_EQ(text.size(), kMaxReply);
    // The CR LF added here ends the last line and is not counted, while the line ends between the
    // lines are part of the text and do count.
    expectSame(feedInChunks(text + "\r\n", 65536), {{211, text}}, false, "exactly the limit");
    std::string over = "211-" + std::string(firstPad + 1, 'm') + body + tail;
    expectSame(feedInChunks(over + "\r\n", 65536), {}, true, "one byte over");
}

TEST(ReplyAssembler, EndlessMultiLineReplyFails) {
    ReplyAssembler a;
    a.feed("150-start\r\n");
    std::string line(1000, 'q');
    line += "\r\n";
    std::size_t fed = 0;
    // The second condition ends the loop even if the assembler never fails, so a broken limit
    // gives a failed check and not a hang.
    while (!a.failed() && fed < 8 * kMaxReply) {
        a.feed(line);
        fed += line.size();
    }
    EXPECT_TRUE(a.failed());
    // Failure has to come no later than the line that crosses the limit, so at most one line of
    // 1002 bytes may go beyond it.
    EXPECT_LE(fed, kMaxReply + line.size());
    // The unfinished reply is not handed out in part.
    EXPECT_FALSE(a.hasReply());
}

// ---- reply text parsers --------------------------------------------------------------------

struct PortRow {
    const char* name;
    std::string text;
    // Empty when the text must be refused; port 0 is refused too, so it never appears as a value.
    std::optional<uint16_t> port;
};

TEST(ParsePasvPort, Table) {
    // The port is the fifth number times 256 plus the sixth: 4,1 gives 4 * 256 + 1 = 1025. Exactly
    // six numbers must form the run, so five or seven are refused. The four address numbers do not
    // affect the result but must still be at most 255. A lone number earlier in the text, as in
    // "Mode 2 on:", is passed over.
    const std::vector<PortRow> rows = {
        {"standard", "227 Entering Passive Mode (127,0,0,1,4,1).", 1025},
        {"highest port", "227 Entering Passive Mode (10,0,0,1,255,255)", 65535},
        {"address ignored", "227 Entering Passive Mode (8,8,8,8,0,21)", 21},
        {"blanks after commas", "227 Entering Passive Mode ( 127, 0, 0, 1, 4, 1 )", 1025},
        {"no parentheses", "227 Entering Passive Mode 127,0,0,1,4,1", 1025},
        {"equals sign", "227 =127,0,0,1,4,1", 1025},
        {"digits before the numbers", "227 Mode 2 on: 127,0,0,1,4,1", 1025},
        {"number over 255", "227 Entering Passive Mode (127,0,0,1,256,1)", std::nullopt},
        {"long number", "227 Entering Passive Mode (127,0,0,1,4,1000)", std::nullopt},
        {"address number over 255", "227 (300,0,0,1,4,1)", std::nullopt},
        {"five numbers", "227 Entering Passive Mode (127,0,0,1,4)", std::nullopt},
        {"seven numbers", "227 (1,2,3,4,5,6,7)", std::nullopt},
        {"port zero", "227 Entering Passive Mode (127,0,0,1,0,0)", std::nullopt},
        {"negative", "227 (127,0,0,1,-4,1)", std::nullopt},
        {"no numbers", "227 Entering Passive Mode", std::nullopt},
        {"code only", "227", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(tw::ftp::parsePasvPort(row.text), row.port) << row.name;
    }
}

TEST(ParseEpsvPort, Table) {
    // The form is an opening parenthesis, one delimiter three times, the port, the same delimiter
    // and a closing parenthesis. The delimiter may vary but may not be a digit or a blank:
    // "(111222)" would leave no way to tell it from the port. An earlier parenthesis that does not
    // fit, such as "(see below)", does not end the search.
    const std::vector<PortRow> rows = {
        {"standard", "229 Entering Extended Passive Mode (|||6446|)", 6446},
        {"other delimiter", "229 Entering Extended Passive Mode (!!!1025!)", 1025},
        {"highest port", "229 (|||65535|)", 65535},
        {"later parenthesis", "229 Entering (see below) mode (|||2000|)", 2000},
        {"port over 65535", "229 (|||65536|)", std::nullopt},
        {"six digits", "229 (|||100000|)", std::nullopt},
        {"port zero", "229 (|||0|)", std::nullopt},
        {"address given", "229 (|1|127.0.0.1|6446|)", std::nullopt},
        {"mixed delimiters", "229 (|||6446!)", std::nullopt},
        {"digit delimiter", "229 (111222)", std::nullopt},
        {"blank delimiter", "229 (   22 )", std::nullopt},
        {"no closing parenthesis", "229 (|||6446|", std::nullopt},
        {"no port", "229 (|||)", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(tw::ftp::parseEpsvPort(row.text), row.port) << row.name;
    }
}

TEST(ParsePwdReply, Table) {
    struct Row {
        const char* name;
        std::string text;
        std::optional<std::string> dir;
    };
    // Inside the quotes a doubled quote stands for one: in "/x""" the first two of the closing
    // three give a quote and the third ends the name, leaving /x". Blanks, tabs and backslashes
    // are kept as they are, but NUL, CR and LF make the reply unusable. Without quotes, a path is
    // accepted only directly after the code and ends at the first blank, so "257 Current directory
    // is /x" gives nothing.
    const std::vector<Row> rows = {
        {"standard", "257 \"/home/user\" is the current directory.", "/home/user"},
        {"root", "257 \"/\"", "/"},
        {"doubled quotes", "257 \"/a \"\"quoted\"\" dir\" is current", "/a \"quoted\" dir"},
        {"doubled quote at the end", "257 \"/x\"\"\" created", "/x\""},
        {"blanks kept", "257 \" /x \" is current", " /x "},
        {"windows path", "257 \"C:\\dir\" is current", "C:\\dir"},
        {"tab and control byte kept", "257 \"/a\tb\x01\"", "/a\tb\x01"},
        {"multi-line", "257-\"/d\" is current\r\n257 end", "/d"},
        {"no quotes, absolute path", "257 /home/user is current", "/home/user"},
        {"no quotes, path alone", "257 /srv", "/srv"},
        {"no quotes, not a path", "257 Current directory is /x", std::nullopt},
        {"unterminated", "257 \"/x is current", std::nullopt},
        {"empty name", "257 \"\" is current", std::nullopt},
        {"NUL inside", "257 \"/a\0b\""s, std::nullopt},
        {"CR inside", "257 \"/a\rb\"", std::nullopt},
        {"LF inside", "257 \"/a\nb\"", std::nullopt},
        {"quote spans lines", "257-\"/a\r\n257 b\"", std::nullopt},
        {"code only", "257", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(tw::ftp::parsePwdReply(row.text), row.dir) << row.name;
    }
}

TEST(FeatOffersMlst, Table) {
    // A feature counts when it is the first word of an indented line, in either case. MLSD does
    // not imply MLST here, and a word on the opening line or one that merely begins with MLST does
    // not match.
    const std::vector<std::tuple<const char*, std::string, bool>> rows = {
        {"standard", "211-Features:\r\n MDTM\r\n MLST type*;size*;modify*;\r\n SIZE\r\n211 End",
         true},
        {"alone", "211-Features:\r\n MLST\r\n211 End", true},
        {"lower case, LF only", "211-Features:\n mlst size*;\n211 End", true},
        {"deeper indent", "211-Features:\r\n   MLST\r\n211 End", true},
        {"MLSD only", "211-Features:\r\n MLSD\r\n211 End", false},
        {"longer name", "211-Features:\r\n MLSTX\r\n211 End", false},
        {"not indented", "211-MLST\r\n211 End", false},
        {"in the text", "211-Features: MLST\r\n SIZE\r\n211 End", false},
        {"refused", "500 FEAT not understood", false},
        {"empty", "", false},
    };
    for (const auto& [name, text, want] : rows) {
        EXPECT_EQ(tw::ftp::featOffersMlst(text), want) << name;
    }
}

TEST(FeatOffers, AnyFeatureByItsFirstWord) {
    const std::string feat = "211-Features:\r\n MDTM\r\n mlst type*;\r\n SIZE\r\n211 End";
    EXPECT_TRUE(tw::ftp::featOffers(feat, "MDTM"));
    EXPECT_TRUE(tw::ftp::featOffers(feat, "size"));
    // The whole word must match: MDT is a prefix of MDTM and is not offered.
    EXPECT_FALSE(tw::ftp::featOffers(feat, "MDT"));
    EXPECT_FALSE(tw::ftp::featOffers(feat, "REST"));
    EXPECT_FALSE(tw::ftp::featOffers("211-MDTM\r\n211 End", "MDTM"));
}

TEST(MdtmReply, Table) {
    // The time comes back as text, with its fraction if there is one. It needs 14 digits, and a
    // dot must be followed by at least one more; trailing blanks are dropped.
    const std::vector<std::tuple<const char*, std::string, std::optional<std::string>>> rows = {
        {"seconds", "213 20240501123012", "20240501123012"},
        {"fraction", "213 20240501123012.250", "20240501123012.250"},
        {"trailing blank", "213 20240501123012 ", "20240501123012"},
        {"too short", "213 202405011230", std::nullopt},
        {"not digits", "213 2024050112301x", std::nullopt},
        {"empty fraction", "213 20240501123012.", std::nullopt},
        {"text", "213 yesterday", std::nullopt},
        {"refused", "550 not a plain file", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& [name, text, want] : rows) {
        EXPECT_EQ(tw::ftp::parseMdtmReply(text), want) << name;
    }
}

TEST(SizeReplies, SizeAndMlstTables) {
    using tw::ftp::parseMlstSize;
    using tw::ftp::parseSizeReply;
    // Zero is a real size and differs from nullopt. A number one past UINT64_MAX is refused and
    // not wrapped round to 0. Trailing blanks are tolerated, but units, signs and words are not.
    const std::vector<std::tuple<const char*, std::string, std::optional<uint64_t>>> sizes = {
        {"plain", "213 17870", 17870},
        {"zero", "213 0", 0},
        {"trailing blank", "213 5 ", 5},
        {"largest", "213 18446744073709551615", UINT64_MAX},
        {"one past 64 bits", "213 18446744073709551616", std::nullopt},
        {"a unit", "213 12k", std::nullopt},
        {"a sign", "213 -1", std::nullopt},
        {"no number", "213 ", std::nullopt},
        {"another code", "211 5", std::nullopt},
        {"text after", "213 5 bytes", std::nullopt},
    };
    for (const auto& [name, text, want] : sizes)
        EXPECT_EQ(parseSizeReply(text), want) << name;

    // Facts end at the blank before the name, so semicolons or "size=5" in the name are not read
    // as facts. Fact names and the type value match in either case. A size without a type is
    // accepted, while a directory's size is refused.
    const std::vector<std::tuple<const char*, std::string, std::optional<uint64_t>>> mlst = {
        {"standard", "250-Listing /a\r\n type=file;size=1072;modify=20200101; /a\r\n250 End", 1072},
        {"any case, LF only", "250-x\n Size=9;TYPE=File; /a b; c\n250 End", 9},
        {"no type fact", "250-x\r\n size=3; /a\r\n250 End", 3},
        {"a folder", "250-x\r\n type=dir;size=4096; /d\r\n250 End", std::nullopt},
        {"no size fact", "250-x\r\n type=file;modify=20200101; /a\r\n250 End", std::nullopt},
        {"size in the name only", "250-x\r\n type=file; /size=5\r\n250 End", std::nullopt},
        {"unreadable size", "250-x\r\n size=5x; /a\r\n250 End", std::nullopt},
        {"no entry line", "250 End", std::nullopt},
    };
    for (const auto& [name, text, want] : mlst)
        EXPECT_EQ(parseMlstSize(text), want) << name;

    const std::string feat = "211-Features:\r\n MDTM\r\n size\r\n SIZED\r\n211 End";
    EXPECT_TRUE(tw::ftp::featOffers(feat, "SIZE"));
    // SIZED is a longer word, and the SIZE on the closing line is not a feature line, so neither
    // counts.
    EXPECT_FALSE(tw::ftp::featOffers("211-Features:\r\n SIZED\r\n211 SIZE", "SIZE"));
}

// No time is measured, so a slow scan would show up as a test that hardly ends. Each input repeats
// something that looks like a beginning or a separator, which tempts a scanner to start over at
// every byte.
TEST(ReplyParsers, HostileInputsAreLinear) {
    // A quadratic scan over 1 MiB would run for minutes; a linear one takes milliseconds.
    std::string commas;
    while (commas.size() < kMaxReply) {
        // The numbers run on without a break, so six in a row can be found from almost every
        // position, but the run as a whole is far too long to be an address and port.
        commas += "1,2,3,4,5,";
    }
    EXPECT_EQ(tw::ftp::parsePasvPort("227 " + commas), std::nullopt);
    EXPECT_EQ(tw::ftp::parsePasvPort("227 (" + commas), std::nullopt);
    EXPECT_EQ(tw::ftp::parseEpsvPort("229 " + std::string(kMaxReply, '(')), std::nullopt);
    EXPECT_EQ(tw::ftp::parseEpsvPort("229 " + std::string(kMaxReply, '|')), std::nullopt);
    EXPECT_FALSE(tw::ftp::featOffersMlst(std::string(kMaxReply, ' ')));
    EXPECT_EQ(tw::ftp::parseMlstSize("250-x\r\n " + std::string(kMaxReply, ';')), std::nullopt);
    // The closing quote is missing, so the name runs to the end of the text and must then be
    // refused.
    EXPECT_EQ(tw::ftp::parsePwdReply("257 \"" + std::string(kMaxReply, 'a')), std::nullopt);
}

} // namespace
