#pragma once
// What the Settings dialog stores, apart from its widgets: the values as the controls hold
// them, and their normalisation into AppSettings.
#include "core/app_settings.h"
#include <string>

namespace tw::ui {

struct SettingsFields {
    std::string emailAddress;
    bool displayPasswords = false;
    bool dragWithMainWindow = false;
    std::string uploadFromDir;
    std::string downloadToDir;
    std::string connectAttempts;
    bool useProxy = false;
    std::string proxyHost;
    std::string proxyPort;
    std::string idleMinutes;
};

// The fields as the dialog shows them for these settings.
SettingsFields settingsFieldsFrom(const AppSettings& settings);

// Copies the fields into the settings: directories end with "/" (an empty one becomes "/"),
// attempts outside 1..9999 become 1, idle minutes outside 1..9999 become 10; the rest as typed.
// The window rectangle and reservedLine are left alone.
void storeSettingsFields(const SettingsFields& fields, AppSettings& settings);

// A directory with the platform separator at its end.
std::string withTrailingSeparator(std::string directory);

// A dialog field read as an unsigned decimal number (leading blanks skipped, read up to the
// first non-digit; no digits reads as 0), replaced by fallback outside 1..9999, as decimal text.
std::string countOrFallback(const std::string& text, int fallback);

} // namespace tw::ui
