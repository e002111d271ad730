// The SFTP client as the engine holds it: a close from another thread ends a connect that waits
// on a server at once, and a closed client connects no more.
#include "sftp/sftp_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tw::sftp {
namespace {

// Takes connections (the kernel's backlog) and never says a word: the SSH greeting never comes.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() {
        if (fd_ >= 0) ::close(fd_);
    }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST(SftpClient, CloseFromAnotherThreadEndsAConnectAtOnce) {
    SilentServer server;
    ASSERT_NE(server.port(), 0);
    std::vector<std::string> notices;
    net::LoginPrompts prompts;
    prompts.notice = [&](const std::string& line) { notices.push_back(line); };
    auto client = std::make_shared<SftpClient>(net::Timeouts{30000, 30000, 30000, 10000}, prompts);

    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        client->close();
    });
    std::shared_ptr<net::RemoteSession> session;
    const auto start = std::chrono::steady_clock::now();
    net::InetError e = client->connect("127.0.0.1", server.port(), "user", "pw", session, {});
    const auto took = std::chrono::steady_clock::now() - start;
    closer.join();
    EXPECT_EQ(e.code, net::ErrorCode::Cancelled);
    EXPECT_EQ(net::codeNumber(e.code), 12017);
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(session, nullptr);
    EXPECT_TRUE(client->isClosed());
    EXPECT_TRUE(client->lastResponseInfo().empty()); // the user's stop needs no words
    EXPECT_TRUE(notices.empty());

    // Closed for good: a later connect does not start.
    e = client->connect("127.0.0.1", server.port(), "user", "pw", session, {});
    EXPECT_EQ(e.code, net::ErrorCode::Cancelled);
}

TEST(SftpClient, AFailedConnectKeepsItsWordsForTheActivityPane) {
    // Nothing listens on a port just freed: refused at once, with the reason kept.
    uint16_t port;
    {
        SilentServer s;
        port = s.port();
    }
    SftpClient client(net::Timeouts{5000, 5000, 5000, 2000}, {});
    std::shared_ptr<net::RemoteSession> session;
    net::InetError e = client.connect("127.0.0.1", port, "user", "pw", session, {});
    EXPECT_EQ(e.code, net::ErrorCode::CannotConnect);
    EXPECT_EQ(client.lastResponseInfo(), "Cannot connect to 127.0.0.1.");
}

} // namespace
} // namespace tw::sftp
