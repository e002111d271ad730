/*
 * Checks the two parsers that turn one line of a directory listing into a FindData or into
 * nothing, parseListLine() for LIST formats and parseMlsdLine() for MLSD. Most cases are table
 * rows that pair a line with the complete entry wanted, built by small helpers, or with
 * std::nullopt for a line that must be refused. A LIST date may lack its year, so that parser is
 * also handed the current day, which is fixed here to keep results the same on any day. Further
 * tests parse the LIST rows again out of one joined text, try the choice of year around calendar
 * boundaries, and feed both parsers lines of several megabytes.
 */
#include "ftp/listing_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace std::string_literals;
using tw::ftp::FindData;
using tw::ftp::FtpDateTime;
using tw::ftp::kAttrDirectory;
using tw::ftp::kAttrNormal;
using tw::ftp::kAttrReadOnly;
using tw::ftp::ListingClock;
using tw::ftp::parseListLine;
using tw::ftp::parseMlsdLine;

namespace tw::ftp {
// Readable failures.
void PrintTo(const FindData& f, std::ostream* os) {
    *os << "{attr=" << f.attributes << " size=" << f.size << " " << f.lastWrite.year << "-"
        << f.lastWrite.month << "-" << f.lastWrite.day << " " << f.lastWrite.hour << ":"
        << f.lastWrite.minute << " name=[" << f.name << "]}";
}
} // namespace tw::ftp

