#pragma once
// An X server of the test's own (Xvfb on a display number it picks itself, -displayfd) with
// openbox managing its windows, and a way to run cases of this test binary in a child process
// on that display. Both processes are ended by their ids when the session goes.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tw::test {

class X11Session {
public:
    // What is missing for a session, or empty when Xvfb and openbox are installed.
    static std::string missing() {
        std::string m;
        for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/openbox"})
            if (access(tool, X_OK) != 0)
                m += std::string(m.empty() ? "" : ", ") + tool;
        return m;
    }

    explicit X11Session(const std::string& screen = "1280x1000x24") {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        xvfb_ = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                       screen, "-nolisten", "tcp", "-noreset"},
                      {});
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && poll(&p, 1, 15000) > 0) {
            char buf[32];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            number.append(buf, size_t(n));
        }
        close(fds[0]);
        if (number.empty() || number.find('\n') == std::string::npos)
            return;
        display_ = ":" + number.substr(0, number.find('\n'));
        const std::string config = configDir();
        openbox_ = spawn({"/usr/bin/openbox", "--sm-disable"},
                         {{"DISPLAY", display_}, {"XDG_CONFIG_HOME", config}});
        // openbox owns the screen's WM selection once it manages windows.
        for (int i = 0; i < 300 && !managed(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~X11Session() {
        for (pid_t pid : {openbox_, xvfb_}) {
            if (pid <= 0)
                continue;
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        std::error_code ec;
        if (!config_.empty())
            std::filesystem::remove_all(config_, ec);
    }
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    bool ok() const { return !display_.empty() && openbox_ > 0 && managed(); }
    const std::string& display() const { return display_; }

    struct Run {
        int status = -1; // the exit status, -1 when it did not end normally
        std::string output;
    };

    // Runs the cases of this binary matching `filter` on the session's display (xcb), with
    // `env` added; the cases see TW_UNDER_WM set.
    Run runCases(const std::string& filter, std::map<std::string, std::string> env) const {
        env["DISPLAY"] = display_;
        env["QT_QPA_PLATFORM"] = "xcb";
        env["TW_UNDER_WM"] = "1";
        const std::string log = config_ + "/child.log";
        const pid_t pid = spawn({"/proc/self/exe", "--gtest_filter=" + filter}, env, log);
        Run run;
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            run.status = WEXITSTATUS(status);
        std::ifstream in(log);
        std::ostringstream text;
        text << in.rdbuf();
        run.output = text.str();
        return run;
    }

private:
    // openbox is ready once it tells which hints it supports, the frame-extents request among
    // them (a window made before that would be framed without being asked).
    bool managed() const {
        if (display_.empty() || config_.empty())
            return false;
        const std::string out = config_ + "/supported.txt";
        const pid_t pid =
            spawn({"/usr/bin/xprop", "-root", "_NET_SUPPORTED"}, {{"DISPLAY", display_}}, out);
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            return false;
        std::ifstream in(out);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str().find("_NET_REQUEST_FRAME_EXTENTS") != std::string::npos;
    }

    const std::string& configDir() {
        if (config_.empty()) {
            std::string tmpl =
                (std::filesystem::temp_directory_path() / "tidewell-x11-XXXXXX").string();
            if (char* p = mkdtemp(tmpl.data()))
                config_ = p;
        }
        return config_;
    }

    // fork + execve with the environment plus `env`; output goes to `outPath` (or nowhere).
    // Everything the child needs is made before the fork: the parent has threads.
    static pid_t spawn(std::vector<std::string> args, const std::map<std::string, std::string>& env,
                       const std::string& outPath = {}) {
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e) {
            const std::string var = *e;
            if (!env.count(var.substr(0, var.find('='))))
                vars.push_back(var);
        }
        for (const auto& [name, value] : env)
            vars.push_back(name + "=" + value);
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& v : vars)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        const int out = open(outPath.empty() ? "/dev/null" : outPath.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t pid = fork();
        if (pid == 0) {
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (out >= 0)
            close(out);
        return pid;
    }

    pid_t xvfb_ = -1;
    pid_t openbox_ = -1;
    std::string display_;
    std::string config_;
};

} // namespace tw::test
