// GoogleTest main for widget tests: one QApplication for the whole run, made only after test
// listing (discovery must not need a display).
#include "ui/common/app_state.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        std::string dir = (std::filesystem::temp_directory_path() / "tidewell-test-runtime").string();
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    // The windows save sites as they change: into a folder of this run, not the working one.
    std::string settingsFolder =
        (std::filesystem::temp_directory_path() / "tidewell-test-XXXXXX").string();
    if (!::mkdtemp(settingsFolder.data()))
        return 1;
    tw::ui::appState().settingsPath = settingsFolder + "/Settings.dat";
    QApplication app(argc, argv);
    // The window tests follow one file at a time (the setting at 1); the transfer sessions'
    // own tests set it where they test several.
    tw::ui::appState().simultaneousTransfers.store(1);
    // The pixel tables were drawn for a small dialog font (8 point MS Sans Serif is about 9
    // pixels of DejaVu Sans): at it every tabled rectangle holds its caption and the windows lay
    // out exactly as tabled, which is what most tests check. The tests of larger fonts and
    // scales keep the desktop's font (TW_TEST_DESKTOP_FONT).
    if (!std::getenv("TW_TEST_DESKTOP_FONT")) {
        QFont dialogFont = QApplication::font();
        dialogFont.setPixelSize(9);
        QApplication::setFont(dialogFont);
    }
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(settingsFolder, ignored);
    return result;
}
