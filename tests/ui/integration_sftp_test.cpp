// An sftp:// site opened from the Site Manager against OpenSSH's sshd of the test's own (root
// only): the host key trusted always lands in KnownHosts.dat beside the settings file, and the
// next window on the site is not asked again.
#include "integration_fixture.h"
#include "ssh_servers.h"
#include "ui/connection/status_line.h"

#include <QCheckBox>
#include <filesystem>
#include <sys/stat.h>

using namespace tw;
using namespace tw::test;
using ui::appState;
using ui::ConnectionWindow;
namespace fs = std::filesystem;

namespace {

// Each test runs its own sshd and logs in with a key made for it in a temporary home folder.
class SftpSiteTest : public IntegrationTest {
protected:
    void SetUp() override {
        sshd = std::make_unique<SshdServer>();
        // Skipping leaves SetUp before the base fixture is set up, but TearDown still runs, which
        // is why it tests ok() again.
        if (!sshd->ok()) GTEST_SKIP() << sshd->whyNot();
        IntegrationTest::SetUp();
        // The folder must exist before the key is written into it, and the key must exist before
        // its public half can be authorized.
        fs::create_directories(home.file(".ssh"));
        ASSERT_TRUE(makeKey(home.file(".ssh/id_ed25519")));
        sshd->authorize(home.file(".ssh/id_ed25519.pub"));
        // HOME now leads to the new key, and without the agent socket no key held by an agent can
        // take its place.
        setenv("HOME", home.path().c_str(), 1);
        unsetenv("SSH_AUTH_SOCK");
        writeFile(served.file("over-ssh.txt"), "x");
        savedSettingsPath = appState().settingsPath;
        appState().settingsPath = settingsFolder.file("Settings.dat");
    }
    void TearDown() override {
        // After a skip the base was never set up and no settings path was saved, so there is
        // nothing to undo.
        if (!sshd->ok()) return;
        IntegrationTest::TearDown();
        appState().settingsPath = savedSettingsPath;
    }
    // The password is empty because the login rests on the authorized key. The last field is the
    // folder to open, which the READDIR check in the test confirms.
    Site site() const { return {"Shell", "sftp://127.0.0.1", std::to_string(sshd->port()), "root", "", served.path()}; }
    std::string knownFile() const { return settingsFolder.file("KnownHosts.dat"); }
    static QMessageBox* keyQuestion() { return openBoxCaptioned("Server Key"); }

    std::unique_ptr<SshdServer> sshd;
    TempDir home, served, settingsFolder;
    std::string savedSettingsPath;
};

TEST_F(SftpSiteTest, AKeyTrustedAlwaysIsKeptBesideTheSettingsAndNotAskedAgain) {
    ConnectionWindow* w = go(site());
    ASSERT_NE(w, nullptr);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = keyQuestion()) != nullptr; }));
    // Ticked first, because the click on Connect ends the question.
    box->checkBox()->setChecked(true);
    buttonNamed(box, "Connect")->click();
    ASSERT_TRUE(waitFor([&] { return ready(w) && activityHas(w, "Dir list complete!"); }))
        << w->activityPane()->text();
    EXPECT_TRUE(activityHas(w, "READDIR " + served.path()));
    EXPECT_TRUE(w->statusLine()->encrypted());
    ASSERT_TRUE(fs::exists(knownFile()));
    // Only the first 40 characters of the public key line are compared, so whatever ends that line
    // does not matter.
    EXPECT_NE(readFile(knownFile()).find(sshd->hostPublicKey().substr(0, 40)), std::string::npos);
    struct stat st{};
    ASSERT_EQ(::stat(knownFile().c_str(), &st), 0);
    // Only the permission bits are compared: 0100600 for a regular file gives 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ConnectionWindow* again = go(site());
    ASSERT_NE(again, nullptr);
    bool asked = false;
    // A question that should not appear is noted and answered, so the failure shows up in the
    // check of asked below.
    ASSERT_TRUE(waitFor([&] {
        if (QMessageBox* unasked = keyQuestion()) {
            asked = true;
            unasked->defaultButton()->click();
        }
        return again->connection().getState() == engine::ConnectionState::Idle &&
               activityHas(again, "Dir list complete!");
    })) << again->activityPane()->text();
    EXPECT_FALSE(asked);
    EXPECT_TRUE(again->statusLine()->encrypted());
}

} // namespace
