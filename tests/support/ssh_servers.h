#pragma once
// SSH peers for the SFTP tests: OpenSSH's sshd (root only) with a configuration, host key and
// authorized_keys of its own on 127.0.0.1 or ::1 and a free port; python3-asyncssh's server
// (root-free) for password and keyboard-interactive logins; ssh-agent; keys made by ssh-keygen.
// Never the machine's own sshd or the real ~/.ssh. Qt-free.
#include "pyftpd_server.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace tw::test {

// Runs a program to its end; returns its exit status (-1 when it could not run). `env` entries
// ("NAME=value") are added to the environment.
int runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// ssh-keygen -t type: writes path and path.pub. An empty passphrase leaves the key clear.
bool makeKey(const std::string& path, const std::string& type = "ed25519",
             const std::string& passphrase = "");

class SshdServer {
public:
    struct Options {
        std::string host = "127.0.0.1";      // "::1" for IPv6
        std::vector<std::string> extraConfig; // further sshd_config lines, before the defaults
    };
    explicit SshdServer(const Options& options);
    SshdServer() : SshdServer(Options{}) {}
    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    bool ok() const { return port_ > 0; }
    const std::string& whyNot() const { return whyNot_; } // when !ok()
    int port() const { return port_; }
    const std::string& host() const { return host_; }
    std::string hostPublicKey() const;       // "ssh-ed25519 AAAA..." of its host key
    std::string authorizedKeysPath() const { return dir_.file("authorized_keys"); }
    void authorize(const std::string& publicKeyFile) const; // appends that .pub
    std::string log() const { return readFile(dir_.file("sshd.log")); }

private:
    TempDir dir_;
    std::string host_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string whyNot_;
};

// tests/support/asyncssh_server.py: logins by password or keyboard-interactive, SFTP behind.
class AsyncSshServer {
public:
    struct Options {
        std::string user = "user";
        std::string password = "secret";
        std::string mode = "password"; // "password", "kbdint", "kbdint-code", "close-on-auth"
        std::string code = "424242";   // the second prompt's answer in "kbdint-code"
    };
    explicit AsyncSshServer(const Options& options);
    bool ok() const { return process_.port() > 0; }
    int port() const { return process_.port(); }

private:
    TempDir dir_;
    PortProcess process_;
};

// ssh-agent -D -a SOCK of the test's own; stopped on destruction.
class SshAgent {
public:
    SshAgent();
    ~SshAgent();
    SshAgent(const SshAgent&) = delete;
    SshAgent& operator=(const SshAgent&) = delete;
    bool ok() const { return ok_; }
    const std::string& socketPath() const { return socket_; }
    bool add(const std::string& keyPath) const; // ssh-add

private:
    TempDir dir_;
    std::string socket_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

} // namespace tw::test
