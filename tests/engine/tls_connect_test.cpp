// Connecting over TLS through the engine: the address forms, the certificate question and its
// answers, the file of remembered certificates, and what the view is told. Real pyftpdlib
// servers with certificates of a test CA; the scripted fake server where a refusal must show
// that nothing more was sent.
#include "engine_fixture.h"
#include "fake_ftp_server.h"
#include "test_certificates.h"

#include <filesystem>

namespace tw::engine::test {
namespace {

using tw::test::FakeFtpServer;
using tw::test::testCertificates;

struct TlsPyServer {
    TempDir root;
    std::unique_ptr<PyFtpdServer> server;
    explicit TlsPyServer(const std::string& certificate) {
        PyFtpdServer::Options o;
        o.root = root.path();
        o.tlsCertificate = certificate;
        server = std::make_unique<PyFtpdServer>(o);
        tw::test::writeFile(root.path() + "/a.txt", "hello");
    }
    int port() const { return server->port(); }
};

class TlsConnect : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testCertificates().ok()) << testCertificates().error;
        tw::test::trustTestCa();
    }
    void TearDown() override { tw::test::distrustTestCa(); }
    TempDir settings;
    std::string knownFile() const { return settings.file("Certificates.dat"); }

    std::unique_ptr<Engine> engine(const std::string& address, int port) {
        auto e = std::make_unique<Engine>(address, port);
        e->conn->setKnownCertificatesPath(knownFile());
        return e;
    }
    static bool anyActivityHas(const Engine& e, const std::string& part) {
        for (const auto& a : e.view->activities())
            if (a.find(part) != std::string::npos) return true;
        return false;
    }
};

TEST_F(TlsConnect, AVerifiedServerConnectsWithoutAQuestionAndListsOverTls) {
    TlsPyServer server(testCertificates().server);
    ASSERT_TRUE(server.server->ok());
    auto e = engine("ftpes://127.0.0.1", server.port());
    ASSERT_TRUE(e->connect()) << ::testing::PrintToString(e->view->activities());
    EXPECT_TRUE(e->view->texts("askCertificate").empty());
    EXPECT_EQ(e->view->rowNames(), (std::vector<std::string>{"  .. (CD UP)", "a.txt"}));
    auto acts = e->view->activities();
    EXPECT_EQ(acts[0], "Connecting to 127.0.0.1:" + std::to_string(server.port()) + "...");
    auto security = e->view->texts("showSecurity");
    ASSERT_EQ(security.size(), 1u);
    EXPECT_EQ(security[0].rfind("1|TLSv1.", 0), 0u) << security[0];
    EXPECT_NE(security[0].find(", certificate verified"), std::string::npos) << security[0];
    EXPECT_TRUE(anyActivityHas(*e, "Encrypted connection: TLSv1."));

    e->conn->requestDisconnect();
    ASSERT_TRUE(e->idle());
    ASSERT_TRUE(e->conn->finishDisconnect());
    EXPECT_EQ(e->view->texts("showSecurity").back(), "0|");
}

