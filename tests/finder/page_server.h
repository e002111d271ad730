#pragma once
// Starts tests/support/http_page_server.py on 127.0.0.1 and a free port, serving one page,
// and points libcurl at it as the HTTP proxy. Header-only: the Finder window tests use it too.
#include "pyftpd_server.h"

#include <memory>
#include <optional>
#include <string>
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
        process_ = std::make_unique<PortProcess>(std::move(args));
    }

    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    bool ok() const { return port() > 0; }
    int port() const { return process_ ? process_->port() : 0; }
    std::string proxyUrl() const { return "http://127.0.0.1:" + std::to_string(port()); }
    // What the server saw: "REQUEST <request line>" and the User-Agent, Cache-Control and
    // Pragma headers of every request.
    std::string log() const { return readFile(logPath()); }

  private:
    std::string logPath() const { return dir_.file("requests.log"); }
    TempDir dir_;
    std::unique_ptr<PortProcess> process_;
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
