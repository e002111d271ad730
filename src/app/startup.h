#pragma once
// Start-up and shut-down of the program: sockets, the settings path from the command line, the
// settings file, the single-instance test, the main window's run, and the settings written back.
#include <functional>
#include <string>
#include <vector>

namespace tw::app {

inline constexpr const char* kApplicationName = "Tidewell";
inline constexpr const char* kSocketsFailedText = "Network sockets initialization failed.";
inline constexpr const char* kSecondInstanceText =
    "You may only run one instance of this application.";
inline constexpr const char* kSecondInstanceCaption = "Tidewell Alert";

// Prepares the process for sockets: a write to a closed peer must fail, not kill the process.
bool startSockets();

// With TIDEWELL_AUTO_ANSWER=1 in the environment every message box is answered with its default
// button shortly after it opens, and its caption and text are written to standard error. For
// tests that run the program itself, where nobody can press a button. With "hold" the box is
// reported the same way but left open.
void installAutoAnswerIfRequested();

// Calls request on the UI thread when the process gets SIGTERM or SIGINT.
void onTerminationRequest(std::function<void()> request);

// The whole run, with the QApplication already made; args are the program's arguments as Qt
// left them (its own options taken out). Returns the exit code.
int runTidewell(const std::vector<std::string>& args);

} // namespace tw::app
