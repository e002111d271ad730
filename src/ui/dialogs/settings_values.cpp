/*
 * Converts settings to dialog fields and back. Loading takes the texts as they are, while storing
 * corrects directories and counts, so a round trip can change a value.
 */
#include "ui/dialogs/settings_values.h"

namespace tw::ui {

SettingsFields settingsFieldsFrom(const AppSettings& s) {
    SettingsFields f;
    f.emailAddress = s.emailAddress;
    // Anything but exactly "1" reads as off, and storing then writes "0".
    f.displayPasswords = s.displayPasswords == "1";
    f.dragWithMainWindow = s.dragWithMainWindow == "1";
    f.uploadFromDir = s.uploadFromDir;
    f.downloadToDir = s.downloadToDir;
    f.connectAttempts = s.connectAttempts;
    f.useProxy = s.useProxy == "1";
    f.proxyHost = s.proxyHost;
    f.proxyPort = s.proxyPort;
    f.idleMinutes = s.idleMinutes;
    return f;
}

std::string withTrailingSeparator(std::string directory) {
    // The empty test must come first, because back() needs a non-empty string.
    if (directory.empty() || directory.back() != '/')
        directory += '/';
    return directory;
}

std::string countOrFallback(const std::string& text, int fallback) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Stopping here also prevents overflow on long input: "123456" stops at 12345 and becomes
        // the fallback.
        if (value > 9999)
            break; // out of range already; the rest cannot bring it back
    }
    // "0" and text without leading digits end here as the fallback, while " 12x" gives "12" and
    // "0007" gives "7".
    if (value < 1 || value > 9999)
        value = fallback;
    return std::to_string(value);
}

void storeSettingsFields(const SettingsFields& f, AppSettings& s) {
    s.emailAddress = f.emailAddress;
    s.uploadFromDir = withTrailingSeparator(f.uploadFromDir);
    s.downloadToDir = withTrailingSeparator(f.downloadToDir);
    s.connectAttempts = countOrFallback(f.connectAttempts, 1);
    s.displayPasswords = f.displayPasswords ? "1" : "0";
    s.useProxy = f.useProxy ? "1" : "0";
    s.proxyHost = f.proxyHost;
    s.proxyPort = f.proxyPort;
    s.idleMinutes = countOrFallback(f.idleMinutes, 10);
    s.dragWithMainWindow = f.dragWithMainWindow ? "1" : "0";
}

} // namespace tw::ui
