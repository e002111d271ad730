#pragma once
#include <string>

namespace tw {

// The fifteen settings, each one line of the settings file and kept as text even where it
// holds a number or a switch ("1" on, anything else off); converted where used.
struct AppSettings {
    std::string emailAddress;
    std::string displayPasswords;
    std::string uploadFromDir;
    std::string downloadToDir;
    std::string connectAttempts;
    std::string useProxy;
    std::string proxyHost;
    std::string proxyPort;
    std::string idleMinutes;
    std::string dragWithMainWindow;
    std::string windowLeft;
    std::string windowTop;
    std::string windowRight;
    std::string windowBottom;
    std::string reservedLine;
};

} // namespace tw
