#pragma once
// Pure parsers of what an FTP server sends on its control connection. No I/O.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::inet {

inline constexpr std::size_t kMaxReplyLine = 64 * 1024;
inline constexpr std::size_t kMaxReply = 1024 * 1024;

struct FtpReply {
    int code = 0;          // 100..599
    std::string text;      // every line, CR LF separated, without the final CR LF
    int kind() const { return code / 100; } // 1..5
};

// Assembles replies from bytes that may arrive split at any byte or several per read.
// A multi-line reply ("123-") ends only at a line starting with the same code and a blank.
class ReplyAssembler {
public:
    enum class Status { NeedMore, Reply, Error };
    // Feeds bytes; complete replies are queued. Returns Error (and stays in error) when a line
    // exceeds kMaxReplyLine, a reply exceeds kMaxReply, or a line does not start as a reply.
    Status feed(std::string_view bytes);
    bool hasReply() const;
    FtpReply takeReply(); // the oldest complete reply
    bool failed() const;
    void reset();
private:
    std::string line_;
    std::string pending_;
    int pendingCode_ = 0;
    bool inMulti_ = false;
    bool failed_ = false;
    std::vector<FtpReply> ready_;
    std::size_t readyHead_ = 0;
};

// 227 "Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the port (the address is ignored by design).
std::optional<uint16_t> parsePasvPort(std::string_view replyText);
// 229 "Entering Extended Passive Mode (|||port|)".
std::optional<uint16_t> parseEpsvPort(std::string_view replyText);
// 257 "\"/a \"\"quoted\"\" dir\" is current": the directory with doubled quotes undone.
std::optional<std::string> parsePwdReply(std::string_view replyText);
// FEAT reply: whether MLST is offered.
bool featOffersMlst(std::string_view replyText);

} // namespace tw::inet
