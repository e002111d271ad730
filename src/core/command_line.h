#pragma once
#include <functional>
#include <string>
#include <vector>

namespace tw {

inline constexpr const char* kDefaultSettingsPath = "Settings.dat";
inline constexpr const char* kVersionText = "Tidewell 1.0";
// The option the desktop entry passes: the settings file in the user's configuration folder.
inline constexpr const char* kUserSettingsOption = "--user-settings";

// The settings path taken from the whole command line as one string (the program path in
// double quotes, then the arguments): whatever follows the quoted program path and one
// separator, trimmed; "Settings.dat" when nothing is left. Quotes around it are kept.
std::string settingsPathFromCommandLine(const std::string& commandLine);

// The one-string command line formed from already split arguments: the program path in double
// quotes, then each argument after a single blank.
std::string joinCommandLine(const std::vector<std::string>& argv);

// What the program was asked to do. The arguments are those Qt left: its own options
// (-style, -platform, ...) are gone by then.
struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    std::string settingsPath; // Run
    bool userSettings = false; // Run: the path is in the user's configuration folder
    std::string error;         // Error: what was wrong, for the user
};

// Options start with "-" and come before "--"; what is left is the settings path by the
// one-string rule above. --help and --version win over anything else; an option we do not
// know is an error (a mistyped option would otherwise become a settings file of that name).
// The display options that Qt takes only on X11 are dropped on every platform, so one command
// line means the same everywhere. `env` reads an environment variable (null when unset).
using EnvironmentLookup = std::function<const char*(const char*)>;
CommandLine parseCommandLine(const std::vector<std::string>& argv, const EnvironmentLookup& env);
CommandLine parseCommandLine(const std::vector<std::string>& argv); // the process environment

// Before Qt has seen the arguments (it needs a display; these need nothing): Help or Version
// when one of them comes before "--", else Run.
CommandLine::Action informationalAction(const std::vector<std::string>& argv);

// "$XDG_CONFIG_HOME/tidewell/Settings.dat"; without an absolute XDG_CONFIG_HOME,
// "$HOME/.config/tidewell/Settings.dat" (the home from the password database without HOME).
std::string userSettingsPath(const EnvironmentLookup& env);

// Creates the folders above `settingsPath` that do not exist yet, owner-only (0700). False
// when one cannot be made; the save then reports the failure as for any unwritable path.
bool makeSettingsFolder(const std::string& settingsPath);

std::string helpText(const std::string& programName);

} // namespace tw
