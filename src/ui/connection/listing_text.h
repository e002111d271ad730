#pragma once
// The texts a listing row shows, formed from its values: the size column ("<Dir>" for
// folders, decimal bytes for files, nothing for a root row) and the two date styles.
#include "ui/connection/list_icons.h"
#include <cstdint>
#include <string>

namespace tw::ui {

struct ListingDate {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    bool operator==(const ListingDate&) const = default;
};

enum class DateStyle : uint8_t {
    None,      // no date shown
    Day,       // the remote listing: "MM/DD/YYYY", nothing when all zero (the server gave none)
    DayAndTime // the local listing: "M/D/YY H:MM AM"
};

inline const char* const kDirSize = "<Dir>";

std::string sizeText(ListIcon image, uint64_t size);
std::string dateText(const ListingDate& date, DateStyle style);
// One comparable number for the date as the user reads it in that style (a remote date by
// its day, a local one to the minute with its two-digit year); 0 when none is shown.
int64_t dateOrder(const ListingDate& date, DateStyle style);

} // namespace tw::ui
