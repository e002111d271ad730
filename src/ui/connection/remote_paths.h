#pragma once
// Remote paths built by a double-click in the remote listing.
#include <string>

namespace tw::ui {

// The parent row: the last character dropped, then cut at the last "/" or "\"; "" becomes "/".
std::string remoteParentPath(std::string current);
// A directory row (" name"): a separator unless there is one, then the name without its blank.
std::string remoteChildPath(std::string current, const std::string& rowName);

} // namespace tw::ui
