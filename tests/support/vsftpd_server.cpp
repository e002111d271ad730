/*
 * Runs a vsftpd of the test's own on a loopback port and ends it with the object. The constructor
 * prepares the folders and their owners, then tries up to five ports. For each, start() writes the
 * configuration, forks the server and polls until it greets, exits or runs out of time. port_ and
 * pid_ are set only after a success, and that is what ok() and the destructor rely on. Whether the
 * process is root decides between a chrooted server and one running as the launching user, and so
 * which paths a client must use.
 */
#include "vsftpd_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tw::test {

namespace {

constexpr const char* kVsftpd = "/usr/sbin/vsftpd";

// The loopback address of the family, at `port`.
socklen_t loopback(bool ipv6, int port, sockaddr_storage& out) {
    // Clears the whole storage first, so fields not set below, such as the IPv6 scope, are zero.
    // The returned length is the family's own, as bind and connect expect.
    out = {};
    if (ipv6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(out);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(uint16_t(port));
        a.sin6_addr = in6addr_loopback;
        return sizeof a;
    }
    auto& a = reinterpret_cast<sockaddr_in&>(out);
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sizeof a;
}

// Port 0 lets the kernel choose; getsockname tells which port it took. Returns 0 when any step
// fails.
int freeLoopbackPort(bool ipv6) {
    sockaddr_storage a;
    socklen_t len = loopback(ipv6, 0, a);
    int fd = socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6&>(a).sin6_port)
                    : ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);
    close(fd);
    return port;
}

// Connects and reads the greeting; true once the server answers with 220 (with implicit TLS:
// once it accepts, as the greeting comes only after a handshake).
bool greets(bool ipv6, int port, bool implicitTls) {
    sockaddr_storage a;
    socklen_t len = loopback(ipv6, port, a);
    int fd = socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = false;
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&a), len) == 0;
    if (connected && implicitTls) {
        // The server would wait for a TLS handshake here, so reading would only run into the
        // timeout.
        ok = true;
    } else if (connected) {
        pollfd p{fd, POLLIN, 0};
        char buf[4];
        // poll limits the wait for the first byte to two seconds, and MSG_WAITALL gathers all
        // three even if they arrive apart. Comparing three characters also accepts the "220-" of a
        // multi-line greeting.
        ok = poll(&p, 1, 2000) > 0 && recv(fd, buf, 3, MSG_WAITALL) == 3 &&
             std::string(buf, 3) == "220";
    }
    close(fd);
    return ok;
}

} // namespace

VsftpdServer::VsftpdServer() : VsftpdServer(Options()) {}

// Each early return leaves port_ at 0 and the reason in error_.
VsftpdServer::VsftpdServer(const Options& options) : host_(options.ipv6 ? "::1" : "127.0.0.1") {
    if (dir_.path().empty()) {
        error_ = "no temporary folder";
        return;
    }
    if (access(kVsftpd, X_OK) != 0) {
        error_ = std::string(kVsftpd) + " is not installed";
        return;
    }
    root_ = dir_.file("root");
    pub_ = root_ + "/pub";
    config_ = dir_.file("vsftpd.conf");
    output_ = dir_.file("vsftpd.out");
    // start() names this folder as secure_chroot_dir, so it must exist. The chmod below is needed
    // because mkdir obeys the umask: under 077 the root would become 0700 and the ftp user could
    // not enter it.
    std::string empty = dir_.file("empty");
    // vsftpd refuses a chroot the logged-in user may write to: the root is root's, 0755, and
    // only pub/ belongs to the server's user.
    if (mkdir(root_.c_str(), 0755) != 0 || mkdir(pub_.c_str(), 0755) != 0 ||
        mkdir(empty.c_str(), 0755) != 0 || chmod(root_.c_str(), 0755) != 0) {
        error_ = "cannot make the server's folders";
        return;
    }
    // Decided once, as the configuration and remotePath() must agree on it.
    chrooted_ = geteuid() == 0;
    if (chrooted_) {
        passwd* ftp = getpwnam("ftp");
        if (!ftp) {
            error_ = "no system user \"ftp\" (the vsftpd package creates it)";
            return;
        }
        if (chown(pub_.c_str(), ftp->pw_uid, ftp->pw_gid) != 0) {
            error_ = "cannot give pub/ to the ftp user";
            return;
        }
    }
    // The free port may be taken between the probe and vsftpd's bind: try a few.
    for (int attempt = 0; attempt < 5 && !ok(); ++attempt) {
        // A failed probe or start uses up one of the five attempts. error_ keeps the last
        // failure's text.
        int port = freeLoopbackPort(options.ipv6);
        if (port > 0 && start(options, port))
            port_ = port;
    }
}

