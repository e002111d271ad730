#pragma once
// Parsers of directory listing lines (LIST and MLSD). Pure, linear-time, no regex.
//
// Common rules of both parsers:
// - One CR at the end of the line is dropped (a listing split at LF alone).
// - The name is kept exactly, leading and trailing blanks included. An entry whose name is
//   empty or holds '/' or NUL is refused: no server lists such a name within one directory,
//   and a caller must never be handed a path. "." and ".." come back only as directories.
// - attributes: kAttrDirectory for directories, kAttrReadOnly where the listing says the entry
//   cannot be written, kAttrNormal when neither applies.
#include "find_data.h"
#include <optional>
#include <string_view>

namespace tw::ftp {

// "Now" for the year of Unix "Mon DD HH:MM" dates: the year that puts the date no later than
// tomorrow.
struct ListingClock {
    int year = 1970, month = 1, day = 1;
};

// One LIST line (without its line ending): Unix, DOS/IIS or EPLF. nullopt when unparsable.
// - Unix: "perms [links] owner [group] size Mon DD HH:MM|YYYY name"; the name starts after
//   exactly one blank following the time or year. Symbolic links ('l') keep the name before
//   " -> " and are listed as files (whether the target is a directory is not known). Device
//   files ('c', 'b') give "major, minor" in place of the size and are files of size 0.
//   Read-only when the owner's write bit is not 'w'.
// - DOS/IIS: "MM-DD-YY[YY] HH:MM[AM|PM] <DIR>|size name".
// - EPLF: "+facts,\tname" ('/' a directory, s size, m modification time in UTC).
std::optional<FindData> parseListLine(std::string_view line, const ListingClock& now);
// One MLSD line ("fact=value;... name"). nullopt for cdir/pdir entries and unparsable lines,
// among them a line whose facts do not end with ';' (no "facts; name" form).
// type=dir is a directory, any other type a file. Read-only when a perm fact is present and
// grants none of a, c, m, w (append, create, make directory, write).
std::optional<FindData> parseMlsdLine(std::string_view line);

} // namespace tw::ftp
