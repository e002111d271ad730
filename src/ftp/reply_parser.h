#pragma once
// Pure parsers of what an FTP server sends on its control connection. No I/O.
#include "net/inet_error.h"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::ftp {

inline constexpr std::size_t kMaxReplyLine = 64 * 1024; // one line, without its CR LF
inline constexpr std::size_t kMaxReply = 1024 * 1024;   // FtpReply::text of one reply

struct FtpReply {
    int code = 0;          // 100..599
    std::string text;      // every line, CR LF separated, without the final CR LF
    int kind() const { return code / 100; } // 1..5
};

// Assembles replies from bytes that may arrive split at any byte or several per read.
// A line ends at LF; a CR right before it is dropped, a bare LF is accepted. A multi-line
// reply ("123-") ends only at a line starting with the same code and a blank; the lines in
// between may hold anything. Bytes inside a line (NUL and other control bytes included) are
// kept as they came.
class ReplyAssembler {
public:
    enum class Status { NeedMore, Reply, Error };
    // Feeds bytes; complete replies are queued. Returns Error (and stays in error) when a line
    // exceeds kMaxReplyLine, a reply exceeds kMaxReply, or a first line does not start as a
    // reply ("ddd" alone, or "ddd " / "ddd-" with a code of 100..599). Buffering stops the
    // moment a limit is passed, so memory stays bounded whatever the server sends. Replies
    // completed before the failure stay queued; Reply means at least one is queued.
    Status feed(std::string_view bytes);
    bool hasReply() const;
    FtpReply takeReply(); // the oldest complete reply; code 0 when none is queued
    bool failed() const;
    net::ProtocolFault fault() const { return fault_; } // what made it fail
    bool empty() const { return pending_.empty() && readyHead_ >= ready_.size(); }
    void reset();

private:
    void fail(net::ProtocolFault fault);
    bool endLine(); // the current line is complete; false on a protocol failure (failed)

    std::string pending_;       // the reply being assembled: finished lines and the open one
    std::size_t lineStart_ = 0; // where the open line begins in pending_
    int pendingCode_ = 0;       // 0 while no line of the reply is complete
    bool inMulti_ = false;
    bool failed_ = false;
    net::ProtocolFault fault_ = net::ProtocolFault::Unknown;
    std::vector<FtpReply> ready_;
    std::size_t readyHead_ = 0;
};

// 227 "Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the port (the address is ignored by design).
// The six numbers may also stand without parentheses; each must be 0..255, and port 0 is
// refused.
std::optional<uint16_t> parsePasvPort(std::string_view replyText);
// 229 "Entering Extended Passive Mode (|||port|)", with any delimiter of ASCII 33..126 that
// is not a digit. Port 0 is refused.
std::optional<uint16_t> parseEpsvPort(std::string_view replyText);
// 257 "\"/a \"\"quoted\"\" dir\" is current": the directory with doubled quotes undone.
// Without quotes, the first word after the code when it is an absolute path ("257 /home is
// current"). nullopt for an empty or unterminated name, or one holding NUL, CR or LF.
std::optional<std::string> parsePwdReply(std::string_view replyText);
// FEAT reply: whether a feature line (one starting with a blank) offers `feature` ("MLST",
// "SIZE"): its first word, in any case.
bool featOffers(std::string_view replyText, std::string_view feature);
bool featOffersMlst(std::string_view replyText);
// 213 reply of SIZE: the decimal number alone ("213 17870"); nullopt for anything else,
// a number over 64 bits among them.
std::optional<uint64_t> parseSizeReply(std::string_view replyText);
// 250 reply of MLST: the size fact of its entry line (" size=17870;type=file; /pub/x").
// nullopt without one, with an unreadable one, or when the entry is no file (type=dir ...).
std::optional<uint64_t> parseMlstSize(std::string_view replyText);
// 213 "YYYYMMDDHHMMSS[.sss]" of MDTM (RFC 3659): the time as the server gave it. nullopt for
// anything else.
std::optional<std::string> parseMdtmReply(std::string_view replyText);

} // namespace tw::ftp