namespace {

// Fields not set here, such as link and unique, keep their defaults. The comparison covers the
// whole entry, so a parser that sets one of them without cause fails the row.
FindData entry(uint32_t attributes, uint64_t size, FtpDateTime date, std::string name) {
    FindData f;
    f.attributes = attributes;
    f.size = size;
    f.lastWrite = date;
    f.name = std::move(name);
    return f;
}
// A plain file carries kAttrNormal and nothing else. Read-only files go through entry() instead,
// because kAttrReadOnly takes the place of kAttrNormal there and is not added to it.
FindData file(uint64_t size, FtpDateTime date, std::string name) {
    return entry(kAttrNormal, size, date, std::move(name));
}
// Sets the flag and leaves the attributes alone: a symlink is reported as a normal file, since the
// line does not tell whether its target is a directory.
FindData linked(FindData f) {
    f.link = true;
    return f;
}
// The size comes last and defaults to 0 because DOS, EPLF and MLSD directory rows give none; a
// Unix line does, and its number is kept, as in the row with 4096.
FindData dir(FtpDateTime date, std::string name, uint64_t size = 0) {
    return entry(kAttrDirectory, size, date, std::move(name));
}

// One line and what the parser must make of it. An empty want means that the line is no entry at
// all, which differs from an entry whose date is unknown: that one has a value with a default
// FtpDateTime.
struct Row {
    const char* name;
    std::string line;
    std::optional<FindData> want;
};

// A day in the middle of the year, so that "Jan  5 12:34" and "Jun  1 08:00" both fall in 2024. A
// row with a time and a date after Jun 16 would get 2023.
const ListingClock kNow{2024, 6, 15};
// The part of a Unix line before the size. A row appends size, date and name, so only what it
// tests stands in the table.
const std::string kPrefix = "-rw-r--r--   1 owner    group  ";

// One blank ends the date and the rest is the name: three blanks after "12:34" leave two in "
// spaced name  ". After <DIR> up to ten blanks are padding, so twelve leave "  two". A closing CR
// is dropped. Device numbers give size 0, and a size of 2^64 or more refuses the line instead of
// wrapping. A slash or NUL in a name refuses it too, while ".." passes only as a directory.
// Two-digit years split by century: 20 is 2020, 99 is 1999. EPLF times count seconds from 1970, so
// 951782400 is 2000-02-29 00:00.
const std::vector<Row> kListRows = {
    // Unix
    {"unix with group", "-rw-r--r--   1 owner    group        1234 Jan  5 12:34 file.txt",
     file(1234, {2024, 1, 5, 12, 34}, "file.txt")},
    {"unix without group", "-rw-r--r--   1 owner        1234 Jan  5  2020 file.txt",
     file(1234, {2020, 1, 5, 0, 0}, "file.txt")},
    {"unix numeric owners, directory", "drwxr-xr-x   2 1000     1000         4096 Mar 10 09:05 dir",
     dir({2024, 3, 10, 9, 5}, "dir", 4096)},
    {"unix no link count", "-rw-r--r-- ftp ftp 10 Feb 29 2024 leap",
     file(10, {2024, 2, 29, 0, 0}, "leap")},
    {"unix owner named like a month", "-rw-r--r-- 1 Jan staff 7 Feb  3  2001 f",
     file(7, {2001, 2, 3, 0, 0}, "f")},
    {"unix group with a blank", "-rw-r--r-- 1 owner Domain Users 9 Apr  1  2010 g",
     file(9, {2010, 4, 1, 0, 0}, "g")},
    {"unix device, group with a blank", "crw-rw-rw- 1 root Domain Users 1, 3 Apr  1  2010 d",
     file(0, {2010, 4, 1, 0, 0}, "d")},
    {"unix size alone after perms", "-rw-r--r-- 12 Jan  5 12:34 x", std::nullopt},
    {"unix ACL mark", "-rw-r--r--+  1 u g 3 Apr  1  2010 acl", file(3, {2010, 4, 1, 0, 0}, "acl")},
    {"unix symlink keeps the name", "lrwxrwxrwx   1 root root 11 May  1 10:00 link -> /etc/target",
     linked(file(11, {2024, 5, 1, 10, 0}, "link"))},
    {"unix symlink name with blanks", "lrwxrwxrwx   1 root root 1 May  1 10:00  my link  -> x",
     linked(file(1, {2024, 5, 1, 10, 0}, " my link "))},
    {"unix arrow in a regular file name", "-rw-r--r-- 1 u g 1 May  1 10:00 a -> b",
     file(1, {2024, 5, 1, 10, 0}, "a -> b")},
    {"unix character device", "crw-rw-rw-   1 root root   1,   3 Jun  1 08:00 null",
     file(0, {2024, 6, 1, 8, 0}, "null")},
    {"unix block device, glued numbers", "brw-rw----   1 root disk 8,0 Jun  1 08:00 sda",
     file(0, {2024, 6, 1, 8, 0}, "sda")},
    {"unix read-only", "-r--r--r-- 1 u g 5 Jan  1  2000 ro",
     entry(kAttrReadOnly, 5, {2000, 1, 1, 0, 0}, "ro")},
    {"unix read-only directory", "dr-xr-xr-x 1 u g 5 Jan  1  2000 rodir",
     entry(kAttrDirectory | kAttrReadOnly, 5, {2000, 1, 1, 0, 0}, "rodir")},
    {"unix 5000000000 bytes", kPrefix + "5000000000 Feb  2  2023 big.iso",
     file(5000000000ULL, {2023, 2, 2, 0, 0}, "big.iso")},
    {"unix largest 64-bit size", kPrefix + "18446744073709551615 Feb  2  2023 max",
     file(18446744073709551615ULL, {2023, 2, 2, 0, 0}, "max")},
    {"unix size over 64 bits", kPrefix + "18446744073709551616 Feb  2  2023 x", std::nullopt},
    {"unix absurd size", kPrefix + std::string(200, '9') + " Feb  2  2023 x", std::nullopt},
    {"unix leading and trailing blanks", kPrefix + "1 Jan  5 12:34   spaced name  ",
     file(1, {2024, 1, 5, 12, 34}, "  spaced name  ")},
    {"unix blank name", kPrefix + "1 Jan  5 12:34  ", file(1, {2024, 1, 5, 12, 34}, " ")},
    {"unix CR at the end", kPrefix + "1 Jan  5 12:34 file\r",
     file(1, {2024, 1, 5, 12, 34}, "file")},
    {"unix backslash and dots kept", kPrefix + "1 Jan  5 12:34 ..\\..\\x",
     file(1, {2024, 1, 5, 12, 34}, "..\\..\\x")},
    {"unix three dots directory", "drwxr-xr-x 2 u g 0 Jan  5 12:34 ...",
     dir({2024, 1, 5, 12, 34}, "...")},
    {"unix dot directory", "drwxr-xr-x 2 u g 0 Jan  5 12:34 .", dir({2024, 1, 5, 12, 34}, ".")},
    {"unix dotdot directory", "drwxr-xr-x 2 u g 0 Jan  5 12:34 ..",
     dir({2024, 1, 5, 12, 34}, "..")},
    {"unix file named dotdot", kPrefix + "1 Jan  5 12:34 ..", std::nullopt},
    {"unix slash in name", kPrefix + "1 Jan  5 12:34 ../../etc/passwd", std::nullopt},
    {"unix NUL in name", kPrefix + "1 Jan  5 12:34 a\0b"s, std::nullopt},
    {"unix entry named total", kPrefix + "0 Jan  1  2000 total 5",
     file(0, {2000, 1, 1, 0, 0}, "total 5")},
    {"unix other bytes kept", kPrefix + "1 Jan  5 12:34 t\tab\x01\xe9",
     file(1, {2024, 1, 5, 12, 34}, "t\tab\x01\xe9")},
    {"total line", "total 12", std::nullopt},
    {"unix no name", kPrefix + "1 Jan  5 12:34", std::nullopt},
    {"unix bad month", kPrefix + "1 Foo  5 12:34 x", std::nullopt},
    {"unix day 32", kPrefix + "1 Jan 32 12:34 x", std::nullopt},
    {"unix hour 25", kPrefix + "1 Jan  5 25:00 x", std::nullopt},
    {"unix size not a number", kPrefix + "1k Jan  5 12:34 x", std::nullopt},
    {"unix bad type", "?rw-r--r-- 1 u g 1 Jan  5 12:34 x", std::nullopt},
    {"unix short perms", "-rw-r--r 1 u g 1 Jan  5 12:34 x", std::nullopt},
    // DOS / IIS
    {"dos directory", "01-05-20  12:34PM       <DIR>          dir name",
     dir({2020, 1, 5, 12, 34}, "dir name")},
    {"dos file", "02-28-19  03:12PM                  689 iisstart.htm",
     file(689, {2019, 2, 28, 15, 12}, "iisstart.htm")},
    {"dos four-digit year, midnight", "02-28-2019  12:05AM           5000000000 big.bin",
     file(5000000000ULL, {2019, 2, 28, 0, 5}, "big.bin")},
    {"dos 1999", "12-31-99  11:59PM <DIR> old", dir({1999, 12, 31, 23, 59}, "old")},
    {"dos 24-hour time", "06-15-2024  17:45  100 f", file(100, {2024, 6, 15, 17, 45}, "f")},
    {"dos directory with leading blanks", "01-05-20  12:34PM       <DIR>            two",
     dir({2020, 1, 5, 12, 34}, "  two")},
    {"dos file with leading blank", "01-05-20  12:34PM  689  x ",
     file(689, {2020, 1, 5, 12, 34}, " x ")},
    {"dos CR at the end", "01-05-20  12:34PM  1 f\r", file(1, {2020, 1, 5, 12, 34}, "f")},
    {"dos bad month", "13-05-20  12:34PM  1 f", std::nullopt},
    {"dos 13 PM", "01-05-20  13:34PM  1 f", std::nullopt},
    {"dos no name", "01-05-20  12:34PM       <DIR>", std::nullopt},
    {"dos size not a number", "01-05-20  12:34PM  abc f", std::nullopt},
    {"dos slash in name", "01-05-20  12:34PM  1 a/b", std::nullopt},
    // EPLF
    {"eplf file", "+i8388621.48594,m825718503,r,s280,\tdjb.html",
     file(280, {1996, 3, 1, 22, 15}, "djb.html")},
    {"eplf directory", "+i8388621.50690,m824255907,/,\t514", dir({1996, 2, 13, 23, 58}, "514")},
    {"eplf leap day, big size", "+m951782400,r,s5000000000,\tbig",
     file(5000000000ULL, {2000, 2, 29, 0, 0}, "big")},
    {"eplf epoch", "+m0,r,\tepoch", file(0, {1970, 1, 1, 0, 0}, "epoch")},
    {"eplf no facts, blanks kept", "+\t a ", file(0, {}, " a ")},
    {"eplf no tab", "+i1,r,s2 name", std::nullopt},
    {"eplf bad size", "+s12x,\tx", std::nullopt},
    {"eplf absurd time", "+m99999999999999999999,\tx", std::nullopt},
    {"eplf empty name", "+r,s1,\t", std::nullopt},
    // garbage
    {"empty line", "", std::nullopt},
    {"CR alone", "\r", std::nullopt},
    {"words", "hello world this is not a listing", std::nullopt},
    {"blanks", "          ", std::nullopt},
};

// Each line is parsed alone, with nothing behind it. EXPECT lets the loop go on after a failure,
// so one run names all the rows that are wrong.
TEST(ParseListLine, Table) {
    for (const auto& row : kListRows) {
        // Both sides are optionals: an empty one equals only another empty one, so an entry made
        // from a line that should be refused fails, and so does the reverse.
        EXPECT_EQ(parseListLine(row.line, kNow), row.want) << row.name;
    }
}

// The same lines, but cut out of a larger text, so that the view handed to the parser is followed
// directly by the next line. A parser that read beyond the end of its view would pick up foreign
// text here and could still pass the table above.
TEST(ParseListLine, AllRowsAsOneListing) {
    std::string listing;
    std::vector<FindData> want;
    for (const auto& row : kListRows) {
        if (row.line.find('\r') != std::string::npos) {
            continue; // a CR would end the line early in this joined text
        }
        listing += row.line + "\r\n";
        // Refused lines add nothing to the expected list, so the entries after them must still
        // come out in order and unharmed.
        if (row.want) {
            want.push_back(*row.want);
        }
    }
    std::vector<FindData> got;
    std::size_t start = 0;
    // Each line was appended with CR LF, so a '\n' is always found and lf is never npos. The piece
    // passed on ends before the LF but still holds the CR, which the parser has to take off
    // itself.
    while (start < listing.size()) {
        std::size_t lf = listing.find('\n', start);
        if (auto fd = parseListLine(std::string_view(listing).substr(start, lf - start), kNow)) {
            got.push_back(*fd);
        }
        // Steps over the LF. After the last line start equals the size of the text, and the loop
        // ends.
        start = lf + 1;
    }
    EXPECT_EQ(got, want);
}

// A date with a time but no year belongs to the latest year that does not put it after tomorrow.
// On 2024-06-15, "Jun 16" is still 2024, while "Jun 17" would lie two days ahead and so becomes
// 2023.
TEST(ParseListLine, YearOfRecentDatesIsNoLaterThanTomorrow) {
    struct YearRow {
        const char* name;
        ListingClock now;
        const char* date;
        int year;
    };
    // The boundary rows need a real calendar for "tomorrow". On 2026-12-31 it is Jan 1 of 2027,
    // but Jan 2 falls back to 2026. On Feb 28 it is Feb 29 in 2024 and Mar 1 in 2023, so "Mar  1"
    // gives 2023 from both days: as last year's date in the first case, as tomorrow's in the
    // second.
    const std::vector<YearRow> rows = {
        {"mid-year, today", {2024, 6, 15}, "Jun 15 10:00", 2024},
        {"mid-year, tomorrow", {2024, 6, 15}, "Jun 16 10:00", 2024},
        {"mid-year, the day after tomorrow", {2024, 6, 15}, "Jun 17 10:00", 2023},
        {"mid-year, later month", {2024, 6, 15}, "Jul  1 10:00", 2023},
        {"new year's eve, tomorrow is next year", {2026, 12, 31}, "Jan  1 00:05", 2027},
        {"new year's eve, today", {2026, 12, 31}, "Dec 31 23:59", 2026},
        {"new year's eve, Jan 2", {2026, 12, 31}, "Jan  2 00:05", 2026},
        {"new year's day, yesterday", {2027, 1, 1}, "Dec 31 23:59", 2026},
        {"new year's day, tomorrow", {2027, 1, 1}, "Jan  2 08:00", 2027},
        {"new year's day, Jan 3", {2027, 1, 1}, "Jan  3 08:00", 2026},
        {"month end, tomorrow", {2024, 4, 30}, "May  1 08:00", 2024},
        {"leap year, tomorrow Feb 29", {2024, 2, 28}, "Feb 29 08:00", 2024},
        {"leap year, Mar 1 not tomorrow", {2024, 2, 28}, "Mar  1 08:00", 2023},
        {"common year, tomorrow Mar 1", {2023, 2, 28}, "Mar  1 08:00", 2023},
    };
    for (const auto& row : rows) {
        // Size and name are the same in each row, because only the year is under test.
        auto fd = parseListLine(kPrefix + "1 " + row.date + " f", row.now);
        // ASSERT, because the next line dereferences the result.
        ASSERT_TRUE(fd) << row.name;
        EXPECT_EQ(fd->lastWrite.year, row.year) << row.name;
    }
}

// Facts each end with a semicolon, then one blank, and the rest is the name, so "a=b;c" after the
// blank is a name and a second blank belongs to it. Fact names and types ignore case. cdir and
// pdir lines are dropped. An unusable size refuses the line, but an unusable modify only leaves
// the date unknown. Seconds and fractions are cut: 20200105123456.789 gives 12:34. Without a perm
// fact an entry counts as writable; perm=r makes a file read-only, perm=a does not.
const std::vector<Row> kMlsdRows = {
    {"file", "type=file;size=1234;modify=20200105123456;perm=adfrw; file.txt",
     file(1234, {2020, 1, 5, 12, 34}, "file.txt")},
    {"directory, upper-case facts, fraction",
     "Type=DIR;Modify=20200105123456.789;Perm=flcdmpe; sub", dir({2020, 1, 5, 12, 34}, "sub")},
    {"current directory", "type=cdir;modify=20200105123456; /home", std::nullopt},
    {"parent directory", "type=pdir;modify=20200105123456; ..", std::nullopt},
    {"upper-case pdir", "TYPE=PDIR; ..", std::nullopt},
    {"symlink type is a file", "type=OS.unix=slink:/etc;size=4; link",
     linked(file(4, {}, "link"))},
    {"read-only file", "type=file;size=1;perm=r; ro", entry(kAttrReadOnly, 1, {}, "ro")},
    {"read-only directory", "type=dir;perm=el; rodir",
     entry(kAttrDirectory | kAttrReadOnly, 0, {}, "rodir")},
    {"append only is writable", "type=file;perm=a; log", file(0, {}, "log")},
    {"no perm fact", "type=file;size=3; f", file(3, {}, "f")},
    {"5000000000 bytes", "type=file;size=5000000000; big", file(5000000000ULL, {}, "big")},
    {"size over 64 bits", "type=file;size=18446744073709551616; x", std::nullopt},
    {"size not a number", "type=file;size=12k; x", std::nullopt},
    {"name blanks kept", "type=file;size=1;  two  ", file(1, {}, " two  ")},
    {"name with semicolons and equals", "type=file; a=b;c", file(0, {}, "a=b;c")},
    {"no facts", " bare", file(0, {}, "bare")},
    {"CR at the end", "type=file;size=1; f\r", file(1, {}, "f")},
    {"bad modify leaves the date unknown", "type=file;modify=2020; f", file(0, {}, "f")},
    {"modify with month 13", "type=file;modify=20201305123456; f", file(0, {}, "f")},
    {"unknown facts ignored, unique kept", "unique=801U1;lang=en;x; f",
     [] { auto f = file(0, {}, "f"); f.unique = "801U1"; return f; }()},
    {"slash in name", "type=file; a/b", std::nullopt},
    {"file named dotdot", "type=file; ..", std::nullopt},
    {"no blank", "type=file;size=1;", std::nullopt},
    // The two halves of "type=file;size=3; crlf\r\nDELE x" split at CR LF: no phantom "x".
    {"a name's head before CR LF", "type=file;size=3; crlf", file(3, {}, "crlf")},
    {"a name's tail after CR LF", "DELE x", std::nullopt},
    {"facts not ended by a semicolon", "type=file;size=3 x", std::nullopt},
    {"a LIST line is no MLSD entry", "-rw-r--r-- 1 u g 5 Jan  1  2020 a", std::nullopt},
    {"empty name", "type=file; ", std::nullopt},
    {"empty line", "", std::nullopt},
};

// No clock is passed, as a modify fact carries its full year.
TEST(ParseMlsdLine, Table) {
    for (const auto& row : kMlsdRows) {
        EXPECT_EQ(parseMlsdLine(row.line), row.want) << row.name;
    }
}

TEST(ListingParsers, HostileLinesAreLinear) {
    // Quadratic behaviour over these would take minutes; linear parsing takes milliseconds.
    const std::size_t n = 4 * 1024 * 1024;
    // Each line is 4194304 bytes or slightly more and repeats something a parser may scan for:
    // blanks, digits, a size with a month, commas, semicolons, equals signs. Looking ahead to the
    // end of the line from each of those places would make the work grow with the square of the
    // length.
    std::vector<std::string> lines = {
        std::string(n, ' '),
        "-rw-r--r-- " + std::string(n, '1'),
        "-rw-r--r-- " +
            [&] {
                // Each "1 Jan " looks like a size and the start of a date, so a search for the
                // date meets about 699051 candidates in this line, and none of them is followed by
                // a day.
                std::string s;
                while (s.size() < n) {
                    s += "1 Jan ";
                }
                return s;
            }(),
        "01-05-20  12:34PM  " + std::string(n, '9'),
        "01-05-20  12:34PM       <DIR>" + std::string(n, ' '),
        "+" + std::string(n, ','),
        std::string(n, ';') + " x",
        std::string(n, '='),
    };
    for (const auto& line : lines) {
        // The clock plays no part in the outcome, as none of these lines holds a date without a
        // year that could be completed.
        auto fd = parseListLine(line, kNow);
        // Only the padded <DIR> line is an entry: a directory named by blanks.
        EXPECT_EQ(fd.has_value(), line.find("<DIR>") != std::string::npos);
        // The result is left unchecked: this call is here for its running time, on the same lines.
        parseMlsdLine(line);
    }
}

} // namespace
