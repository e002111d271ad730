// A connection window on an sftp:// site against OpenSSH's sshd of the test's own (root only):
// the "Server Key" question answered through the real bridge, the listing, and the padlock.
#include "connection_fixture.h"
#include "ssh_servers.h"
#include "ui/common/icons.h"
#include "ui/connection/control_ids.h"
#include "ui/connection/status_line.h"
#include "ui/connection/view_bridge.h"
#include "ui/dialogs/password_prompt_dialog.h"
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <thread>
#include <filesystem>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

using test::buttonNamed;
using test::waitFor;

// The harness's connection halts at the host key question until Connect is clicked, then logs in
// with the key made here and lists the served folder. A machine where the test's sshd cannot run
// skips the test rather than failing it.
TEST(SftpWindow, ListsTheRemoteFolderBehindAClosedPadlockNamingSsh) {
    tw::test::SshdServer server;
    if (!server.ok()) GTEST_SKIP() << server.whyNot();
    // Declared before the harness, so both directories are destroyed after it and outlast the
    // connection that uses them.
    tw::test::TempDir home, served;
    std::filesystem::create_directories(home.file(".ssh"));
    ASSERT_TRUE(tw::test::makeKey(home.file(".ssh/id_ed25519")));
    server.authorize(home.file(".ssh/id_ed25519.pub"));
    // These change the environment of the whole process and so come before the harness, which
    // starts connecting by itself. HOME holds nothing but the new key pair, and without
    // SSH_AUTH_SOCK no running agent can offer keys of its own.
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("SSH_AUTH_SOCK");
    std::filesystem::create_directory(served.file("sub"));
    tw::test::writeFile(served.file("a.txt"), "a");

    test::SiteFields site;
    site.address = "sftp://127.0.0.1";
    site.port = std::to_string(server.port());
    site.login = "root";
    site.password = "";
    site.defaultDir = served.path();
    test::WindowHarness h(site);

    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = test::openBoxCaptioned("Server Key")) != nullptr; }, 10000));
    QAbstractButton* connect = buttonNamed(box, "Connect");
    ASSERT_NE(connect, nullptr);
    connect->click();
    // Idle alone does not tell that a listing has arrived; the status text does.
    ASSERT_TRUE(waitFor([&] {
        return h.connection->getState() == engine::ConnectionState::Idle &&
               h.window->statusText() == "Dir list complete!";
    }, 15000));
    // Two spaces mark the way up, one a directory and none a file, which is also plain string
    // order.
    EXPECT_EQ(test::names(h.window->remoteListing()),
              (std::vector<std::string>{"  .. (CD UP)", " sub", "a.txt"}));

    QLabel* padlock = h.window->statusLine()->padlock();
    const QString tip = h.window->toolTipText(cid::SecurityIcon);
    EXPECT_TRUE(tip.startsWith("Encrypted connection (SSH): SSH, ")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("accepted by the user for this connection")) << tip.toStdString();
    // The icon is requested at the label's own height, and both images are brought to one format
    // because QImage's comparison also looks at the format.
    const int side = padlock->height();
    EXPECT_EQ(padlock->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
              resourcePixmap(142, side).toImage().convertToFormat(QImage::Format_ARGB32));
}

// A worker asks for a passphrase through the bridge: the password dialog, its box hidden; the
// typed text reaches the worker, Cancel and a window that goes refuse.
TEST(SftpWindow, SecretsAreAskedInThePasswordDialogWithoutRemembering) {
    enum class End { Type, Cancel, WindowGoes };
    for (End end : {End::Type, End::Cancel, End::WindowGoes}) {
        test::WindowHarness h;
        ASSERT_TRUE(h.idle());
        // Holding the bridge here keeps it alive for the worker when the last round destroys the
        // window.
        std::shared_ptr<engine::ConnectionView> view = h.window->bridge();
        // The flags are atomic because this thread polls them while the worker runs; the plain
        // string is read only after the join.
        std::atomic<bool> done{false}, answered{false};
        std::string answer;
        std::thread worker([&] {
            answered = view->askSecret("Passphrase for key ~/.ssh/id_ed25519:", answer);
            done = true;
        });
        PasswordPromptDialog* dialog = nullptr;
        // A failed ASSERT would return with the thread still joinable, and destroying it then ends
        // the process; hence EXPECT here and the null check below.
        EXPECT_TRUE(waitFor([&] {
            return (dialog = qobject_cast<PasswordPromptDialog*>(QApplication::activeModalWidget()));
        }, 10000));
        if (dialog) {
            EXPECT_FALSE(dialog->rememberBox()->isVisibleTo(dialog));
            EXPECT_EQ(dialog->secretField()->echoMode(), QLineEdit::Password);
            switch (end) {
            case End::Type:
                dialog->secretField()->setText("open sesame");
                dialog->accept();
                break;
            case End::Cancel: dialog->reject(); break;
            case End::WindowGoes: h.destroyWindow(); break;
            }
        }
        // The flag is awaited first because join alone would block the thread the windows live on,
        // which the worker's answer may depend on.
        EXPECT_TRUE(waitFor([&] { return done.load(); }, 10000));
        worker.join();
        EXPECT_EQ(answered.load(), end == End::Type);
        EXPECT_EQ(answer, end == End::Type ? "open sesame" : "");
    }
}

} // namespace
} // namespace tw::ui
