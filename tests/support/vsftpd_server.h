#pragma once
// Starts /usr/sbin/vsftpd standalone on 127.0.0.1 (or ::1) and a free port, with a configuration file
// of its own in a temporary folder; stops it on destruction. Qt-free.
//
// Logins are anonymous only: user "anonymous" (or "ftp"), any password, which the server asks
// for with 331 unless noAnonPassword. Any other user name is refused at USER with
// "530 This FTP server is anonymous only.". The client sees root() as "/", chrooted: "/" itself
// is read-only to it (vsftpd refuses a writable chroot); "/pub" (pubDir() on the local disk,
// pubPath() for the client) takes uploads, MKD, RMD, DELE, RNFR/RNTO. Files the test puts under
// root() must be readable by all (the default umask does that). No MLSD (vsftpd offers none), LIST only; EPSV, EPRT, SIZE, MDTM.
//
// Running as root the server chroots and works as the system user "ftp". Not as root, it runs as
// the launching user without chroot (vsftpd can do nothing else): paths then show the real
// folder and "/" is the real root, so tests should use remotePath()/pubPath().
#include "pyftpd_server.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace tw::test {

class VsftpdServer {
public:
    struct Options {
        bool active = true;          // PORT/EPRT allowed (port_enable)
        bool passive = true;         // PASV/EPSV allowed (pasv_enable)
        bool noAnonPassword = false; // USER anonymous answers 230 at once, no PASS asked
        bool hideIds = false;        // listings show "ftp ftp" instead of numeric owners
        std::vector<std::string> bannedPasswords; // anonymous passwords refused with 530
        std::string banner;          // lines of a multi-line 220 greeting (banner_file)
        std::vector<std::string> extraConfig; // further "key=value" lines, last wins
        // TLS: a PEM file with key and certificate turns it on, required for logins and data
        // (PROT P), with session reuse on data connections required (vsftpd's default).
        std::string tlsCertificate{};
        bool implicitTls = false;  // the handshake before the greeting
        std::string tlsVersion{};  // "TLSv1.2" or "TLSv1.3": the only one offered
        bool ipv6 = false;         // listens on ::1 alone (listen_ipv6) instead of 127.0.0.1
    };
    VsftpdServer();
    explicit VsftpdServer(const Options& options);
    ~VsftpdServer();
    VsftpdServer(const VsftpdServer&) = delete;
    VsftpdServer& operator=(const VsftpdServer&) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    const std::string& host() const { return host_; } // "127.0.0.1" or "::1", numeric
    const std::string& root() const { return root_; }  // the client's "/" on the local disk
    const std::string& pubDir() const { return pub_; } // the client's "/pub", writable
    // The path the client uses for a path under root() ("/" + ...): the same when chrooted,
    // root() in front when not.
    std::string remotePath(const std::string& underRoot) const {
        return chrooted_ ? underRoot : root_ + underRoot;
    }
    std::string pubPath() const { return remotePath("/pub"); } // "/pub" when chrooted
    static constexpr const char* kUser = "anonymous";
    static constexpr const char* kPassword = "tester@example.com";
    bool chrooted() const { return chrooted_; }
    // What went wrong when ok() is false, or what the server wrote to its output.
    std::string log() const;

private:
    bool start(const Options& options, int port);

    TempDir dir_;
    std::string host_;
    std::string root_;
    std::string pub_;
    std::string config_;
    std::string output_;
    std::string error_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool chrooted_ = false;
};

} // namespace tw::test
