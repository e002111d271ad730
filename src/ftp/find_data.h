#pragma once
#include <cstdint>
#include <string>

namespace tw::ftp {

enum FileAttributes : uint32_t {
    kAttrReadOnly = 0x01,
    kAttrDirectory = 0x10,
    kAttrNormal = 0x80,
};

// Date and time as the server gave them; no time zone. Zero fields when unknown.
struct FtpDateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    bool operator==(const FtpDateTime&) const = default;
};

// One entry of a directory listing.
struct FindData {
    uint32_t attributes = 0;
    uint64_t size = 0;
    FtpDateTime lastWrite;
    std::string name; // exactly as listed, leading and trailing blanks kept
    std::string unique; // MLSD's "unique" fact (the same folder by another path), or empty
    bool link = false;  // listed as a symbolic link (LIST "l", MLSD "OS.unix=slink")
    bool operator==(const FindData&) const = default;
};

} // namespace tw::ftp
