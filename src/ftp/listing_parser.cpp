#include "ftp/listing_parser.h"

#include <cstdint>

namespace tw::ftp {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool allDigits(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (!isDigit(c)) {
            return false;
        }
    }
    return true;
}

// A decimal number that fits 64 bits; nullopt on anything else, overflow included.
std::optional<uint64_t> toUint64(std::string_view s) {
    if (!allDigits(s)) {
        return std::nullopt;
    }
    uint64_t v = 0;
    for (char c : s) {
        unsigned d = static_cast<unsigned>(c - '0');
        if (v > (UINT64_MAX - d) / 10) {
            return std::nullopt;
        }
        v = v * 10 + d;
    }
    return v;
}

// Small fixed-width numbers (dates, times); digits only, at most 4 of them.
int toSmall(std::string_view s) {
    if (s.empty() || s.size() > 4 || !allDigits(s)) {
        return -1;
    }
    int v = 0;
    for (char c : s) {
        v = v * 10 + (c - '0');
    }
    return v;
}

bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12) {
        return 31;
    }
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

int monthNumber(std::string_view s) {
    static constexpr std::string_view kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i) {
        if (equalsNoCase(s, kMonths[i])) {
            return i + 1;
        }
    }
    return 0;
}

std::string_view dropCr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// The checks every parser applies last; see the header.
std::optional<FindData> finish(FindData fd) {
    if (fd.name.empty() || fd.name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        return std::nullopt;
    }
    if ((fd.name == "." || fd.name == "..") && !(fd.attributes & kAttrDirectory)) {
        return std::nullopt;
    }
    if (fd.attributes == 0) {
        fd.attributes = kAttrNormal;
    }
    return fd;
}

struct Token {
    std::size_t begin = 0, end = 0;
};

// ---- Unix ---------------------------------------------------------------------------------

bool isPermChar(char c) {
    switch (c) {
    case 'r':
    case 'w':
    case 'x':
    case 's':
    case 'S':
    case 't':
    case 'T':
    case 'l':
    case 'L':
    case '-':
        return true;
    default:
        return false;
    }
}

bool isUnixPerms(std::string_view t) {
    if (t.size() != 10 && !(t.size() == 11 && (t[10] == '+' || t[10] == '.' || t[10] == '@'))) {
        return false;
    }
    switch (t[0]) {
    case '-':
    case 'd':
    case 'l':
    case 'c':
    case 'b':
    case 'p':
    case 's':
    case 'D':
        break;
    default:
        return false;
    }
    for (int i = 1; i < 10; ++i) {
        if (!isPermChar(t[i])) {
            return false;
        }
    }
    return true;
}

// "HH:MM" sets hour and minute; "YYYY" sets year. False for anything else.
bool parseTimeOrYear(std::string_view t, int& year, int& hour, int& minute) {
    std::size_t colon = t.find(':');
    if (colon == std::string_view::npos) {
        year = t.size() == 4 ? toSmall(t) : -1;
        hour = minute = 0;
        return year >= 1000;
    }
    year = 0;
    hour = colon <= 2 ? toSmall(t.substr(0, colon)) : -1;
    minute = t.size() - colon == 3 ? toSmall(t.substr(colon + 1)) : -1;
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
}

// The latest year that puts month/day no later than the day after `now`.
int yearForRecentDate(int month, int day, const ListingClock& now) {
    int ty = now.year, tm = now.month, td = now.day + 1;
    if (td > daysInMonth(ty, tm)) {
        td = 1;
        if (++tm > 12) {
            tm = 1;
            ++ty;
        }
    }
    return (month > tm || (month == tm && day > td)) ? ty - 1 : ty;
}

