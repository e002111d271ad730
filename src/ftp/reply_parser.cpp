/*
 * Cuts the bytes of the control connection into whole replies and reads values out of the text of
 * a finished reply. The assembler grows the open reply in one buffer and moves it to a queue when
 * its last line ends; after a failure it takes no more bytes until it is reset, though queued
 * replies can still be taken. The readers after it hold no state and report text they cannot use
 * as nullopt or false. Only the SIZE and MDTM readers check the code (213), so for the others the
 * caller must already know which reply it holds.
 */
#include "ftp/reply_parser.h"

#include <cstring>

namespace tw::ftp {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The code of a line that may start a reply, or 0.
int replyCode(std::string_view line) {
    // The length test comes first, so the three reads stay in range. "220", "220 x" and "220-x"
    // give 220; "2200" and "620 x" give 0, which no real code can be.
    if (line.size() < 3 || line[0] < '1' || line[0] > '5' || !isDigit(line[1]) ||
        !isDigit(line[2])) {
        return 0;
    }
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-') {
        return 0;
    }
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// The blank is required here, unlike on a first line: within a "211-" reply, "211-more" and a bare
// "211" are both ordinary lines, and only "211 End" closes it.
bool startsWithCodeAndBlank(std::string_view line, int code) {
    return line.size() >= 4 && line[3] == ' ' && isDigit(line[0]) && isDigit(line[1]) &&
           isDigit(line[2]) &&
           (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0') == code;
}

// Skips "ddd " or "ddd-" at the start of a reply text.
std::string_view afterCode(std::string_view text) {
    if (text.size() >= 3 && isDigit(text[0]) && isDigit(text[1]) && isDigit(text[2])) {
        // Skipping the code keeps its digits from being taken for part of the answer, such as the
        // first of the six passive mode numbers.
        text.remove_prefix(text.size() > 3 && (text[3] == ' ' || text[3] == '-') ? 4 : 3);
    }
    return text;
}

// Reads a decimal number of at most maxDigits digits at text[pos]; advances pos.
std::optional<unsigned> readNumber(std::string_view text, std::size_t& pos, int maxDigits) {
    std::size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && isDigit(text[pos])) {
        // A number with too many digits is refused, not cut short: "1234" with a limit of 3 fails.
        // The limits used here, 3 and 5, also keep value far from overflow.
        if (static_cast<int>(pos - start) >= maxDigits) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(text[pos] - '0');
        ++pos;
    }
    if (pos == start) {
        return std::nullopt;
    }
    return value;
}

// Six comma-separated numbers 0..255 starting at pos (blanks allowed after a comma).
std::optional<uint16_t> pasvNumbersAt(std::string_view text, std::size_t pos) {
    unsigned n[6];
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != ',') {
                return std::nullopt;
            }
            ++pos;
            while (pos < text.size() && text[pos] == ' ') {
                ++pos;
            }
        }
        auto v = readNumber(text, pos, 3);
        if (!v || *v > 255) {
            return std::nullopt;
        }
        n[i] = *v;
    }
    if (pos < text.size() && text[pos] == ',') {
        return std::nullopt; // more than six numbers: not this reply's shape
    }
    // High byte first: "19,137" gives 19 * 256 + 137 = 5001. With both numbers at most 255 the
    // result is at most 65535, so the cast below loses nothing.
    unsigned port = n[4] * 256 + n[5];
    if (port == 0) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(port);
}

} // namespace

// Drops the half-built reply but leaves ready_ alone, so replies finished earlier can still be
// taken. Swapping with an empty string gives the buffer's memory back, which clear() need not do.
void ReplyAssembler::fail(net::ProtocolFault fault) {
    failed_ = true;
    fault_ = fault;
    std::string().swap(pending_);
    lineStart_ = 0;
    pendingCode_ = 0;
    inMulti_ = false;
}

