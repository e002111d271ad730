#pragma once
// Starts tests/support/http_page_server.py on 127.0.0.1 and a free port, serving one page,
// and points libcurl at it as the HTTP proxy. Header-only: the Finder window tests use it too.
#include "pyftpd_server.h"

#include <csignal>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef TW_SOURCE_DIR
#error "TW_SOURCE_DIR must name the source tree"
#endif

namespace tw::test {

class PageServer {
  public:
    struct Options {
        std::string page;
        int status = 200;
        bool hold = false; // never answer
        int truncate = -1; // send only this many bytes of the page, then close
    };

    explicit PageServer(const Options& o) {
        writeFile(dir_.file("page.html"), o.page);
        std::vector<std::string> args = {"/usr/bin/python3",
                                         std::string(TW_SOURCE_DIR) +
                                             "/tests/support/http_page_server.py",
                                         "--page",
                                         dir_.file("page.html"),
                                         "--status",
                                         std::to_string(o.status),
                                         "--log",
                                         logPath()};
        if (o.hold)
            args.push_back("--hold");
        if (o.truncate >= 0) {
            args.push_back("--truncate");
            args.push_back(std::to_string(o.truncate));
        }
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdinFd_ = in[1];
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&p, 1, 15000) > 0) {
            char buf[128];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, size_t(n));
        }
        close(out[0]);
        if (line.rfind("PORT ", 0) == 0)
            port_ = std::atoi(line.c_str() + 5);
    }

    ~PageServer() {
        if (stdinFd_ >= 0)
            close(stdinFd_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::string proxyUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // What the server saw: "REQUEST <request line>" and the User-Agent, Cache-Control and
    // Pragma headers of every request.
    std::string log() const { return readFile(logPath()); }

  private:
    std::string logPath() const { return dir_.file("requests.log"); }
    TempDir dir_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int port_ = 0;
};

// Sends libcurl's plain HTTP requests to `proxyUrl` for the life of the object.
class ProxyEnv {
  public:
    explicit ProxyEnv(const std::string& proxyUrl) {
        save("http_proxy");
        save("no_proxy");
        save("NO_PROXY");
        setenv("http_proxy", proxyUrl.c_str(), 1);
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
    }
    ~ProxyEnv() {
        for (auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    ProxyEnv(const ProxyEnv&) = delete;
    ProxyEnv& operator=(const ProxyEnv&) = delete;

  private:
    void save(const char* name) {
        const char* v = std::getenv(name);
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A proxy address on loopback where nothing listens: every request fails at once.
inline std::string deadProxyUrl() {
    return "http://127.0.0.1:1";
}

} // namespace tw::test