std::optional<FindData> parseUnix(std::string_view line, const ListingClock& now) {
    // The fields before the name are at most: perms links owner group (two words) major,
    // minor Mon DD time.
    constexpr int kMaxTokens = 10;
    Token tok[kMaxTokens];
    int count = 0;
    std::size_t pos = 0;
    while (count < kMaxTokens) {
        while (pos < line.size() && line[pos] == ' ') {
            ++pos;
        }
        if (pos == line.size()) {
            break;
        }
        tok[count].begin = pos;
        while (pos < line.size() && line[pos] != ' ') {
            ++pos;
        }
        tok[count++].end = pos;
    }
    auto text = [&](int i) { return line.substr(tok[i].begin, tok[i].end - tok[i].begin); };
    if (count < 5 || !isUnixPerms(text(0))) {
        return std::nullopt;
    }
    const char type = line[0];
    const bool device = type == 'c' || type == 'b';
    for (int k = 2; k + 2 < count; ++k) {
        int month = monthNumber(text(k));
        int day = toSmall(text(k + 1));
        int year = 0, hour = 0, minute = 0;
        if (month == 0 || text(k + 1).size() > 2 || day < 1 || day > 31 ||
            !parseTimeOrYear(text(k + 2), year, hour, minute)) {
            continue;
        }
        // The size, or for devices "major, minor" / "major,minor", right before the month.
        FindData fd;
        int first = -1; // index of the size (or major) token
        std::string_view prev = text(k - 1);
        if (device) {
            std::size_t comma = prev.find(',');
            if (comma != std::string_view::npos) {
                if (allDigits(prev.substr(0, comma)) && allDigits(prev.substr(comma + 1))) {
                    first = k - 1;
                }
            } else if (allDigits(prev) && k >= 3) {
                std::string_view major = text(k - 2);
                if (major.size() >= 2 && major.back() == ',' &&
                    allDigits(major.substr(0, major.size() - 1))) {
                    first = k - 2;
                } else {
                    first = k - 1; // a plain size
                }
            }
        } else if (auto size = toUint64(prev)) {
            fd.size = *size;
            first = k - 1;
        } else if (allDigits(prev)) {
            return std::nullopt; // a size beyond 64 bits
        }
        // perms [links] owner [group] before the size: one to four fields (a Windows group
        // such as "Domain Users" holds a blank).
        if (first < 2 || first > 5) {
            continue;
        }
        std::size_t nameStart = tok[k + 2].end;
        if (nameStart + 1 >= line.size() || line[nameStart] != ' ') {
            return std::nullopt;
        }
        std::string_view name = line.substr(nameStart + 1);
        if (type == 'l') {
            fd.link = true;
            std::size_t arrow = name.find(" -> ");
            if (arrow != std::string_view::npos) {
                name = name.substr(0, arrow);
            }
        }
        fd.name.assign(name);
        if (type == 'd') {
            fd.attributes |= kAttrDirectory;
        }
        if (line[2] != 'w') {
            fd.attributes |= kAttrReadOnly;
        }
        fd.lastWrite.month = month;
        fd.lastWrite.day = day;
        fd.lastWrite.hour = hour;
        fd.lastWrite.minute = minute;
        fd.lastWrite.year = year != 0 ? year : yearForRecentDate(month, day, now);
        return finish(std::move(fd));
    }
    return std::nullopt;
}

// ---- DOS / IIS ----------------------------------------------------------------------------

std::optional<FindData> parseDos(std::string_view line) {
    std::size_t pos = 0;
    auto skipBlanks = [&] {
        std::size_t start = pos;
        while (pos < line.size() && line[pos] == ' ') {
            ++pos;
        }
        return pos - start;
    };
    auto word = [&] {
        std::size_t start = pos;
        while (pos < line.size() && line[pos] != ' ') {
            ++pos;
        }
        return line.substr(start, pos - start);
    };
    // MM-DD-YY or MM-DD-YYYY
    std::string_view date = word();
    if ((date.size() != 8 && date.size() != 10) || (date[2] != '-' && date[2] != '/') ||
        date[5] != date[2]) {
        return std::nullopt;
    }
    int month = toSmall(date.substr(0, 2));
    int day = toSmall(date.substr(3, 2));
    int year = toSmall(date.substr(6));
    if (month < 1 || month > 12 || day < 1 || day > 31 || year < 0) {
        return std::nullopt;
    }
    if (date.size() == 8) {
        year += year < 70 ? 2000 : 1900;
    }
    if (skipBlanks() == 0) {
        return std::nullopt;
    }
    // HH:MM with an optional AM/PM glued on
    std::string_view time = word();
    bool pm = false, twelveHour = false;
    if (time.size() >= 2) {
        char a = lower(time[time.size() - 2]);
        if ((a == 'a' || a == 'p') && lower(time.back()) == 'm') {
            twelveHour = true;
            pm = a == 'p';
            time.remove_suffix(2);
        }
    }
    std::size_t colon = time.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || time.size() - colon != 3) {
        return std::nullopt;
    }
    int hour = toSmall(time.substr(0, colon));
    int minute = toSmall(time.substr(colon + 1));
    if (hour < 0 || minute < 0 || minute > 59 || (twelveHour ? hour < 1 || hour > 12 : hour > 23)) {
        return std::nullopt;
    }
    if (twelveHour) {
        hour = hour % 12 + (pm ? 12 : 0);
    }
    if (skipBlanks() == 0) {
        return std::nullopt;
    }
    FindData fd;
    std::string_view sizeField = word();
    if (equalsNoCase(sizeField, "<DIR>")) {
        fd.attributes = kAttrDirectory;
        // IIS pads "<DIR>" to the column where names start, ten blanks after it; elsewhere
        // the blanks before the name cannot be told from the name's own.
        std::size_t blanks = 0;
        while (pos + blanks < line.size() && line[pos + blanks] == ' ') {
            ++blanks;
        }
        if (blanks == 0) {
            return std::nullopt;
        }
        pos += blanks >= 10 ? 10 : blanks;
    } else {
        auto size = toUint64(sizeField);
        if (!size || pos >= line.size() || line[pos] != ' ') {
            return std::nullopt;
        }
        fd.size = *size;
        ++pos;
    }
    fd.name.assign(line.substr(pos));
    fd.lastWrite = {year, month, day, hour, minute};
    return finish(std::move(fd));
}

