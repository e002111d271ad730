/*
 * Starts the SSH peers of the tests as child processes and waits until each can be used. The
 * helpers fork a program, pick a free port and stop a child. The sshd wrapper writes a key and a
 * configuration into its own temporary folder, then watches the log until the daemon listens. The
 * agent wrapper waits for its socket in the same way, while the asyncssh wrapper leaves start and
 * port to PortProcess. Failures are not thrown: they leave ok() false.
 */
#include "ssh_servers.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef TW_TEST_SUPPORT_DIR
#error "TW_TEST_SUPPORT_DIR must name tests/support"
#endif

namespace tw::test {

namespace {

// Forks and replaces the child with args[0], which must be a full path because execv does not
// search PATH. Returns the child's pid, or -1 when the fork failed; a failed exec shows only
// later, as exit status 127.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            bool quiet) {
    pid_t pid = fork();
    if (pid == 0) {
        // putenv keeps the pointer instead of copying the text; the strings live in the child's
        // copy of `env`, which lasts until the exec.
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        if (quiet) {
            int null = ::open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit skips exit handlers and buffered output inherited from the test process, which
        // must not run twice.
        _exit(127);
    }
    return pid;
}

// Asks the child to end and blocks until it is reaped. The guard matters: kill() with -1 or 0
// would signal many processes instead of one.
void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

// Binds to port 0, so the kernel picks a free port, and reads the choice back with getsockname.
// The socket is closed before returning so the server can bind the port itself; 0 means failure.
int freePort(const std::string& host) {
    const bool v6 = host.find(':') != std::string::npos;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_storage a{};
    socklen_t len = 0;
    if (v6) {
        auto* s = reinterpret_cast<sockaddr_in6*>(&a);
        s->sin6_family = AF_INET6;
        inet_pton(AF_INET6, host.c_str(), &s->sin6_addr);
        len = sizeof *s;
    } else {
        auto* s = reinterpret_cast<sockaddr_in*>(&a);
        s->sin_family = AF_INET;
        inet_pton(AF_INET, host.c_str(), &s->sin_addr);
        len = sizeof *s;
    }
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                  : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    ::close(fd);
    return port;
}

} // namespace

// Gives the exit status of a program that ended by itself, 127 when the exec failed, and -1 when
// the fork or the wait failed or a signal ended it.
int runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    pid_t pid = spawn(argv, env, true);
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// No shell is involved, so an empty passphrase reaches ssh-keygen as a real empty argument.
bool makeKey(const std::string& path, const std::string& type, const std::string& passphrase) {
    return runProgram({"/usr/bin/ssh-keygen", "-q", "-t", type, "-N", passphrase, "-C",
                       "test-key", "-f", path}) == 0;
}

// Every early return leaves port_ at 0, so ok() is false and whyNot_ holds the reason.
SshdServer::SshdServer(const Options& o) : host_(o.host) {
    if (geteuid() != 0) {
        whyNot_ = "OpenSSH's sshd needs root to run; these tests run as root in CI.";
        return;
    }
    if (access("/usr/sbin/sshd", X_OK) != 0) {
        whyNot_ = "/usr/sbin/sshd is not installed (Debian's openssh-server).";
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories("/run/sshd", ec);
    if (!makeKey(dir_.file("host_ed25519"))) {
        whyNot_ = "ssh-keygen could not make a host key.";
        return;
    }
    writeFile(authorizedKeysPath(), "");
    const int port = freePort(host_);
    std::ofstream conf(dir_.file("sshd_config"));
    // sshd takes the first value it finds for most keywords, so a "PasswordAuthentication yes"
    // here beats the "no" written below.
    for (const auto& line : o.extraConfig) conf << line << "\n";
    // An IPv6 address needs brackets before the port: "::1" and 2222 give "[::1]:2222".
    conf << "ListenAddress " << (host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_)
         << ":" << port << "\n"
         << "HostKey " << dir_.file("host_ed25519") << "\n"
         << "PidFile " << dir_.file("sshd.pid") << "\n"
         << "AuthorizedKeysFile " << authorizedKeysPath() << "\n"
         << "StrictModes no\nUsePAM no\nPermitRootLogin yes\nPasswordAuthentication no\n"
         << "KbdInteractiveAuthentication no\nLogLevel VERBOSE\nMaxStartups 100\n"
         << "Subsystem sftp /usr/lib/openssh/sftp-server\n";
    // Closing flushes the text; sshd must find the whole file when it starts.
    conf.close();
    // With -D sshd stays in the foreground, so pid_ is the daemon itself and stop() reaches it. -E
    // sends its messages to the file log() reads.
    pid_ = spawn({"/usr/sbin/sshd", "-D", "-f", dir_.file("sshd_config"), "-E",
                  dir_.file("sshd.log")},
                 {}, true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (log().find("Server listening") != std::string::npos) {
            port_ = port;
            return;
        }
        int status = 0;
        // An early exit ends the wait at once. The child is reaped here, so pid_ goes back to -1
        // to keep the destructor from signalling a reused pid.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    whyNot_ = "sshd did not start: " + log();
}

SshdServer::~SshdServer() {
    stop(pid_);
}

std::string SshdServer::hostPublicKey() const {
    std::string key = readFile(dir_.file("host_ed25519.pub"));
    // "type base64 comment": keep the first two fields.
    const std::size_t second = key.find(' ', key.find(' ') + 1);
    // For "ssh-ed25519 AAAA test-key" the second space is at index 16, leaving "ssh-ed25519 AAAA".
    // Without a second space the whole text is returned.
    return key.substr(0, second);
}

void SshdServer::authorize(const std::string& publicKeyFile) const {
    std::ofstream out(authorizedKeysPath(), std::ios::app);
    out << readFile(publicKeyFile);
}

AsyncSshServer::AsyncSshServer(const Options& o)
    : process_({"/usr/bin/python3", std::string(TW_TEST_SUPPORT_DIR) + "/asyncssh_server.py",
                "--host-key", dir_.file("host_key"), "--user", o.user, "--password", o.password,
                "--mode", o.mode, "--code", o.code}) {}

// The socket path needs dir_, which is declared first and so exists by then. The agent is usable
// once that path is a socket; after ten seconds ok_ stays false.
SshAgent::SshAgent() : socket_(dir_.file("agent.sock")) {
    pid_ = spawn({"/usr/bin/ssh-agent", "-D", "-a", socket_}, {}, true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until && !ok_) {
        struct stat st{};
        ok_ = ::stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
        if (!ok_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SshAgent::~SshAgent() {
    stop(pid_);
}

bool SshAgent::add(const std::string& keyPath) const {
    // SSH_AUTH_SOCK is set in the child alone, so the test process's own environment is unchanged.
    return runProgram({"/usr/bin/ssh-add", "-q", keyPath}, {"SSH_AUTH_SOCK=" + socket_}) == 0;
}

} // namespace tw::test
