// GoogleTest main for tests that need an X server: starts a private Xvfb, runs the tests on it,
// and ends it.
#include <QApplication>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <xcb/xcb.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The pid in the X server's lock file of `number`, or -1.
long lockOwner(int number) {
    FILE* f = fopen(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), "r");
    if (!f)
        return -1;
    long pid = -1;
    if (fscanf(f, "%ld", &pid) != 1)
        pid = -1;
    fclose(f);
    return pid;
}

// An Xvfb of our own on a random high display number (other servers may start at the same
// moment, so the number is tried, not assumed): the server is ours once we can connect to it,
// its lock file names it and it still runs. Several numbers are tried before giving up.
// -noreset: the probe that connects first must not make the server start over as it leaves.
pid_t startXvfb(std::string& display) {
    std::mt19937 pick(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int number = 2000 + static_cast<int>(pick() % 50000);
        const std::string name = ":" + std::to_string(number);
        if (lockOwner(number) != -1)
            continue; // someone's server
        pid_t pid = fork();
        if (pid == 0) {
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1280x1000x24", "-noreset",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid < 0)
            return -1;
        for (int wait = 0; wait < 200; ++wait) { // up to 10 s
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                break; // it did not start (the number was taken): try another
            xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
            const bool up = c && !xcb_connection_has_error(c);
            if (c)
                xcb_disconnect(c);
            if (up && lockOwner(number) == pid && waitpid(pid, nullptr, WNOHANG) == 0) {
                display = name;
                return pid;
            }
            usleep(50000);
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    std::string display;
    pid_t xvfb = startXvfb(display);
    if (xvfb < 0) {
        fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        std::string dir = (std::filesystem::temp_directory_path() / "tidewell-test-runtime").string();
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    int result;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    return result;
}
