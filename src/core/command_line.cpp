/*
 * Turns the argument vector into an action and a settings file path. parseCommandLine first lets
 * informationalAction look for help or version, then takes out the options it knows and keeps the
 * program name and the remaining words. joinCommandLine writes those as one line with the program
 * name in quotes, and settingsPathFromCommandLine cuts the path out again, so the two must agree
 * on the quotes and the single blank. With kUserSettingsOption the path comes from
 * userSettingsPath instead, through a lookup the caller can replace.
 */
#include "core/command_line.h"

#include "core/text_util.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

// Relies on the form joinCommandLine builds: "/usr/bin/tidewell" my.dat loses its first character,
// is cut at the closing quote, then loses that quote and one blank, which leaves my.dat. With no
// closing quote, or only blanks after it, the result is kDefaultSettingsPath.
std::string settingsPathFromCommandLine(const std::string& commandLine) {
    std::string_view rest = commandLine;
    // Skip the opening quote of the program path, then everything up to its closing quote.
    if (!rest.empty())
        rest.remove_prefix(1);
    size_t quote = rest.find('"');
    rest = quote == std::string_view::npos ? std::string_view() : rest.substr(quote);
    // The closing quote and the blank after it.
    rest = rest.size() < 2 ? std::string_view() : rest.substr(2);
    std::string path = trimWhitespace(rest);
    return path.empty() ? std::string(kDefaultSettingsPath) : path;
}

std::string joinCommandLine(const std::vector<std::string>& argv) {
    if (argv.empty())
        return std::string();
    // A file name here may hold a double quote (one on the original platform cannot); left in,
    // it would end the quoted program path early and turn part of it into the settings path.
    std::string line = "\"";
    for (char c : argv[0])
        if (c != '"')
            line += c;
    line += '"';
    // One blank goes between words, so a path typed without quotes survives: the arguments my and
    // sites.dat become the single path my sites.dat.
    for (size_t i = 1; i < argv.size(); ++i) {
        line += ' ';
        line += argv[i];
    }
    return line;
}

} // namespace tw

// ---- options

namespace tw {

namespace {

// Qt's xcb platform takes these (with a value) and the others (alone) itself; elsewhere they
// would be taken for a settings path.
bool isX11OptionWithValue(const std::string& arg) {
    // Each name matches with one dash or two, so --display counts like -display.
    for (const char* o : {"-display", "-name", "-title", "-geometry", "-icon", "-visual"})
        if (arg == o || arg == std::string("-") + o)
            return true;
    return false;
}

bool isX11Flag(const std::string& arg) {
    for (const char* o : {"-sync", "-dograb", "-nograb"})
        if (arg == o || arg == std::string("-") + o)
            return true;
    return false;
}

// A lone - is no option and ends up in the path; -- is one, which lets parseCommandLine see it.
bool isOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

const char* processEnvironment(const char* name) { return std::getenv(name); }

} // namespace

CommandLine::Action informationalAction(const std::vector<std::string>& argv) {
    // Unknown options are passed over here, so --bogus --help still gives Help; the first match
    // decides.
    for (size_t i = 1; i < argv.size(); ++i) {
        if (argv[i] == "--")
            break;
        if (argv[i] == "--help" || argv[i] == "-h")
            return CommandLine::Action::Help;
        if (argv[i] == "--version")
            return CommandLine::Action::Version;
    }
    return CommandLine::Action::Run;
}

CommandLine parseCommandLine(const std::vector<std::string>& argv, const EnvironmentLookup& env) {
    CommandLine line;
    line.action = informationalAction(argv);
    if (line.action != CommandLine::Action::Run)
        return line;
    std::vector<std::string> rest;
    if (!argv.empty())
        rest.push_back(argv[0]);
    bool optionsEnded = false;
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (optionsEnded || !isOption(arg)) {
            rest.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == kUserSettingsOption) {
            line.userSettings = true;
        } else if (isX11OptionWithValue(arg)) {
            // Steps over the value as well. If the option is the last word, the index passes the
            // end and the loop simply stops.
            ++i;
        } else if (!isX11Flag(arg)) {
            line.action = CommandLine::Action::Error;
            line.error = "unknown option '" + arg + "'";
            return line;
        }
    }
    line.settingsPath = settingsPathFromCommandLine(joinCommandLine(rest));
    if (line.userSettings) {
        // The first entry is the program name, so a second one means a path was given too.
        if (rest.size() > 1) {
            line.action = CommandLine::Action::Error;
            line.error = std::string(kUserSettingsOption) + " names the settings file itself; "
                                                            "give no path with it";
            return line;
        }
        line.settingsPath = userSettingsPath(env);
    }
    return line;
}

CommandLine parseCommandLine(const std::vector<std::string>& argv) {
    return parseCommandLine(argv, processEnvironment);
}

std::string userSettingsPath(const EnvironmentLookup& env) {
    const char* xdg = env("XDG_CONFIG_HOME");
    std::string folder;
    // An unset, empty or relative value falls through to the home folder, taken from HOME or else
    // from the user database.
    if (xdg && xdg[0] == '/') { // relative values are to be ignored
        folder = xdg;
    } else {
        const char* home = env("HOME");
        if (home && home[0]) {
            folder = home;
        } else if (const passwd* entry = ::getpwuid(::getuid())) {
            folder = entry->pw_dir ? entry->pw_dir : "";
        }
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        folder += "/.config";
    }
    // Trailing slashes go before the fixed tail is added: /home/a/cfg// becomes /home/a/cfg. A
    // bare / is then emptied, so the result starts with one slash.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder == "/")
        folder.clear();
    return folder + "/tidewell/Settings.dat";
}

bool makeSettingsFolder(const std::string& settingsPath) {
    const size_t slash = settingsPath.rfind('/');
    // A file in the current folder or directly under the root needs no folder made.
    if (slash == std::string::npos || slash == 0)
        return true;
    const std::string folder = settingsPath.substr(0, slash);
    // Creates each level from the top, since mkdir makes only one: for /a/b/Settings.dat first /a,
    // then /a/b. The search starts at 1 to skip the leading slash, and npos makes substr return
    // the whole folder for the last round.
    for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (at == std::string::npos)
            break;
    }
    // EEXIST is also what mkdir reports when a plain file has the name, so only this test proves
    // that the last level is a folder.
    struct stat info = {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string helpText(const std::string& programName) {
    return "Usage: " + programName + " [options] [settings file]\n"
           "\n"
           "Tidewell, an FTP client. Its settings and saved sites live in one file: the one\n"
           "named here, else Settings.dat in the current folder. A file that does not exist\n"
           "is created when Tidewell ends.\n"
           "\n"
           "Options:\n"
           "  --user-settings  use $XDG_CONFIG_HOME/tidewell/Settings.dat\n"
           "                   (~/.config/tidewell/Settings.dat without XDG_CONFIG_HOME),\n"
           "                   as the desktop menu entry does\n"
           "  --help           show this help and end\n"
           "  --version        show the version and end\n"
           "  --               what follows is the settings file, even if it starts with -\n"
           "\n"
           "Qt's own options (-style, -platform, ...) are accepted as well.\n";
}

} // namespace tw
