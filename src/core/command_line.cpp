#include "core/command_line.h"

#include "core/text_util.h"

namespace tw {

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
    for (size_t i = 1; i < argv.size(); ++i) {
        line += ' ';
        line += argv[i];
    }
    return line;
}

} // namespace tw
