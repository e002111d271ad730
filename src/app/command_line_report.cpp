/*
 * Answers command lines that end before the window opens: help and version go to standard output
 * with code 0, while an error leaves the switch and goes to standard error with code 2, so the
 * caller can return the result as the exit code.
 */
#include "app/command_line_report.h"

#include <cstdio>

namespace tw::app {

namespace {

// Keeps what follows the last slash, so /usr/bin/tidewell gives tidewell; an empty argv0 or one
// ending in a slash falls back to the fixed name.
std::string programName(const std::string& argv0) {
    const size_t slash = argv0.rfind('/');
    std::string name = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
    return name.empty() ? std::string("tidewell") : name;
}

} // namespace

int reportCommandLine(const CommandLine& line, const std::string& argv0) {
    switch (line.action) {
    case CommandLine::Action::Run:
        return 0;
    case CommandLine::Action::Help:
        std::fputs(helpText(programName(argv0)).c_str(), stdout);
        std::fflush(stdout);
        return 0;
    case CommandLine::Action::Version:
        std::printf("%s\n", kVersionText);
        std::fflush(stdout);
        return 0;
    case CommandLine::Action::Error:
        break;
    }
    const std::string name = programName(argv0);
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", name.c_str(),
                 line.error.c_str(), name.c_str());
    return 2;
}

} // namespace tw::app