// Writes the configuration for one port, starts vsftpd with it and waits for its answer. On false
// no child is left behind, so the caller may try again with another port.
bool VsftpdServer::start(const Options& o, int port) {
    std::ostringstream c;
    if (o.ipv6)
        c << "listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n";
    else
        c << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n";
    // background=NO keeps the listener in the forked process, so its pid is the one to wait for
    // and to kill. vsftpd accepts no spaces around the equals sign.
    c << "listen_port=" << port << "\n"
      << "background=NO\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
      << "anonymous_enable=YES\nlocal_enable=NO\nanon_root=" << root_ << "\n"
      << "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
      << "anon_other_write_enable=YES\nanon_umask=022\nanon_world_readable_only=NO\n"
      << "no_anon_password=" << (o.noAnonPassword ? "YES" : "NO") << "\n"
      << "port_enable=" << (o.active ? "YES" : "NO") << "\n"
      << "pasv_enable=" << (o.passive ? "YES" : "NO") << "\n"
      << "connect_from_port_20=NO\nhide_ids=" << (o.hideIds ? "YES" : "NO") << "\n"
      << "delay_failed_login=0\ndirmessage_enable=NO\nuse_localtime=NO\nxferlog_enable=NO\n"
      << "secure_chroot_dir=" << dir_.file("empty") << "\n";
    // As root the sessions work as "ftp", the user the constructor gave pub/ to.
    if (chrooted_)
        c << "ftp_username=ftp\nnopriv_user=nobody\n";
    else
        c << "run_as_launching_user=YES\n";
    if (!o.bannedPasswords.empty()) {
        std::string list;
        // One password per line: "a" and "b" become "a\nb\n".
        for (const std::string& p : o.bannedPasswords)
            list += p + "\n";
        writeFile(dir_.file("banned"), list);
        c << "deny_email_enable=YES\nbanned_email_file=" << dir_.file("banned") << "\n";
    }
    if (!o.banner.empty()) {
        writeFile(dir_.file("banner"), o.banner);
        c << "banner_file=" << dir_.file("banner") << "\n";
    }
    // Stays empty unless a TLS version is asked for; the child sets OPENSSL_CONF only when it is
    // filled.
    std::string opensslConf;
    if (!o.tlsCertificate.empty()) {
        // vsftpd's own default ciphers are ones OpenSSL 3 no longer offers.
        c << "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
          << "force_anon_data_ssl=YES\nrequire_ssl_reuse=YES\nssl_ciphers=HIGH\n"
          << "ssl_sslv2=NO\nssl_sslv3=NO\nssl_tlsv1=YES\n"
          << "rsa_cert_file=" << o.tlsCertificate << "\nrsa_private_key_file="
          << o.tlsCertificate << "\n"
          << "implicit_ssl=" << (o.implicitTls ? "YES" : "NO") << "\n";
        if (!o.tlsVersion.empty()) {
            // vsftpd has no switch per version: OpenSSL's configuration caps it.
            opensslConf = dir_.file("openssl.cnf");
            // Equal lower and upper limits leave a single version: "TLSv1.2" in both refuses 1.1
            // as well as 1.3.
            writeFile(opensslConf, "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\n"
                                   "system_default = tls\n[tls]\nMinProtocol = " +
                                       o.tlsVersion + "\nMaxProtocol = " + o.tlsVersion + "\n");
        }
    }
    // Written last, so that these lines override the settings above.
    for (const std::string& line : o.extraConfig)
        c << line << "\n";
    writeFile(config_, c.str());

    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        // Truncated on each attempt, so the output belongs to the latest server alone.
        int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0)
            _exit(126);
        // The redirection must come before the closing below, which drops every descriptor from 3
        // up, `in` and `out` included.
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // Sockets and files of the test process must not live on in the server.
        syscall(SYS_close_range, 3u, ~0u, 0u);
        // Set in the child only; the test process's own OpenSSL keeps its full range of versions.
        if (!opensslConf.empty())
            setenv("OPENSSL_CONF", opensslConf.c_str(), 1);
        execl(kVsftpd, kVsftpd, config_.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // The exit is checked before the greeting: if vsftpd has already ended because the port
        // was taken, another listener's greeting must not count as its own.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            error_ = "vsftpd ended: " + readFile(output_);
            return false;
        }
        if (greets(o.ipv6, port, o.implicitTls)) {
            pid_ = pid;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "vsftpd did not answer on port " + std::to_string(port);
    // pid_ was never set, so the destructor would not stop this child; it is killed and reaped
    // here.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

VsftpdServer::~VsftpdServer() {
    if (pid_ <= 0)
        return;
    // Its sessions end with it (vsftpd ties each to the listener's life).
    kill(pid_, SIGTERM);
    // 250 waits of 20 ms give the server about five seconds to end before SIGKILL. It is reaped
    // either way, before dir_ is destroyed.
    for (int i = 0; i < 250; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

std::string VsftpdServer::log() const {
    std::string text = error_;
    // output_ is still empty when the constructor gave up before naming its files.
    if (!output_.empty()) {
        std::string out = readFile(output_);
        if (!out.empty())
            text += (text.empty() ? "" : "\n") + out;
    }
    return text;
}

} // namespace tw::test
