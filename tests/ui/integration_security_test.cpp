// A site that requires TLS, opened from the site manager: the certificate question the first
// time, the answer remembered beside the settings file, the closed padlock.
#include "integration_fixture.h"

#include "test_certificates.h"
#include "ui/connection/control_ids.h"
#include "ui/connection/listing_view.h"
#include "ui/connection/status_line.h"

#include <QCheckBox>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace tw;
using namespace tw::test;
using ui::appState;
using ui::ConnectionWindow;

namespace {

namespace fs = std::filesystem;

// Null means no such box is open yet, so the tests poll this inside waitFor.
QMessageBox* certificateQuestion() {
    return test::openBoxCaptioned("Server Certificate");
}

// A file that cannot be opened gives an empty string, in which no fingerprint is found.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets its own TLS server and its own empty settings folder, so no certificate is
// remembered when it starts.
class SecureSiteTest : public IntegrationTest {
protected:
    void SetUp() override {
        IntegrationTest::SetUp();
        const TestCertificates& certs = testCertificates();
        ASSERT_TRUE(certs.ok()) << certs.error;
        certificate = certs.selfSigned;
        PyFtpdServer::Options o;
        o.root = tlsRoot.path();
        o.tlsCertificate = certificate;
        writeFile(tlsRoot.file("secret.txt"), "only over TLS\r\n");
        tlsServer = std::make_unique<PyFtpdServer>(o);
        ASSERT_TRUE(tlsServer->ok());
        // appState() outlives the fixture, so the old path is kept for TearDown. The switch has to
        // come before a test opens a site, since the remembered certificates are expected in this
        // folder.
        savedSettingsPath = appState().settingsPath;
        appState().settingsPath = settingsFolder.file("Settings.dat");
    }
    void TearDown() override {
        IntegrationTest::TearDown();
        appState().settingsPath = savedSettingsPath;
    }
    // The port is read from the running server, so this works only once SetUp has created it.
    Site tlsSite() const {
        return {"Secure", "ftpes://127.0.0.1", std::to_string(tlsServer->port()), "user", "secret",
                ""};
    }
    std::string knownFile() const { return settingsFolder.file("Certificates.dat"); }

    // Members are destroyed in reverse order, so the server declared below goes before the folder
    // it serves.
    TempDir tlsRoot, settingsFolder;
    std::unique_ptr<PyFtpdServer> tlsServer;
    std::string certificate, savedSettingsPath;
};

TEST_F(SecureSiteTest, AskedOnceThenRememberedWithTheClosedPadlock) {
    // An empty fingerprint would be found in any text and make the checks below pass for nothing,
    // hence the assertion.
    const std::string fingerprint = fingerprintOf(certificate);
    ASSERT_FALSE(fingerprint.empty());

    // Cancel: nothing connects and nothing is remembered.
    ConnectionWindow* w = go(tlsSite());
    ASSERT_NE(w, nullptr);
    QMessageBox* box = nullptr;
    // The lambda also stores the box it finds, so box is set once the wait succeeds.
    ASSERT_TRUE(waitFor([&] { return (box = certificateQuestion()) != nullptr; }));
    EXPECT_TRUE(box->text().contains(QString::fromStdString(fingerprint)));
    EXPECT_FALSE(box->text().contains("has changed"));
    buttonNamed(box, "Cancel")->click();
    // The click is not taken to end the attempt at once: the checks below wait for the connection
    // to come to rest.
    ASSERT_TRUE(
        waitFor([&] { return w->connection().getState() == engine::ConnectionState::Idle; }));
    EXPECT_FALSE(w->connection().connected());
    EXPECT_FALSE(fs::exists(knownFile()));
    EXPECT_FALSE(w->statusLine()->padlock()->isVisibleTo(w));

    // Connect, always trusted: stored beside the settings file, owner-only.
    ui::findControl<QPushButton>(w->clientArea(), ui::cid::ConnectButton)->click();
    ASSERT_TRUE(waitFor([&] { return (box = certificateQuestion()) != nullptr; }));
    // The box has to be ticked before the click, which ends the question.
    box->checkBox()->setChecked(true);
    buttonNamed(box, "Connect")->click();
    ASSERT_TRUE(waitFor([&] { return ready(w) && activityHas(w, "Dir list complete!"); }))
        << w->activityPane()->text();
    EXPECT_NE(rowOf(w), nullptr);
    bool listed = false;
    for (const auto& row : w->remoteListing()->listing().rows())
        listed = listed || row.name == "secret.txt";
    EXPECT_TRUE(listed);
    QLabel* padlock = w->statusLine()->padlock();
    EXPECT_TRUE(padlock->isVisibleTo(w));
    EXPECT_TRUE(w->statusLine()->encrypted());
    EXPECT_TRUE(padlock->accessibleName().startsWith("Encrypted connection (TLS): "))
        << padlock->accessibleName().toStdString();
    ASSERT_TRUE(fs::exists(knownFile()));
    EXPECT_NE(readAll(knownFile()).find(fingerprint), std::string::npos);
    struct stat st{};
    ASSERT_EQ(::stat(knownFile().c_str(), &st), 0);
    // The mask drops the file type bits: a regular file's mode 0100600 becomes 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second window to the same server connects without asking.
    ConnectionWindow* again = go(tlsSite());
    ASSERT_NE(again, nullptr);
    bool asked = false;
    // Idle is also where a cancelled attempt ends, so the log line is needed to prove the listing
    // came. An unexpected question is recorded and answered here, and the check after the wait
    // reports it.
    ASSERT_TRUE(waitFor([&] {
        if (QMessageBox* unasked = certificateQuestion()) {
            asked = true;
            unasked->defaultButton()->click();
        }
        return again->connection().getState() == engine::ConnectionState::Idle &&
               activityHas(again, "Dir list complete!");
    })) << again->activityPane()->text();
    EXPECT_FALSE(asked);
    EXPECT_TRUE(again->statusLine()->padlock()->isVisibleTo(again));
    EXPECT_TRUE(again->statusLine()->encrypted());
}

} // namespace
