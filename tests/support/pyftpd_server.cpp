/*
 * Runs a Python FTP server as a child process and gives tests temporary folders and whole-file
 * reads and writes. The options become a command line, which PortProcess forks and executes with
 * pipes on stdin and stdout; its constructor blocks until the port is announced or the start has
 * failed. The stdin pipe then stays open for as long as the object lives.
 */
#include "pyftpd_server.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#ifndef TW_TEST_SUPPORT_DIR
#error "TW_TEST_SUPPORT_DIR must name tests/support"
#endif

namespace tw::test {

namespace {

// Root, user and password are passed every time; another option left at its default adds no
// argument.
std::vector<std::string> pyftpdArgs(const PyFtpdServer::Options& o) {
    std::vector<std::string> args = {"/usr/bin/python3", std::string(TW_TEST_SUPPORT_DIR) + "/pyftpd_server.py",
                                     "--root", o.root, "--user", o.user, "--password", o.password};
    if (o.anonymous) args.push_back("--anonymous");
    if (o.noMlsd) args.push_back("--no-mlsd");
    if (o.noActive) args.push_back("--no-active");
    if (o.host != "127.0.0.1") {
        args.push_back("--host");
        args.push_back(o.host);
    }
    if (!o.tlsCertificate.empty()) {
        args.push_back("--tls-cert");
        args.push_back(o.tlsCertificate);
    }
    if (o.passivePort > 0) {
        args.push_back("--passive-port");
        args.push_back(std::to_string(o.passivePort));
    }
    if (o.port > 0) {
        args.push_back("--port");
        args.push_back(std::to_string(o.port));
    }
    if (o.idleTimeoutSeconds > 0) {
        args.push_back("--idle-timeout");
        args.push_back(std::to_string(o.idleTimeoutSeconds));
    }
    return args;
}

} // namespace

PortProcess::PortProcess(std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe(in) != 0)
        return;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails; the parent then reads end of file and port_ stays 0.
        _exit(127);
    }
    // The parent drops its copies of the child's ends; while it held out[1], the read below would
    // not see end of file when the child dies early.
    close(in[0]);
    close(out[1]);
    stdinFd_ = in[1];
    // Wait up to 15 s for "PORT n".
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 15000) > 0) {
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, size_t(n));
    }
    close(out[0]);
    // For "PORT 2121", skipping 5 characters leaves 2121; other output keeps port_ at 0.
    if (line.rfind("PORT ", 0) == 0)
        port_ = std::atoi(line.c_str() + 5);
}

PortProcess::~PortProcess() {
    if (stdinFd_ >= 0) close(stdinFd_);
    if (pid_ > 0) {
        // The wait after the signal reaps the child, so no zombie stays behind.
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

PyFtpdServer::PyFtpdServer(const Options& o) : root_(o.root), process_(pyftpdArgs(o)) {}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tidewell-test-XXXXXX").string();
    // mkdtemp fills in the X's in place; on failure path_ stays empty and the destructor deletes
    // nothing.
    if (char* p = mkdtemp(tmpl.data()))
        path_ = p;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace tw::test
