#pragma once
// Parsers of directory listing lines (LIST and MLSD). Pure, linear-time, no regex.
#include "find_data.h"
#include <optional>
#include <string_view>

namespace tw::inet {

// "Now" for the year of Unix "Mon DD HH:MM" dates: the year that puts the date no later than
// tomorrow.
struct ListingClock {
    int year = 1970, month = 1, day = 1;
};

// One LIST line (without its line ending): Unix, DOS/IIS or EPLF. nullopt when unparsable.
std::optional<FindData> parseListLine(std::string_view line, const ListingClock& now);
// One MLSD line ("fact=value;... name"). nullopt for cdir/pdir entries and unparsable lines.
std::optional<FindData> parseMlsdLine(std::string_view line);

} // namespace tw::inet
