// Saved passwords in the windows: the prompt at connect for a password the program lacks, the
// Settings dialog's "Remember passwords:" choice, and the site manager's note of where they
// went. A store of the tests' own stands in for the desktop's keyring (fake_secret_store.h).
#include "../support/pyftpd_server.h"
#include "connection_fixture.h"
#include "core/options_file.h"
#include "core/settings_file.h"
#include "fake_secret_store.h"
#include "ui/common/app_state.h"
#include "ui/common/password_keeper.h"
#include "ui/connection/activity_pane.h"
#include "ui/connection/control_ids.h"
#include "ui/dialogs/password_prompt_dialog.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/main/site_manager_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tw::ui {
namespace {

using test::ctl;
using test::FakeSecretStore;
using test::waitFor;

// Every ui test keeps passwords in the tests' own store, never in the user's keyring.
class OwnSecretStore : public ::testing::Environment {
public:
    void SetUp() override { PasswordKeeper::instance().restart(&FakeSecretStore::instance()); }
};
[[maybe_unused]] const auto* kOwnSecretStore =
    ::testing::AddGlobalTestEnvironment(new OwnSecretStore);

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Answers the next password prompt once it is up (it runs modally, in a loop of its own): act
// looks at it and accepts or rejects it.
class PromptAnswer {
public:
    explicit PromptAnswer(std::function<void(PasswordPromptDialog*)> act) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this, act] {
            auto* p = qobject_cast<PasswordPromptDialog*>(QApplication::activeModalWidget());
            if (!p || !p->isVisible())
                return;
            timer_.stop();
            seen = true;
            act(p);
            if (p->isVisible())
                p->reject();
        });
        timer_.start();
    }
    bool seen = false;

private:
    QTimer timer_;
};

// Types the password, sets the box as given, and accepts.
std::function<void(PasswordPromptDialog*)> answerWith(const char* password, bool remember) {
    return [password, remember](PasswordPromptDialog* p) {
        p->secretField()->setText(QString::fromUtf8(password));
        p->rememberBox()->setChecked(remember);
        p->accept();
    };
}

class SavedPasswords : public ::testing::Test {
protected:
    void SetUp() override {
        store().reset();
        std::error_code ec;
        std::filesystem::remove(optionsPath(), ec);
        keeper().restart(&store());
        EXPECT_TRUE(keeper().loadOptions(appState().settingsPath).isEmpty());
        appState().sites.freeSiteList();
        server = std::make_unique<test::PyFtpdServer>(test::PyFtpdServer::Options{root.path()});
        ASSERT_TRUE(server->ok());
        port = std::to_string(server->port());
    }
    void TearDown() override {
        keeper().waitForKeyring(3000);
        appState().sites.freeSiteList();
        keeper().restart(&store());
    }
    static PasswordKeeper& keeper() { return PasswordKeeper::instance(); }
    static FakeSecretStore& store() { return FakeSecretStore::instance(); }
    static std::string optionsPath() { return OptionsFile::pathBeside(appState().settingsPath); }
    static std::string settingsText() { return readFile(appState().settingsPath); }

    SiteEntry* addSite(const std::string& login, const std::string& password) {
        SiteEntry* e = appState().sites.appendSite();
        *e = {"Saved", "127.0.0.1", port, login, password, ""};
        return e;
    }
    // The connection window for the server's login with no password of its own.
    std::unique_ptr<test::WindowHarness> openWithoutPassword() {
        test::SiteFields site;
        site.port = port;
        site.password.clear();
        return std::make_unique<test::WindowHarness>(site);
    }
    static bool listed(test::WindowHarness& h) {
        return waitFor([&] {
            return h.connection->getState() == engine::ConnectionState::Idle &&
                   h.window->statusText() == "Dir list complete!";
        });
    }

    test::TempDir root;
    std::unique_ptr<test::PyFtpdServer> server;
    std::string port;
};

