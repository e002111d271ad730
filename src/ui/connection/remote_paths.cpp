/*
 * Pure string work on remote paths; nothing is sent to the server.
 */
#include "ui/connection/remote_paths.h"

namespace tw::ui {

std::string remoteParentPath(std::string p) {
    if (!p.empty())
        p.pop_back();
    // Dropping the last character first absorbs a final separator: "/pub/ab/" and "/pub/ab" both
    // give "/pub".
    size_t cut = p.find_last_of("/\\");
    p.resize(cut == std::string::npos ? 0 : cut);
    if (p.empty())
        p.push_back('/');
    return p;
}

std::string remoteChildPath(std::string p, const std::string& rowName) {
    if (p.empty() || (p.back() != '/' && p.back() != '\\'))
        p.push_back('/');
    if (!rowName.empty())
        p.append(rowName, 1, std::string::npos);
    return p;
}

} // namespace tw::ui
