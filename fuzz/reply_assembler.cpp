// Feeds the input to ReplyAssembler in chunks of varying sizes (chosen by the first byte) and
// checks that the result does not depend on how the bytes were split, and that every reply
// keeps within the limits and has the shape of an FTP reply.
#include "ftp/reply_parser.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using tw::ftp::FtpReply;
using tw::ftp::ReplyAssembler;

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::vector<FtpReply> drain(ReplyAssembler& a) {
    std::vector<FtpReply> out;
    while (a.hasReply()) {
        out.push_back(a.takeReply());
    }
    return out;
}

void checkReply(const FtpReply& r) {
    check(r.code >= 100 && r.code <= 599);
    check(r.text.size() >= 3 && r.text.size() <= tw::ftp::kMaxReply);
    check(std::to_string(r.code) == r.text.substr(0, 3));
    // Lines are CR LF separated; none exceeds the line limit; a multi-line reply ends with
    // its code and a blank.
    std::string_view text = r.text;
    std::string_view last;
    while (true) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (lf != std::string_view::npos) {
            check(!line.empty() && line.back() == '\r');
            line.remove_suffix(1);
        }
        check(line.size() <= tw::ftp::kMaxReplyLine);
        last = line;
        if (lf == std::string_view::npos) {
            break;
        }
        text.remove_prefix(lf + 1);
    }
    bool multi = r.text.size() > 3 && r.text[3] == '-';
    if (multi) {
        check(last.size() >= 4 && last.substr(0, 3) == r.text.substr(0, 3) && last[3] == ' ');
    } else {
        check(r.text.find('\n') == std::string::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    uint32_t seed = data[0];
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    ReplyAssembler whole;
    auto wholeStatus = whole.feed(bytes);
    check((wholeStatus == ReplyAssembler::Status::Error) == whole.failed());
    std::vector<FtpReply> wholeReplies = drain(whole);
    check(wholeStatus != ReplyAssembler::Status::Reply || !wholeReplies.empty());

    ReplyAssembler chunked;
    std::vector<FtpReply> chunkedReplies;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        seed = seed * 1103515245u + 12345u;
        std::size_t len = 1 + (seed >> 16) % (seed & 0x100 ? 4096 : 8);
        auto status = chunked.feed(bytes.substr(pos, len));
        pos += len;
        check((status == ReplyAssembler::Status::Error) == chunked.failed());
        for (auto& r : drain(chunked)) {
            chunkedReplies.push_back(std::move(r));
        }
    }
    check(chunked.failed() == whole.failed());
    check(chunkedReplies.size() == wholeReplies.size());
    for (std::size_t i = 0; i < wholeReplies.size(); ++i) {
        check(chunkedReplies[i].code == wholeReplies[i].code);
        check(chunkedReplies[i].text == wholeReplies[i].text);
        checkReply(wholeReplies[i]);
    }
    chunked.reset();
    check(!chunked.failed() && !chunked.hasReply());
    return 0;
}
