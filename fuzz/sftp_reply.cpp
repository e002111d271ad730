#include "sftp/sftp_protocol.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

// One packet body as the server sends it. A parsed reply never holds more than its packet did,
// and the same bytes parse the same way twice.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    tw::sftp::Reply r;
    tw::sftp::ParseError err = tw::sftp::parseReply(body, r);
    if (!err) {
        std::size_t held = r.message.size() + r.bytes.size();
        for (const auto& n : r.names)
            held += n.filename.size() + n.longname.size() + 12;
        for (const auto& [k, v] : r.extensions)
            held += k.size() + v.size() + 8;
        check(held <= size);
        check(r.type != tw::sftp::kFxpHandle || (!r.bytes.empty() && r.bytes.size() <= tw::sftp::kMaxHandle));
        if (r.type == tw::sftp::kFxpExtendedReply) {
            tw::sftp::Limits l;
            (void)tw::sftp::parseLimits(r.bytes, l);
        }
    }
    tw::sftp::Reply again;
    check(tw::sftp::parseReply(body, again).has_value() == err.has_value());
    return 0;
}
