// The vsftpd fixture itself: what other tests rely on (greeting, anonymous login, the
// writable /pub, the options, stopping) checked over a raw socket.
#include "loopback.h"
#include "vsftpd_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tw::test {
namespace {

// Starts VsftpdServer instances and speaks raw FTP to them, checking the reply codes and the files
// left on disk. Control owns the command socket and pairs each command with one reply, while
// passive() or a socket opened by the test carries the data. The greeting must be read before the
// first command, or later replies are taken one too early. A successful transfer gives two
// replies, 150 at its start and 226 at its end, so the second is read with a bare reply(). The
// connect helpers return -1 on failure, otherwise a descriptor the caller closes.
int connectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int connectLoopback6(int port) {
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(uint16_t(port));
    a.sin6_addr = in6addr_loopback;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A minimal control connection: whole replies (multi-line ones too), 5 s per read.
class Control {
public:
    // A failed connect leaves fd_ at -1, which connected() reports and the destructor skips. The
    // greeting is not read here, so the caller has to call reply() first.
    explicit Control(int port, bool ipv6 = false)
        : fd_(ipv6 ? connectLoopback6(port) : connectLoopback(port)) {}
    ~Control() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    // Collects lines until the one that ends the reply and joins them with "\n", without the
    // CRLFs. On a timeout, an error or a closed connection it returns what it has plus "<closed>",
    // so a comparison with an expected code or text fails instead of hanging.
    std::string reply() {
        std::string text;
        for (;;) {
            size_t eol;
            // One recv may bring half a line or several lines. What follows the first CRLF stays
            // in buffer_ for the next pass or the next call, which is how a 226 that arrives
            // together with the 150 is kept.
            while ((eol = buffer_.find("\r\n")) == std::string::npos) {
                pollfd p{fd_, POLLIN, 0};
                char buf[4096];
                ssize_t n = poll(&p, 1, 5000) > 0 ? recv(fd_, buf, sizeof buf, 0) : -1;
                if (n <= 0)
                    return text + "<closed>";
                buffer_.append(buf, size_t(n));
            }
            std::string line = buffer_.substr(0, eol);
            buffer_.erase(0, eol + 2);
            text += text.empty() ? line : "\n" + line;
            std::string first = text.substr(0, 3);
            // The last line repeats the code of the first one followed by a blank. In
            // "220-Welcome", "220-to the test", "220 " the first two have '-' in fourth place, so
            // only the third ends the reply; its length of exactly 4 is enough.
            if (line.size() >= 4 && line.compare(0, 3, first) == 0 && line[3] == ' ')
                return text;
        }
    }
    std::string command(const std::string& line) {
        std::string wire = line + "\r\n";
        send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL);
        return reply();
    }
    // Opens a passive data connection; -1 when refused.
    int passive() {
        std::string r = command("PASV");
        int h1, h2, h3, h4, p1, p2;
        size_t open = r.find('(');
        if (r.rfind("227", 0) != 0 || open == std::string::npos ||
            sscanf(r.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
            return -1;
        // The port comes as two bytes, high one first: "(127,0,0,1,156,64)" gives 156 * 256 + 64 =
        // 40000. The four address numbers are parsed only to reach the port, since the connection
        // always goes to the IPv4 loopback.
        return connectLoopback(p1 * 256 + p2);
    }

private:
    int fd_;
    std::string buffer_;
};

std::string code(const std::string& reply) { return reply.substr(0, 3); }

TEST(VsftpdFixture, GreetsAndLogsInAnonymouslyOnly) {
    VsftpdServer server;
    ASSERT_TRUE(server.ok()) << server.log();
    Control c(server.port());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(code(c.reply()), "220");
    EXPECT_EQ(c.command("USER someone"), "530 This FTP server is anonymous only.");
    EXPECT_EQ(code(c.command(std::string("USER ") + VsftpdServer::kUser)), "331");
    EXPECT_EQ(code(c.command(std::string("PASS ") + VsftpdServer::kPassword)), "230");
    // Only a chrooted server shows its root as "/", so the exact path is checked in that case
    // alone.
    if (server.chrooted()) {
        EXPECT_EQ(c.command("PWD"), "257 \"/\" is the current directory");
    }
    EXPECT_EQ(code(c.command("MLSD")), "500");
    EXPECT_EQ(code(c.command("QUIT")), "221");
}

TEST(VsftpdFixture, PubTakesUploadsTheRootDoesNot) {
    VsftpdServer server;
    ASSERT_TRUE(server.ok()) << server.log();
    writeFile(server.root() + "/readme.txt", "hello");
    Control c(server.port());
    c.reply();
    c.command("USER ftp");
    ASSERT_EQ(code(c.command("PASS x@y")), "230");
    // Binary type, so that the bytes compared below are not changed by line-end conversion.
    ASSERT_EQ(code(c.command("TYPE I")), "200");

    // The data connection is opened before STOR, because the server needs it in place to answer
    // 150.
    int data = c.passive();
    ASSERT_GE(data, 0);
    const std::string pub = server.pubPath();
    EXPECT_EQ(code(c.command("STOR " + pub + "/up load.bin")), "150");
    std::string bytes(100000, '\x7f');
    // A zero byte near the start would cut the content to 5 bytes wherever it was handled as a C
    // string.
    bytes[5] = '\0';
    EXPECT_EQ(send(data, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    // Closing the data socket is what marks the end of an upload. Without it the server would go
    // on waiting for data and the 226 below would not come.
    close(data);
    EXPECT_EQ(code(c.reply()), "226");
    EXPECT_EQ(readFile(server.pubDir() + "/up load.bin"), bytes);

    EXPECT_EQ(code(c.command("SIZE " + server.remotePath("/readme.txt"))), "213");
    if (server.chrooted()) {
        // A data connection is prepared for this STOR too, so the 553 answers the path and not a
        // missing connection.
        data = c.passive();
        ASSERT_GE(data, 0);
        EXPECT_EQ(code(c.command("STOR /not-here.txt")), "553");
        close(data);
    }
    EXPECT_EQ(code(c.command("MKD " + pub + "/dir")), "257");
    // A rename takes two commands in a row: 350 means the source is accepted and the server waits
    // for RNTO.
    EXPECT_EQ(code(c.command("RNFR " + pub + "/up load.bin")), "350");
    EXPECT_EQ(code(c.command("RNTO " + pub + "/dir/moved.bin")), "250");
    EXPECT_EQ(readFile(server.pubDir() + "/dir/moved.bin"), bytes);
    // The file goes before its directory, as RMD removes only an empty one.
    EXPECT_EQ(code(c.command("DELE " + pub + "/dir/moved.bin")), "250");
    EXPECT_EQ(code(c.command("RMD " + pub + "/dir")), "250");
}

// Active mode, the client engine's default: the server connects back to our listener.
TEST(VsftpdFixture, ActiveListingConnectsBack) {
    VsftpdServer server;
    ASSERT_TRUE(server.ok()) << server.log();
    writeFile(server.pubDir() + "/a file.txt", "12345");
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // sin_port is still zero here, so the kernel picks a free port; getsockname below writes it
    // back into a.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    int port = ntohs(a.sin_port);

    Control c(server.port());
    c.reply();
    c.command("USER anonymous");
    ASSERT_EQ(code(c.command("PASS x@y")), "230");
    // PORT wants the address and port as six numbers split by commas, the reverse of the sum in
    // passive(): port 40000 becomes "127,0,0,1,156,64".
    std::string arg = "127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
    ASSERT_EQ(code(c.command("PORT " + arg)), "200");
    EXPECT_EQ(code(c.command("LIST " + server.pubPath())), "150");
    // The kernel completes the server's connection through the listen backlog, so the 150 can be
    // read before accept. The poll keeps accept from blocking for ever if no connection arrives.
    pollfd p{listener, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 5000), 0);
    int data = accept(listener, nullptr, nullptr);
    ASSERT_GE(data, 0);
    std::string listing;
    char buf[4096];
    for (ssize_t n; (n = recv(data, buf, sizeof buf, 0)) > 0;)
        listing.append(buf, size_t(n));
    close(data);
    close(listener);
    EXPECT_EQ(code(c.reply()), "226");
    // The size column of the five-byte file, with its blanks so that a 5 inside a date or a longer
    // number does not match.
    EXPECT_NE(listing.find(" 5 "), std::string::npos) << listing;
    EXPECT_NE(listing.find(" a file.txt\r\n"), std::string::npos) << listing;
}

TEST(VsftpdFixture, Options) {
    VsftpdServer::Options o;
    o.banner = "Welcome\nto the test\n";
    o.bannedPasswords = {"bad@example.com"};
    o.passive = false;
    VsftpdServer server(o);
    ASSERT_TRUE(server.ok()) << server.log();
    Control c(server.port());
    // Each banner line gets the "220-" form, and the closing "220 " has no text of its own.
    EXPECT_EQ(c.reply(), "220-Welcome\n220-to the test\n220 ");
    c.command("USER anonymous");
    EXPECT_EQ(code(c.command("PASS bad@example.com")), "530");

    // A fresh connection for the accepted password, with its own login state.
    Control d(server.port());
    d.reply();
    d.command("USER anonymous");
    ASSERT_EQ(code(d.command("PASS good@example.com")), "230");
    EXPECT_EQ(code(d.command("PASV")), "550");

    VsftpdServer::Options quick;
    quick.noAnonPassword = true;
    VsftpdServer second(quick);
    ASSERT_TRUE(second.ok()) << second.log();
    // The first server is still running, so the two must hold different ports.
    EXPECT_NE(second.port(), server.port());
    Control e(second.port());
    e.reply();
    // With noAnonPassword the login is complete after USER, with no PASS sent.
    EXPECT_EQ(code(e.command("USER anonymous")), "230");
}

// With ipv6 it listens on ::1 alone, and its passive data connections are IPv6 too (EPSV).
TEST(VsftpdFixture, Ipv6ListensOnTheIpv6LoopbackAlone) {
    if (!ipv6LoopbackAvailable())
        GTEST_SKIP() << "This machine has no IPv6 loopback address (::1): nothing to test.";
    VsftpdServer::Options o;
    o.ipv6 = true;
    VsftpdServer server(o);
    ASSERT_TRUE(server.ok()) << server.log();
    EXPECT_EQ(server.host(), "::1");
    EXPECT_LT(connectLoopback(server.port()), 0);
    writeFile(server.pubDir() + "/six.txt", "123456");
    Control c(server.port(), true);
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(code(c.reply()), "220");
    c.command("USER anonymous");
    ASSERT_EQ(code(c.command("PASS x@y")), "230");
    std::string epsv = c.command("EPSV");
    int port = 0;
    // EPSV gives a port only; the host is that of the control connection. For "(|||40000|)" sscanf
    // returns 1 with port set to 40000.
    ASSERT_EQ(sscanf(epsv.c_str(), "229 Entering Extended Passive Mode (|||%d|)", &port), 1)
        << epsv;
    int data = connectLoopback6(port);
    ASSERT_GE(data, 0);
    EXPECT_EQ(code(c.command("RETR " + server.pubPath() + "/six.txt")), "150");
    std::string got;
    char buf[64];
    for (ssize_t n; (n = recv(data, buf, sizeof buf, 0)) > 0;)
        got.append(buf, size_t(n));
    close(data);
    EXPECT_EQ(got, "123456");
    EXPECT_EQ(code(c.reply()), "226");
}

TEST(VsftpdFixture, StopsOnDestruction) {
    // Kept outside the block, because the server that knows the port is destroyed before the
    // connect is tried.
    int port = 0;
    {
        VsftpdServer server;
        ASSERT_TRUE(server.ok()) << server.log();
        port = server.port();
    }
    EXPECT_LT(connectLoopback(port), 0);
}

} // namespace
} // namespace tw::test
