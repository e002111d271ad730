#include "app/startup.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Qt takes some options out of argv; the settings path is read from what the program got.
    const std::vector<std::string> args(argv, argv + argc);
    QApplication app(argc, argv);
    return tw::app::runTidewell(args);
}
