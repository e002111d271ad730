#pragma once
#include <string>
#include <vector>

namespace tw {

inline constexpr const char* kDefaultSettingsPath = "Settings.dat";

// The settings path taken from the whole command line as one string (the program path in
// double quotes, then the arguments): whatever follows the quoted program path and one
// separator, trimmed; "Settings.dat" when nothing is left. Quotes around it are kept.
std::string settingsPathFromCommandLine(const std::string& commandLine);

// The one-string command line formed from already split arguments: the program path in double
// quotes, then each argument after a single blank.
std::string joinCommandLine(const std::vector<std::string>& argv);

} // namespace tw