bool ReplyAssembler::endLine() {
    if (!pending_.empty() && pending_.back() == '\r' && pending_.size() > lineStart_) {
        pending_.pop_back();
    }
    // This view points into pending_, so it must not be used once pending_ is appended to or moved
    // from below.
    std::string_view line(pending_.data() + lineStart_, pending_.size() - lineStart_);
    if (line.size() > kMaxReplyLine) {
        fail(net::ProtocolFault::LineTooLong);
        return false;
    }
    if (pending_.size() > kMaxReply) {
        fail(net::ProtocolFault::ReplyTooLong);
        return false;
    }
    bool complete = false;
    // The first line fixes the code and whether more lines follow; later lines are only tested for
    // the closing form and can no longer cause a NotFtp failure.
    if (pendingCode_ == 0) {
        int code = replyCode(line);
        if (code == 0) {
            fail(net::ProtocolFault::NotFtp);
            return false;
        }
        pendingCode_ = code;
        inMulti_ = line.size() > 3 && line[3] == '-';
        complete = !inMulti_;
    } else {
        complete = startsWithCodeAndBlank(line, pendingCode_);
    }
    if (complete) {
        // The code is copied and the text moved out. A moved-from string has no promised content,
        // hence the clear() before the next reply starts.
        ready_.push_back(FtpReply{pendingCode_, std::move(pending_)});
        pending_.clear();
        lineStart_ = 0;
        pendingCode_ = 0;
        inMulti_ = false;
    } else {
        // The separator is put back as CR LF even where the server sent a bare LF. It is added
        // only when another line must follow, so a finished text has none at its end.
        pending_ += "\r\n";
        lineStart_ = pending_.size();
    }
    return true;
}

ReplyAssembler::Status ReplyAssembler::feed(std::string_view bytes) {
    while (!failed_ && !bytes.empty()) {
        const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
        std::size_t take = lf ? static_cast<const char*>(lf) - bytes.data() : bytes.size();
        // One byte of slack for a CR that the LF will drop.
        std::size_t lineLen = pending_.size() - lineStart_;
        // Both limits are tested before the append, so an endless line is refused without being
        // stored. endLine() tests again without the slack, once it is known whether the extra byte
        // was a CR.
        if (lineLen + take > kMaxReplyLine + 1) {
            fail(net::ProtocolFault::LineTooLong);
            break;
        }
        if (pending_.size() + take > kMaxReply + 1) {
            fail(net::ProtocolFault::ReplyTooLong);
            break;
        }
        pending_.append(bytes.data(), take);
        bytes.remove_prefix(take);
        if (lf) {
            bytes.remove_prefix(1);
            // The result can be ignored: a failure sets failed_, which ends the loop.
            endLine();
        }
    }
    if (failed_) {
        // Error wins over queued replies, so a caller that wants those completed before the
        // failure must still ask hasReply().
        return Status::Error;
    }
    return hasReply() ? Status::Reply : Status::NeedMore;
}

bool ReplyAssembler::hasReply() const {
    return readyHead_ < ready_.size();
}

FtpReply ReplyAssembler::takeReply() {
    if (!hasReply()) {
        return {};
    }
    // Taking moves an index instead of erasing the front, so the other replies are not shifted.
    // The vector is emptied once the last one is taken.
    FtpReply reply = std::move(ready_[readyHead_++]);
    if (readyHead_ == ready_.size()) {
        ready_.clear();
        readyHead_ = 0;
    }
    return reply;
}

bool ReplyAssembler::failed() const {
    return failed_;
}

// Also discards queued replies not yet taken, so nothing from before the reset can be read as an
// answer to a later command.
void ReplyAssembler::reset() {
    pending_.clear();
    lineStart_ = 0;
    pendingCode_ = 0;
    inMulti_ = false;
    failed_ = false;
    fault_ = net::ProtocolFault::Unknown;
    ready_.clear();
    readyHead_ = 0;
}