// ---- EPLF ---------------------------------------------------------------------------------

std::optional<FindData> parseEplf(std::string_view line) {
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view facts = line.substr(1, tab - 1);
    FindData fd;
    fd.name.assign(line.substr(tab + 1));
    while (!facts.empty()) {
        std::size_t comma = facts.find(',');
        std::string_view fact = facts.substr(0, comma);
        facts = comma == std::string_view::npos ? std::string_view() : facts.substr(comma + 1);
        if (fact.empty()) {
            continue;
        }
        std::string_view value = fact.substr(1);
        switch (fact[0]) {
        case '/':
            fd.attributes |= kAttrDirectory;
            break;
        case 's': {
            auto size = toUint64(value);
            if (!size) {
                return std::nullopt;
            }
            fd.size = *size;
            break;
        }
        case 'm': {
            auto t = toUint64(value);
            constexpr uint64_t kLastSecondOf9999 = 253402300799ULL;
            if (!t || *t > kLastSecondOf9999) {
                return std::nullopt;
            }
            int y, m, d;
            civilFromDays(static_cast<int64_t>(*t / 86400), y, m, d);
            uint64_t secondOfDay = *t % 86400;
            fd.lastWrite = {y, m, d, static_cast<int>(secondOfDay / 3600),
                            static_cast<int>(secondOfDay % 3600 / 60)};
            break;
        }
        default:
            break; // r, i, up and facts of later servers: nothing to keep
        }
    }
    return finish(std::move(fd));
}

} // namespace

std::optional<FindData> parseListLine(std::string_view line, const ListingClock& now) {
    line = dropCr(line);
    if (line.empty()) {
        return std::nullopt;
    }
    if (line[0] == '+') {
        return parseEplf(line);
    }
    if (isDigit(line[0])) {
        return parseDos(line);
    }
    return parseUnix(line, now);
}

std::optional<FindData> parseMlsdLine(std::string_view line) {
    line = dropCr(line);
    std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view facts = line.substr(0, blank);
    // Every fact ends with ';'. Without that this is no entry but, say, the tail of a name that
    // held CR LF ("crlf\r\nDELE x" must not list a file "x").
    if (!facts.empty() && facts.back() != ';') {
        return std::nullopt;
    }
    FindData fd;
    fd.name.assign(line.substr(blank + 1));
    bool readOnly = false;
    while (!facts.empty()) {
        std::size_t semi = facts.find(';');
        std::string_view fact = facts.substr(0, semi);
        facts = semi == std::string_view::npos ? std::string_view() : facts.substr(semi + 1);
        std::size_t eq = fact.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        std::string_view key = fact.substr(0, eq);
        std::string_view value = fact.substr(eq + 1);
        if (equalsNoCase(key, "type")) {
            if (equalsNoCase(value, "cdir") || equalsNoCase(value, "pdir")) {
                return std::nullopt;
            }
            if (equalsNoCase(value, "dir")) {
                fd.attributes |= kAttrDirectory;
            }
            if (value.size() >= 13 && equalsNoCase(value.substr(0, 13), "OS.unix=slink"))
                fd.link = true;
            if (value.size() >= 15 && equalsNoCase(value.substr(0, 15), "OS.unix=symlink"))
                fd.link = true;
        } else if (equalsNoCase(key, "unique")) {
            fd.unique.assign(value);
        } else if (equalsNoCase(key, "size")) {
            auto size = toUint64(value);
            if (!size) {
                return std::nullopt;
            }
            fd.size = *size;
        } else if (equalsNoCase(key, "modify")) {
            // YYYYMMDDHHMMSS[.sss]; a malformed time leaves the date unknown.
            if (value.size() >= 14 && allDigits(value.substr(0, 14)) &&
                (value.size() == 14 || value[14] == '.')) {
                FtpDateTime t{toSmall(value.substr(0, 4)), toSmall(value.substr(4, 2)),
                              toSmall(value.substr(6, 2)), toSmall(value.substr(8, 2)),
                              toSmall(value.substr(10, 2))};
                if (t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour <= 23 &&
                    t.minute <= 59) {
                    fd.lastWrite = t;
                }
            }
        } else if (equalsNoCase(key, "perm")) {
            readOnly = true;
            for (char c : value) {
                char l = lower(c);
                if (l == 'a' || l == 'c' || l == 'm' || l == 'w') {
                    readOnly = false;
                }
            }
        }
    }
    if (readOnly) {
        fd.attributes |= kAttrReadOnly;
    }
    return finish(std::move(fd));
}

} // namespace tw::ftp