// Certificates the trust store does not vouch for, and each answer to the question.
TEST_F(TlsConnect, UntrustedCertificatesAskAndTheAnswerDecides) {
    struct Case {
        std::string name;
        std::string certificate;
        bool connect, remember;
        std::string problem;
    };
    const Case cases[] = {
        {"self-signed, Cancel", testCertificates().selfSigned, false, false, "self-signed"},
        {"self-signed, Connect", testCertificates().selfSigned, true, false, "self-signed"},
        {"another name, Connect", testCertificates().otherName, true, false,
         "for another name than 127.0.0.1"},
        {"expired, Cancel", testCertificates().expired, false, false, "has expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsPyServer server(c.certificate);
        ASSERT_TRUE(server.server->ok());
        auto e = engine("ftpes://127.0.0.1", server.port());
        e->view->certificateConnect = c.connect;
        e->view->certificateRemember = c.remember;
        EXPECT_EQ(e->connect(), c.connect);
        auto asked = e->view->certificatesAsked();
        ASSERT_EQ(asked.size(), 1u);
        const auto& info = asked[0];
        EXPECT_EQ(info.host, "127.0.0.1");
        EXPECT_EQ(info.port, server.port());
        EXPECT_NE(info.problem.find(c.problem), std::string::npos) << info.problem;
        EXPECT_EQ(info.sha256, tw::test::fingerprintOf(c.certificate));
        EXPECT_NE(info.subject.find("CN = "), std::string::npos) << info.subject;
        EXPECT_FALSE(info.issuer.empty());
        EXPECT_FALSE(info.notBefore.empty());
        EXPECT_FALSE(info.notAfter.empty());
        EXPECT_FALSE(info.changed);
        if (c.connect) {
            auto security = e->view->texts("showSecurity");
            ASSERT_EQ(security.size(), 1u);
            EXPECT_NE(security[0].find(", certificate trusted by the user"), std::string::npos)
                << security[0];
            EXPECT_EQ(e->view->rowNames().size(), 2u); // the listing came over TLS too
        } else {
            EXPECT_TRUE(e->view->has("activity", "Connect Failed: Server certificate not trusted"))
                << ::testing::PrintToString(e->view->activities());
            EXPECT_TRUE(e->view->texts("showSecurity").empty());
        }
        EXPECT_FALSE(std::filesystem::exists(knownFile())); // nothing asked to be remembered
    }
}

TEST_F(TlsConnect, ARememberedCertificateConnectsAloneAndAChangedOneAsksAgain) {
    TlsPyServer server(testCertificates().selfSigned);
    ASSERT_TRUE(server.server->ok());
    const std::string print = tw::test::fingerprintOf(testCertificates().selfSigned);
    {
        auto e = engine("ftpes://127.0.0.1", server.port());
        e->view->certificateConnect = true;
        e->view->certificateRemember = true;
        ASSERT_TRUE(e->connect());
    }
    EXPECT_EQ(tw::test::readFile(knownFile()),
              "127.0.0.1:" + std::to_string(server.port()) + " " + print + "\n");
    {
        auto e = engine("ftpes://127.0.0.1", server.port()); // Cancel, were it asked
        ASSERT_TRUE(e->connect());
        EXPECT_TRUE(e->view->certificatesAsked().empty());
        EXPECT_NE(e->view->texts("showSecurity")[0].find("trusted by the user (remembered)"),
                  std::string::npos);
    }
    // Another certificate remembered for this server: asked again, marked as changed, and the
    // default answer connects nothing and keeps the file as it was.
    std::string other = tw::test::fingerprintOf(testCertificates().server);
    std::string line = "127.0.0.1:" + std::to_string(server.port()) + " " + other + "\n";
    tw::test::writeFile(knownFile(), line);
    {
        auto e = engine("ftpes://127.0.0.1", server.port());
        EXPECT_FALSE(e->connect());
        auto asked = e->view->certificatesAsked();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_TRUE(asked[0].changed);
    }
    EXPECT_EQ(tw::test::readFile(knownFile()), line);
    // Without a file to keep it in, a certificate is trusted for the one connection only.
    {
        auto e = std::make_unique<Engine>("ftpes://127.0.0.1", server.port());
        e->view->certificateConnect = true;
        e->view->certificateRemember = true;
        ASSERT_TRUE(e->connect());
        EXPECT_TRUE(anyActivityHas(*e, "trusted for this connection only"));
    }
}

// Through the proxy, the TLS peer is the proxy: its certificate is checked against the proxy's
// address, while the site, scheme stripped, goes into the user name and the activity pane.
TEST_F(TlsConnect, ThroughAProxyTheProxyIsTheTlsPeer) {
    TempDir root;
    PyFtpdServer::Options o;
    o.root = root.path();
    o.user = "joe@ftp.example.com:990";
    o.tlsCertificate = testCertificates().server; // made for 127.0.0.1, not ftp.example.com
    PyFtpdServer proxy(o);
    ASSERT_TRUE(proxy.ok());
    Engine e("ftpes://ftp.example.com:990", 0, "joe", "secret");
    e.conn->port = ""; // the port in the address counts
    e.setProxy("1", "127.0.0.1", std::to_string(proxy.port()));
    ASSERT_TRUE(e.connect()) << ::testing::PrintToString(e.view->activities());
    EXPECT_EQ(e.view->activities()[0], "Connecting to ftp.example.com:990...");
    EXPECT_TRUE(e.view->certificatesAsked().empty());
    EXPECT_NE(e.view->texts("showSecurity")[0].find("certificate verified"), std::string::npos);
}

// A bare host goes on in clear when the server has no TLS, and says so once; ftpes:// fails
// there without sending the login; ftp:// never asks.
TEST_F(TlsConnect, AddressFormsAgainstAServerWithoutTls) {
    PyServer plain;
    ASSERT_TRUE(plain.server->ok());
    {
        auto e = engine("127.0.0.1", plain.port());
        e->conn->address = "127.0.0.1"; // the fixture would force plain FTP
        ASSERT_TRUE(e->connect());
        int notices = 0;
        for (const auto& a : e->view->activities())
            notices += a.find("does not offer TLS") != std::string::npos;
        EXPECT_EQ(notices, 1);
        EXPECT_EQ(e->view->texts("showSecurity"), std::vector<std::string>{"0|"});
    }
    {
        auto e = engine("ftp://127.0.0.1", plain.port());
        ASSERT_TRUE(e->connect());
        EXPECT_FALSE(anyActivityHas(*e, "TLS"));
        EXPECT_EQ(e->view->texts("showSecurity"), std::vector<std::string>{"0|"});
    }
    FakeFtpServer fake;
    fake.send("220 fake ready\r\n").reply("AUTH TLS", "502 no TLS here\r\n").silent();
    fake.start();
    {
        auto e = engine("ftpes://127.0.0.1", fake.port());
        EXPECT_FALSE(e->connect());
        EXPECT_TRUE(anyActivityHas(*e, "refused AUTH TLS (502)"));
        EXPECT_TRUE(e->view->has("activity", "Connect Failed: Secure connection failed"));
    }
    for (const std::string& c : fake.commands())
        EXPECT_TRUE(c.rfind("USER", 0) != 0 && c.rfind("PASS", 0) != 0) << c;
}

// A data connection that presents another certificate than the control connection fails its
// transfer at once (no try again), and the activity pane says so before the server's reply,
// whatever that reply is.
TEST_F(TlsConnect, ADataConnectionWithAnotherCertificateFailsTheTransferAndSaysWhy) {
    const std::string why = "The data connection presented another certificate than the server's.";
    struct Case {
        bool upload;
        std::string reply;      // the server's final reply to the transfer
        std::string activity;   // the engine's line after `why`
        std::string status;
    };
    const Case cases[] = {
        {false, "426 Failure reading network stream.", "426 Failure reading network stream.",
         "Get failed: See Activity"},
        {true, "226 Transfer complete.", "Put failed: Secure connection failed",
         "Put failed: Secure connection failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        FakeFtpServer fake;
        fake.setCertificate(testCertificates().server);
        fake.send("220 fake ready\r\n")
            .reply("AUTH TLS", "234 go ahead\r\n")
            .startTls()
            .reply("USER", "331 password please\r\n")
            .reply("PASS", "230 logged in\r\n")
            .reply("PBSZ 0", "200 PBSZ=0\r\n")
            .reply("PROT P", "200 protected\r\n")
            .reply("PWD", "257 \"/\"\r\n")
            .reply("FEAT", "211 none\r\n")
            .reply("PORT", "200 ok\r\n")
            .reply("LIST", "150 here\r\n")
            .connectData()
            .dataTls()
            .closeData()
            .send("226 done\r\n")
            .reply("TYPE I", "200 binary\r\n")
            .reply("PORT", "200 ok\r\n")
            .reply(c.upload ? "STOR" : "RETR", "150 go\r\n")
            .connectData()
            .dataTlsWith(testCertificates().otherName)
            .closeData()
            .send(c.reply + "\r\n")
            .silent();
        fake.start();
        auto e = engine("ftpes://127.0.0.1", fake.port());
        ASSERT_TRUE(e->connect()) << ::testing::PrintToString(e->view->activities());
        e->conn->setHoldTransfers(true);
        if (c.upload) {
            tw::test::writeFile(e->uploads.file("u.bin"), "secret bytes");
            e->conn->enqueueUpload("u.bin", 12);
        } else {
            e->conn->enqueueDownload("d.bin", 12);
        }
        e->conn->setHoldTransfers(false);
        e->conn->startTransfersIfIdle();
        ASSERT_TRUE(e->idle());
        auto acts = e->view->activities();
        auto at = std::find(acts.begin(), acts.end(), why);
        ASSERT_NE(at, acts.end()) << ::testing::PrintToString(acts);
        ASSERT_NE(at + 1, acts.end());
        EXPECT_EQ(*(at + 1), c.activity);
        EXPECT_TRUE(e->view->has("status", c.status)) << ::testing::PrintToString(e->view->statuses());
        EXPECT_FALSE(e->view->has("status", c.upload ? "Upload Complete!" : "Download Complete!"));
        QueueKind kind = c.upload ? QueueKind::Send : QueueKind::Receive;
        ASSERT_EQ(e->conn->queueCount(kind), 1);
        EXPECT_TRUE(e->conn->queueEntries(kind)[0].failed());
        // Our own refusal: marked at once, not taken for a cut connection and tried again.
        EXPECT_FALSE(anyActivityHas(*e, "Retrying ")) << ::testing::PrintToString(acts);
        EXPECT_TRUE(fake.dataReceived().empty());
        EXPECT_FALSE(std::filesystem::exists(e->downloads.file("d.bin")));
        EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();
    }
}

} // namespace
} // namespace tw::engine::test
