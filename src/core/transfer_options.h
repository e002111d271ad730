#pragma once
// The transfer options of Options.dat: "Simultaneous transfers" and the bandwidth limits.
#include "core/options_file.h"
#include <cstdint>

namespace tw {

inline constexpr const char* kSimultaneousTransfersOption = "simultaneous-transfers"; // 1-10
inline constexpr const char* kDownloadLimitOption = "download-limit-kib"; // KiB/s, 0: none
inline constexpr const char* kUploadLimitOption = "upload-limit-kib";

struct TransferOptions {
    static constexpr int kDefaultSimultaneous = 2;
    static constexpr int kMaxSimultaneous = 10;
    static constexpr uint32_t kMaxLimitKiBs = 10000000; // about 10 GB/s
    int simultaneous = kDefaultSimultaneous;
    uint32_t downloadKiBs = 0, uploadKiBs = 0;

    // Missing or unreadable values fall back to the defaults; numbers out of range are held
    // to it.
    static TransferOptions from(const OptionsFile& file);
    void storeInto(OptionsFile& file) const;
    // A typed field as a number in [min, max]; an empty or unreadable one gives `fallback`.
    static long fieldValue(const std::string& text, long min, long max, long fallback);
    bool operator==(const TransferOptions&) const = default;
};

} // namespace tw