TEST_F(SavedPasswords, ThePromptAsksForTheLoginAndItsAnswerLogsIn) {
    engine::Connection* connection = nullptr;
    PromptAnswer answer([&](PasswordPromptDialog* prompt) {
        EXPECT_EQ(prompt->findChild<QLabel*>()->text(),
                  QStringLiteral("Password for user@127.0.0.1"));
        EXPECT_EQ(prompt->secretField()->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(prompt->rememberBox()->isVisible());
        EXPECT_EQ(prompt->rememberBox()->text(), QStringLiteral("Remember this password"));
        EXPECT_TRUE(prompt->rememberBox()->isChecked()); // a keyring answers
        // Nothing has gone to the server yet: the connect waits for the answer.
        if (connection) {
            EXPECT_EQ(connection->getState(), engine::ConnectionState::Idle);
            EXPECT_FALSE(connection->connected());
        }
        answerWith("secret", true)(prompt);
    });
    auto h = openWithoutPassword();
    connection = h->connection.get();
    EXPECT_TRUE(listed(*h)) << h->window->activityPane()->text();
    EXPECT_TRUE(answer.seen);
    EXPECT_EQ(h->window->passwordPrompt(), nullptr);
    EXPECT_EQ(h->window->activityPane()->text().find("secret"), std::string::npos);
}

TEST_F(SavedPasswords, CancelEndsTheConnectAndConnectIsOfferedAgain) {
    auto cancelled = std::make_unique<PromptAnswer>([](PasswordPromptDialog* prompt) {
        prompt->secretField()->setText(QStringLiteral("typed, then cancelled"));
        prompt->reject();
    });
    auto h = openWithoutPassword();
    ASSERT_TRUE(waitFor([&] { return cancelled->seen && !h->window->passwordPrompt(); }));
    EXPECT_NE(h->window->activityPane()->text().find("Connect cancelled: no password given."),
              std::string::npos)
        << h->window->activityPane()->text();
    EXPECT_TRUE(h->idle());
    EXPECT_FALSE(h->connection->connected());
    EXPECT_TRUE(h->connection->password.empty());
    EXPECT_TRUE(ctl<QPushButton>(h->window, cid::ConnectButton)->isEnabled());
    EXPECT_FALSE(ctl<QPushButton>(h->window, cid::StopButton)->isEnabled());
    EXPECT_TRUE(store().held.empty());

    // Connect asks again, and this time the answer logs in.
    PromptAnswer again(answerWith("secret", false));
    ctl<QPushButton>(h->window, cid::ConnectButton)->click();
    EXPECT_TRUE(listed(*h)) << h->window->activityPane()->text();
    EXPECT_TRUE(again.seen) << "Connect did not ask again";
}

// Where an answered password is kept: by the user's choice, a saved site of the login, and
// the box. After each, the password is in exactly one place, or nowhere.
TEST_F(SavedPasswords, RememberKeepsThePasswordWhereTheChoiceSays) {
    enum class Where { Keyring, File, Nowhere };
    struct Case {
        const char* name;
        PasswordPlace place;
        bool savedSite; // a saved site of this login, its password empty
        bool tick;
        Where where;
    };
    const Case cases[] = {
        {"keyring, no saved site", PasswordPlace::Keyring, false, true, Where::Keyring},
        {"keyring, saved site", PasswordPlace::Keyring, true, true, Where::Keyring},
        {"keyring, unticked", PasswordPlace::Keyring, true, false, Where::Nowhere},
        {"file, saved site", PasswordPlace::SettingsFile, true, true, Where::File},
        {"file, unticked", PasswordPlace::SettingsFile, true, false, Where::Nowhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store().reset();
        keeper().restart(&store());
        appState().sites.freeSiteList();
        keeper().setPlace(c.place);
        if (c.savedSite)
            addSite("user", "");
        ASSERT_TRUE(saveAppSettings());
        PromptAnswer answer([&](PasswordPromptDialog* prompt) {
            EXPECT_TRUE(prompt->rememberBox()->isVisible());
            EXPECT_EQ(prompt->rememberBox()->isChecked(), c.place == PasswordPlace::Keyring);
            answerWith("secret", c.tick)(prompt);
        });
        auto h = openWithoutPassword();
        EXPECT_TRUE(listed(*h)) << h->window->activityPane()->text();
        EXPECT_TRUE(answer.seen);
        keeper().waitForKeyring(3000);
        ASSERT_TRUE(saveAppSettings());
        keeper().waitForKeyring(3000);
        const bool inKeyring = store().held.count("user@127.0.0.1:" + port) > 0;
        const bool inFile = settingsText().find("secret") != std::string::npos;
        EXPECT_EQ(inKeyring, c.where == Where::Keyring);
        EXPECT_EQ(inFile, c.where == Where::File);
        if (inKeyring)
            EXPECT_EQ(store().held.begin()->second, "secret");
        if (c.savedSite)
            EXPECT_EQ(appState().sites.begin()->password,
                      c.where == Where::Nowhere ? "" : "secret");
    }
}

// "Never (always ask)": the box is neither offered nor ticked, and the answer is written
// nowhere, though a saved site of the login is there to take it.
TEST_F(SavedPasswords, NeverOffersNoRememberAndWritesNothing) {
    keeper().setPlace(PasswordPlace::Never);
    addSite("user", "");
    ASSERT_TRUE(saveAppSettings());
    PromptAnswer answer([](PasswordPromptDialog* prompt) {
        EXPECT_FALSE(prompt->rememberBox()->isVisible());
        EXPECT_FALSE(prompt->rememberBox()->isChecked());
        EXPECT_FALSE(prompt->remember());
        answerWith("secret", true)(prompt); // even a box ticked behind the user's back
    });
    auto h = openWithoutPassword();
    EXPECT_TRUE(listed(*h)) << h->window->activityPane()->text();
    EXPECT_TRUE(answer.seen);
    keeper().waitForKeyring(3000);
    ASSERT_TRUE(saveAppSettings());
    keeper().waitForKeyring(3000);
    EXPECT_TRUE(store().held.empty());
    EXPECT_EQ(store().writes, 0);
    EXPECT_EQ(settingsText().find("secret"), std::string::npos);
    EXPECT_EQ(appState().sites.begin()->password, "");

    // Saved passwords held before are forgotten at the save that follows the choice.
    appState().sites.freeSiteList();
    keeper().setPlace(PasswordPlace::Keyring);
    addSite("kept", "pw-Kept-1");
    ASSERT_TRUE(saveAppSettings());
    keeper().waitForKeyring(3000);
    ASSERT_EQ(store().held.size(), 1u);
    keeper().setPlace(PasswordPlace::Never);
    ASSERT_TRUE(saveAppSettings());
    keeper().waitForKeyring(3000);
    EXPECT_TRUE(store().held.empty());
    EXPECT_EQ(settingsText().find("pw-Kept-1"), std::string::npos);
}

// The same prompt for a key's passphrase: the box hidden, never remembered.
TEST(PasswordPrompt, APassphraseHasNoRememberBox) {
    PasswordPromptDialog prompt;
    prompt.setPrompt(QStringLiteral("Passphrase for key ~/.ssh/id_ed25519:"));
    prompt.setRemember(true);
    prompt.setRememberOffered(false);
    prompt.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt));
    EXPECT_FALSE(prompt.rememberBox()->isVisible());
    EXPECT_FALSE(prompt.rememberBox()->isChecked());
    prompt.rememberBox()->setChecked(true);
    EXPECT_FALSE(prompt.remember());
    EXPECT_EQ(prompt.secretField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(prompt.secretField()->accessibleName(), prompt.findChild<QLabel*>()->text());
    prompt.reject();
}

// The Settings dialog shows the stored choice; a change is written to Options.dat and moves
// the passwords with the save that follows.
TEST_F(SavedPasswords, TheSettingsChoiceIsShownStoredAndMovesPasswords) {
    addSite("alice", "pw-Alice-1");
    ASSERT_TRUE(saveAppSettings());
    keeper().waitForKeyring(3000);
    ASSERT_EQ(store().held.count("alice@127.0.0.1:" + port), 1u);
    ASSERT_EQ(settingsText().find("pw-Alice-1"), std::string::npos);

    SiteManagerWindow main;
    auto runSettings = [&](int choose) {
        int shown = -1;
        QTimer::singleShot(0, &main, [&] {
            SettingsDialog* dialog = nullptr;
            waitFor([&] {
                return (dialog = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget()));
            }, 10000);
            if (!dialog)
                return;
            shown = dialog->passwordChoice()->currentIndex();
            dialog->passwordChoice()->setCurrentIndex(choose);
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("OK"))
                    b->click();
        });
        main.runSettings();
        keeper().waitForKeyring(3000);
        return shown;
    };
    EXPECT_EQ(runSettings(int(PasswordPlace::SettingsFile)), int(PasswordPlace::Keyring));
    EXPECT_NE(readFile(optionsPath()).find("passwords=file"), std::string::npos);
    EXPECT_EQ(keeper().place(), PasswordPlace::SettingsFile);
    EXPECT_NE(settingsText().find("pw-Alice-1"), std::string::npos);
    EXPECT_TRUE(store().held.empty());

    // Read back as the next run reads it, and moved back.
    keeper().restart(&store());
    EXPECT_TRUE(keeper().loadOptions(appState().settingsPath).isEmpty());
    EXPECT_EQ(runSettings(int(PasswordPlace::Keyring)), int(PasswordPlace::SettingsFile));
    EXPECT_NE(readFile(optionsPath()).find("passwords=keyring"), std::string::npos);
    EXPECT_EQ(store().held["alice@127.0.0.1:" + port], "pw-Alice-1");
    EXPECT_EQ(settingsText().find("pw-Alice-1"), std::string::npos);
}

