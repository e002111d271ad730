/*
 * Converts transfer options between the text values of an options file and numbers; reading passes
 * each value through fieldValue, while writing checks no range.
 */
#include "core/transfer_options.h"
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace tw {

long TransferOptions::fieldValue(const std::string& text, long min, long max, long fallback) {
    // With the digit check below, signs and blanks are refused too, so "-3" gives the fallback
    // rather than min.
    if (text.empty() || text.size() > 12) return fallback;
    for (char c : text)
        if (c < '0' || c > '9') return fallback;
    errno = 0;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    // Twelve digits can overflow a 32-bit long; strtol then sets errno, which is why it is cleared
    // first.
    if (errno != 0) return fallback;
    // For a range of 1 to 10, "0" becomes 1 and "25" becomes 10.
    return std::clamp(v, min, max);
}

TransferOptions TransferOptions::from(const OptionsFile& file) {
    TransferOptions o;
    o.simultaneous = static_cast<int>(fieldValue(file.value(kSimultaneousTransfersOption), 1,
                                                 kMaxSimultaneous, kDefaultSimultaneous));
    o.downloadKiBs =
        static_cast<uint32_t>(fieldValue(file.value(kDownloadLimitOption), 0, kMaxLimitKiBs, 0));
    o.uploadKiBs =
        static_cast<uint32_t>(fieldValue(file.value(kUploadLimitOption), 0, kMaxLimitKiBs, 0));
    return o;
}

void TransferOptions::storeInto(OptionsFile& file) const {
    file.set(kSimultaneousTransfersOption, std::to_string(simultaneous));
    file.set(kDownloadLimitOption, std::to_string(downloadKiBs));
    file.set(kUploadLimitOption, std::to_string(uploadKiBs));
}

} // namespace tw
