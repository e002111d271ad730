#pragma once
// What the command line asks for besides running: help, the version, or a wrong option.
#include "core/command_line.h"

#include <string>

namespace tw::app {

// Prints the help or the version on standard output (returns 0), or the error and a hint on
// standard error (returns 2). For a Run line it prints nothing and returns 0.
int reportCommandLine(const CommandLine& line, const std::string& argv0);

} // namespace tw::app