std::optional<uint16_t> parsePasvPort(std::string_view replyText) {
    std::string_view text = afterCode(replyText);
    std::size_t paren = text.find('(');
    if (paren != std::string_view::npos) {
        std::size_t pos = paren + 1;
        while (pos < text.size() && text[pos] == ' ') {
            ++pos;
        }
        // A parenthesis that does not hold six numbers is not final: the search below still covers
        // the whole text.
        if (auto port = pasvNumbersAt(text, pos)) {
            return port;
        }
    }
    // Some servers give the numbers without parentheses: try each run of digits.
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A try starts only at the first digit of a run and not right after a comma. Otherwise
        // "1,2,3,4,5,6,7", refused from its first number, would be accepted from its second.
        if (isDigit(text[i]) && (i == 0 || (!isDigit(text[i - 1]) && text[i - 1] != ','))) {
            if (auto port = pasvNumbersAt(text, i)) {
                return port;
            }
        }
    }
    return std::nullopt;
}

std::optional<uint16_t> parseEpsvPort(std::string_view replyText) {
    std::string_view text = afterCode(replyText);
    for (std::size_t paren = text.find('('); paren != std::string_view::npos;
         paren = text.find('(', paren + 1)) {
        std::size_t pos = paren + 1;
        // pos is at most text.size(), so the subtraction cannot wrap. With six characters left,
        // the three delimiter reads below are in range.
        if (text.size() - pos < 6) {
            break; // "|||p|)" at least
        }
        char d = text[pos];
        if (d < 33 || d > 126 || isDigit(d) || text[pos + 1] != d || text[pos + 2] != d) {
            continue;
        }
        pos += 3;
        auto port = readNumber(text, pos, 5);
        // For "(|||6446|)" the number leaves pos on the fourth '|', and the next character must be
        // ')'. Five digits can reach 99999, hence the test against 65535.
        if (!port || *port == 0 || *port > 65535 || pos + 1 >= text.size() || text[pos] != d ||
            text[pos + 1] != ')') {
            continue;
        }
        return static_cast<uint16_t>(*port);
    }
    return std::nullopt;
}

std::optional<std::string> parsePwdReply(std::string_view replyText) {
    std::string_view text = afterCode(replyText);
    std::size_t quote = text.find('"');
    std::string dir;
    if (quote == std::string_view::npos) {
        // No quotes at all: only an absolute path as the first word is taken on trust.
        std::size_t end = text.find_first_of(" \r\n");
        dir.assign(text.substr(0, end));
        if (dir.empty() || dir[0] != '/') {
            return std::nullopt;
        }
    } else {
        std::size_t pos = quote + 1;
        bool closed = false;
        while (pos < text.size()) {
            char c = text[pos];
            if (c == '"') {
                // A doubled quote stands for one quote inside the name, so it must be looked for
                // before a quote is taken as the end: "/a ""b""" in quotes gives /a "b".
                if (pos + 1 < text.size() && text[pos + 1] == '"') {
                    dir += '"';
                    pos += 2;
                    continue;
                }
                closed = true;
                break;
            }
            dir += c;
            ++pos;
        }
        if (!closed || dir.empty()) {
            return std::nullopt;
        }
    }
    // The length 3 is given because the literal starts with NUL; without it the set would be empty
    // and nothing would be refused.
    if (dir.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
        return std::nullopt;
    }
    return dir;
}

namespace {

bool sameWordIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Setting bit 0x20 turns 'S' (0x53) into 's' (0x73) and leaves lower-case letters and
        // digits as they are, without regard to the locale.
        if ((a[i] | 0x20) != (b[i] | 0x20)) {
            return false;
        }
    }
    return true;
}

