#pragma once
// Starts tests/support/pyftpd_server.py (Debian's pyftpdlib via /usr/bin/python3) on
// 127.0.0.1 (or ::1) and a free port; stops it on destruction. Qt-free.
#include <string>
#include <sys/types.h>
#include <vector>

namespace tw::test {

// A helper process of the tests (a python server): it prints "PORT <n>" once listening and ends
// when its stdin closes; it is stopped on destruction.
class PortProcess {
public:
    explicit PortProcess(std::vector<std::string> argv);
    ~PortProcess();
    PortProcess(const PortProcess&) = delete;
    PortProcess& operator=(const PortProcess&) = delete;
    int port() const { return port_; } // 0 when it did not start
private:
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int port_ = 0;
};

class PyFtpdServer {
public:
    struct Options {
        std::string root;
        std::string user = "user";
        std::string password = "secret";
        bool anonymous = false;
        bool noMlsd = false;
        bool noActive = false;
        std::string host = "127.0.0.1"; // the numeric address it listens on: "::1" for IPv6
        // TLS (TLS_FTPHandler): a PEM file with key and certificate turns it on, required
        // for the login and the data connections.
        std::string tlsCertificate{};
        int passivePort = 0; // the one port of passive data connections (0: any)
        int port = 0;        // the control port (0: a free one); a restart gives the last one
        int idleTimeoutSeconds = 0; // the server ends a session idle this long (0: its default)
    };
    explicit PyFtpdServer(const Options& options);
    bool ok() const { return process_.port() > 0; }
    int port() const { return process_.port(); }
    const std::string& root() const { return root_; }

private:
    std::string root_;
    PortProcess process_;
};

// A fresh temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

} // namespace tw::test
