#include "app/command_line_report.h"
#include "app/startup.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Help and the version need no display and touch no file.
    const std::vector<std::string> given(argv, argv + argc);
    tw::CommandLine early;
    early.action = tw::informationalAction(given);
    if (early.action != tw::CommandLine::Action::Run)
        return tw::app::reportCommandLine(early, given.empty() ? std::string() : given[0]);
    // Qt takes its own options (-style, -platform, ...) out of argv; the rest is ours.
    QApplication app(argc, argv);
    return tw::app::runTidewell(std::vector<std::string>(argv, argv + argc));
}