// The note of where the passwords went: in the site manager's status line, once per run, and
// in a window opened later too.
TEST_F(SavedPasswords, TheSiteManagerShowsWherePasswordsWentOnce) {
    for (bool keyring : {true, false}) {
        SCOPED_TRACE(keyring ? "moved to the keyring" : "no keyring");
        store().reset();
        store().answering = keyring;
        keeper().restart(&store());
        appState().sites.freeSiteList();
        addSite("alice", "pw-Alice-1"); // as every earlier file holds it: in clear
        SiteManagerWindow main;
        main.show();
        keeper().start();
        ASSERT_TRUE(saveAppSettings());
        keeper().waitForKeyring(3000);
        ASSERT_TRUE(saveAppSettings());
        keeper().waitForKeyring(3000);
        const QString note = keyring ? PasswordKeeper::movedText() : PasswordKeeper::noKeyringText();
        ASSERT_EQ(keeper().notes(), QStringList{note});
        ASSERT_NE(main.statusBar()->findChild<QLabel*>(), nullptr);
        EXPECT_EQ(main.statusBar()->findChild<QLabel*>()->text(), note);
        EXPECT_TRUE(waitFor([&] { return main.statusBar()->isVisible(); }, 3000));
        EXPECT_EQ(settingsText().find("pw-Alice-1") == std::string::npos, keyring);
        SiteManagerWindow later;
        EXPECT_EQ(later.passwordNote(), note);
    }
}

} // namespace
} // namespace tw::ui
