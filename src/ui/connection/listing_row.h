#pragma once
// A listing's row as windows give and read it, and as the model keeps it: packed into 24 bytes
// that point into a text block shared by its batch (listing_batch.h), so that a million rows
// cost their names and little more.
#include "ui/connection/list_icons.h"
#include "ui/connection/listing_text.h"
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tw::ui {

struct ListingRow {
    std::string name;  // with its group blanks
    uint64_t size = 0; // bytes of a file row
    ListingDate date;
    DateStyle dateStyle = DateStyle::None;
    ListIcon image = ListIcon::File;
    bool isFile() const { return image == ListIcon::File; }
    bool isFolder() const { return image == ListIcon::Directory; }
    bool isParent() const { return image == ListIcon::Parent; }
    bool operator==(const ListingRow&) const = default;
};

inline const char* const kParentRowName = "  .. (CD UP)";

enum class ListingColumn : int { Name = 0, Size = 1, Date = 2 };

struct ListingOrder {
    ListingColumn column = ListingColumn::Name;
    bool descending = false;
    bool operator==(const ListingOrder&) const = default;
};

namespace detail {
// One row as the model keeps it: its key, name, size and date live in a block shared by its
// batch. The size takes the bytes it needs (none for 0 and for folders), the date 8 bytes when
// its fields are small (as every listing gives them), all its 20 otherwise.
struct PackedRow {
    const char* text; // collation key, then name, size and date
    uint32_t keyLength;
    uint32_t nameLength;
    uint8_t dateStyle;
    uint8_t dateLength;
    uint8_t image;
    uint8_t group; // 0 drive, 1 parent, 2 directory, 3 file
    uint8_t sizeLength; // little-endian bytes of the size
    std::string_view key() const { return {text, keyLength}; }
    std::string_view name() const { return {text + keyLength, nameLength}; }
    // Inline: a sort by size or date reads them in every comparison.
    uint64_t size() const;
    ListingDate date() const;
    DateStyle style() const { return static_cast<DateStyle>(dateStyle); }
};
static_assert(sizeof(PackedRow) <= 24, "a row's record is kept to 24 bytes");

inline uint64_t PackedRow::size() const {
    const auto* p = reinterpret_cast<const unsigned char*>(text + keyLength + nameLength);
    uint64_t v = 0;
    for (std::size_t i = sizeLength; i > 0; --i)
        v = v << 8 | p[i - 1];
    return v;
}

inline ListingDate PackedRow::date() const {
    const char* p = text + keyLength + nameLength + sizeLength;
    ListingDate d;
    if (dateLength == 8) {
        int32_t year;
        std::memcpy(&year, p, 4);
        d.year = year;
        d.month = static_cast<uint8_t>(p[4]);
        d.day = static_cast<uint8_t>(p[5]);
        d.hour = static_cast<uint8_t>(p[6]);
        d.minute = static_cast<uint8_t>(p[7]);
    } else if (dateLength != 0) {
        int fields[5];
        std::memcpy(fields, p, sizeof fields);
        d = {fields[0], fields[1], fields[2], fields[3], fields[4]};
    }
    return d;
}
} // namespace detail

} // namespace tw::ui
