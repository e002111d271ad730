#pragma once
// The rows of the upload listing for one local directory: a row per file-system root ("/" and
// the home directory; three blanks then the path), the parent row (not at "/"), directories
// and regular files (FIFOs, sockets, devices and dangling links are not shown). Names are
// exactly the bytes the file system gives; hidden entries (a name starting with ".") are
// skipped.
#include "ui/connection/listing_model.h"
#include <ctime>
#include <string>
#include <vector>

namespace tw::ui {

// A file time in local time.
ListingDate localDate(std::time_t when);
// Its text, "%#m/%#d/%y %#I:%M %p": no leading zeros on month, day and hour.
std::string formatLocalDate(std::time_t when);

// The home directory with a final "/" ("/" when unknown).
std::string homeDirectory();

std::vector<ListingRow> localRootRows();
// Directory entries of `dir` (which ends with "/"); empty when it cannot be read.
std::vector<ListingRow> localDirectoryRows(const std::string& dir);

// The directory the parent row leads to: the final "/" dropped, then back to the previous "/".
std::string localParentDirectory(const std::string& dir);

} // namespace tw::ui