// A decimal number that fills `text` and fits 64 bits.
std::optional<uint64_t> wholeNumber(std::string_view text) {
    if (text.empty() || text.size() > 20) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (!isDigit(c)) {
            return std::nullopt;
        }
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, since the product could wrap unnoticed. At
        // 1844674407370955161 a next digit of 5 gives exactly UINT64_MAX and passes; a 6 is
        // refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Calls `line` for each line of a reply text, without its CR; stops when it returns true.
template <class Fn> bool anyLine(std::string_view text, Fn line) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view one = text.substr(0, end);
        // The rest is cut off before the callback runs, so each round makes progress. A final LF
        // gives no extra empty line, but an empty line in the middle is passed on.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!one.empty() && one.back() == '\r') {
            one.remove_suffix(1);
        }
        if (line(one)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool featOffers(std::string_view replyText, std::string_view feature) {
    return anyLine(replyText, [&](std::string_view line) {
        if (line.empty() || line[0] != ' ') {
            return false; // the code lines; features are indented
        }
        std::size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            return false;
        }
        // Without a second blank the count is huge and substr() stops at the end of the line. "
        // REST STREAM" offers "REST".
        std::string_view name = line.substr(start, line.find(' ', start) - start);
        return sameWordIgnoringCase(name, feature);
    });
}

bool featOffersMlst(std::string_view replyText) {
    return featOffers(replyText, "MLST");
}

std::optional<uint64_t> parseSizeReply(std::string_view replyText) {
    if (replyText.size() < 5 || replyText.substr(0, 4) != "213 ") {
        return std::nullopt;
    }
    std::string_view text = replyText.substr(4);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return wholeNumber(text);
}

std::optional<uint64_t> parseMlstSize(std::string_view replyText) {
    std::optional<uint64_t> size;
    anyLine(replyText, [&](std::string_view line) {
        if (line.size() < 2 || line[0] != ' ') {
            return false; // the code lines; the entry is indented
        }
        // " fact=value;fact=value; pathname": the facts end at the first blank.
        std::string_view facts = line.substr(1, line.find(' ', 1) - 1);
        bool directory = false;
        std::optional<uint64_t> found;
        while (!facts.empty()) {
            std::size_t semi = facts.find(';');
            std::string_view fact = facts.substr(0, semi);
            facts = semi == std::string_view::npos ? std::string_view() : facts.substr(semi + 1);
            std::size_t eq = fact.find('=');
            if (eq == std::string_view::npos) {
                continue;
            }
            std::string_view name = fact.substr(0, eq), value = fact.substr(eq + 1);
            if (sameWordIgnoringCase(name, "size")) {
                found = wholeNumber(value);
            } else if (sameWordIgnoringCase(name, "type")) {
                // Type and size may come in either order, so the size is only judged after the
                // loop. An entry without a type fact counts as a file.
                directory = !sameWordIgnoringCase(value, "file");
            }
        }
        if (!directory) {
            size = found;
        }
        return true; // one entry per MLST reply
    });
    return size;
}

std::optional<std::string> parseMdtmReply(std::string_view replyText) {
    if (replyText.size() < 4 || replyText.substr(0, 4) != "213 ") {
        return std::nullopt;
    }
    std::string_view stamp = replyText.substr(4);
    while (!stamp.empty() && (stamp.back() == ' ' || stamp.back() == '\r')) {
        stamp.remove_suffix(1);
    }
    auto digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    std::size_t dot = stamp.find('.');
    std::string_view whole = stamp.substr(0, dot);
    // Only the count of digits is checked, not whether month, day or hour are in range; a caller
    // that converts the stamp must check that.
    if (whole.size() != 14 || !digits(whole)) {
        return std::nullopt;
    }
    if (dot != std::string_view::npos) {
        std::string_view fraction = stamp.substr(dot + 1);
        // digits() is false for empty text, so a stamp ending in a bare '.' is refused.
        if (fraction.size() > 9 || !digits(fraction)) {
            return std::nullopt;
        }
    }
    return std::string(stamp);
}

} // namespace tw::ftp
