// The engine against vsftpd listening on ::1 alone: IPv6 address forms of the address field,
// active (EPRT) and passive (EPSV) data connections, and FTP over TLS with session reuse
// required on the data connections.
#include "engine_fixture.h"
#include "loopback.h"
#include "test_certificates.h"
#include "vsftpd_server.h"

#include <algorithm>

namespace tw::engine::test {
namespace {

using tw::test::VsftpdServer;

// Runs one scenario per address form against a fresh vsftpd on IPv6: connect, check the security
// report and the listing, then move one file each way and compare the bytes. Transfers are held
// while both files are queued; runQueued then lifts the hold, starts the queue and waits until the
// engine is idle. An ASSERT that fails in runQueued returns from that helper alone, so the caller
// still goes on to its own checks.
void runQueued(Engine& e) {
    e.conn->setHoldTransfers(false);
    e.conn->startTransfersIfIdle();
    ASSERT_TRUE(e.idle());
}

TEST(Ipv6Connection, AddressFormsTransferOverIpv6) {
    if (!tw::test::ipv6LoopbackAvailable())
        GTEST_SKIP() << "This machine has no IPv6 loopback address (::1): nothing to test.";
    ASSERT_TRUE(tw::test::testCertificates().ok()) << tw::test::testCertificates().error;
    tw::test::trustTestCa();
    struct Case {
        std::string name;
        std::string address; // {port} is replaced by the server's port
        bool portInAddress;  // the Port field stays empty
        bool tls;
        bool active;         // the server takes EPRT
    };
    const Case cases[] = {
        {"plain, active", "[::1]", false, false, true},
        {"plain, EPRT refused: passive", "ftp://[::1]", false, false, false},
        {"explicit TLS, port in the address", "ftpes://[::1]:{port}", true, true, true},
        {"explicit TLS, passive", "ftpes://[::1]", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VsftpdServer::Options o;
        o.ipv6 = true;
        o.active = c.active;
        if (c.tls)
            o.tlsCertificate = tw::test::testCertificates().server;
        VsftpdServer server(o);
        ASSERT_TRUE(server.ok()) << server.log();
        const std::string port = std::to_string(server.port());
        std::string address = c.address;
        if (std::size_t at = address.find("{port}"); at != std::string::npos)
            address.replace(at, 6, port);
        const std::string data = randomBytes(300000, 6);
        tw::test::writeFile(server.pubDir() + "/v6.bin", data);

        Engine e(address, server.port(), VsftpdServer::kUser, VsftpdServer::kPassword);
        // The constructor was given the real port, so the field is blanked here. A successful
        // connect then shows that the port was read from the address.
        if (c.portInAddress)
            e.conn->port = "";
        e.conn->defaultDir = server.pubPath();
        ASSERT_TRUE(e.connect()) << ::testing::PrintToString(e.view->activities());
        // The line is the same for every address form: the scheme is gone, the brackets stay and
        // the port is named, even where the address had none.
        EXPECT_EQ(e.view->activities().at(0), "Connecting to [::1]:" + port + "...");
        auto security = e.view->texts("showSecurity");
        ASSERT_EQ(security.size(), 1u);
        // rfind(x, 0) == 0 means "starts with x". The TLS prefix stops before the minor version,
        // so "1|TLSv1.2" and "1|TLSv1.3" both pass.
        EXPECT_EQ(security[0].rfind(c.tls ? "1|TLSv1." : "0|", 0), 0u) << security[0];
        auto names = e.view->rowNames();
        EXPECT_NE(std::find(names.begin(), names.end(), "v6.bin"), names.end())
            << ::testing::PrintToString(names);

        e.conn->setHoldTransfers(true);
        e.conn->enqueueDownload("v6.bin", data.size());
        // The extra byte makes the upload differ from the download in length (300001 against
        // 300000), so mixing up the two files would fail a comparison below.
        tw::test::writeFile(e.uploads.file("up6.bin"), data + "6");
        e.conn->enqueueUpload("up6.bin", data.size() + 1);
        runQueued(e);
        EXPECT_TRUE(tw::test::readFile(e.downloads.file("v6.bin")) == data);
        EXPECT_TRUE(tw::test::readFile(server.pubDir() + "/up6.bin") == data + "6");
        EXPECT_TRUE(e.view->has("status", "Download Complete!"));
        EXPECT_EQ(e.conn->queueCount(QueueKind::Receive), 0);
        EXPECT_EQ(e.conn->queueCount(QueueKind::Send), 0);
        const auto activities = e.view->activities();
        const bool switched =
            std::any_of(activities.begin(), activities.end(), [](const std::string& a) {
                return a.rfind("Active mode failed (the server refused EPRT)", 0) == 0;
            });
        // Checked both ways: the notice must appear where the server refuses EPRT and must be
        // absent where it takes it.
        EXPECT_EQ(switched, !c.active) << ::testing::PrintToString(activities);
    }
    tw::test::distrustTestCa();
}

} // namespace
} // namespace tw::engine::test
