// Saved passwords with a real secret store, run by with_keyring.sh once per row (TW_KEYRING_ROW):
// an unlocked gnome-keyring, no session bus, a bus with no keyring, a keyring that never
// answers. After each row every site's password is in exactly one place, or asked.
#include "core/settings_file.h"
#include "ui/common/app_state.h"
#include "ui/common/keychain_store.h"
#include "ui/common/password_keeper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>

namespace tw::ui {
namespace {

std::string row() {
    const char* r = std::getenv("TW_KEYRING_ROW");
    return r ? r : "";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The keyring's answer for key, waited for on this thread's event loop.
std::optional<std::string> keyringHolds(const SecretKey& key) {
    std::optional<std::optional<std::string>> answer;
    PasswordKeeper::instance().keychain().lookUp(
        key, [&](SecretStore::Outcome outcome, const std::string& secret) {
            answer = outcome == SecretStore::Outcome::Done ? std::optional(secret) : std::nullopt;
        });
    QElapsedTimer clock;
    clock.start();
    while (!answer && clock.elapsed() < 8000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return answer ? *answer : std::nullopt;
}

TEST(Keyring, OldClearFileMovesOnceOrStaysAsBefore) {
    const std::string r = row();
    ASSERT_FALSE(r.empty()) << "run through with_keyring.sh";
    const bool keyring = r == "unlocked";
    const std::string dir = std::getenv("HOME");
    const std::string path = dir + "/Settings.dat";
    {
        // A file as every earlier copy wrote it: passwords in clear.
        AppSettings settings;
        applyDefaultSettings(settings);
        SiteList sites;
        auto add = [&](const char* name, const char* login, const char* password) {
            SiteEntry* e = sites.appendSite();
            *e = {name, std::string(name) + ".example", "21", login, password, "/"};
        };
        add("alpha", "alice", "pw-Alpha-1");
        add("beta", "bob", "pw-Beta-2");
        add("anon", "anonymous", "me@example.com");
        add("gamma", "carol", ""); // copied from elsewhere: nothing anywhere
        ASSERT_TRUE(saveSettings(path, settings, sites));
    }
    AppState& state = appState();
    state.settingsPath = path;
    loadSettings(path, state.settings, state.sites);
    PasswordKeeper& passwords = PasswordKeeper::instance();
    EXPECT_TRUE(passwords.loadOptions(path).isEmpty());
    QElapsedTimer clock;
    clock.start();
    passwords.start();
    ASSERT_TRUE(saveAppSettings());
    passwords.waitForKeyring(8000);
    // Each row falls back or finishes within its limit (the silent one at the 5 s limit).
    EXPECT_LT(clock.elapsed(), r == "silent" ? 7000 : 3000);

    const std::string file = readFile(path);
    struct stat st = {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(file.find("me@example.com"), std::string::npos); // no secret: stays in the file
    for (const auto& [login, host, password] :
         {std::tuple{"alice", "alpha.example", "pw-Alpha-1"},
          std::tuple{"bob", "beta.example", "pw-Beta-2"}}) {
        const bool inFile = file.find(password) != std::string::npos;
        const std::optional<std::string> held = keyringHolds({login, host, "21"});
        EXPECT_EQ(inFile, !keyring) << password;
        EXPECT_EQ(held.has_value(), keyring) << password;
        if (held)
            EXPECT_EQ(*held, password);
    }
    ASSERT_FALSE(passwords.notes().isEmpty());
    EXPECT_EQ(passwords.notes().back(),
              keyring ? PasswordKeeper::movedText() : PasswordKeeper::noKeyringText());
    EXPECT_EQ(passwords.notes().size(), 1);

    // The site with no password anywhere is asked for: the keyring has none to give.
    std::optional<std::optional<std::string>> found;
    passwords.findPassword({"carol", "gamma.example", "21"},
                           [&](std::optional<std::string> p) { found = p; });
    clock.restart();
    while (!found && clock.elapsed() < 8000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->has_value());
    EXPECT_LT(clock.elapsed(), 1000); // a store found not answering is not asked again

    if (!keyring)
        return;
    // The file chosen again: the passwords come back into it, then leave the keyring.
    passwords.setPlace(PasswordPlace::SettingsFile);
    ASSERT_TRUE(saveAppSettings());
    passwords.waitForKeyring(8000);
    const std::string back = readFile(path);
    EXPECT_NE(back.find("pw-Alpha-1"), std::string::npos);
    EXPECT_FALSE(keyringHolds({"alice", "alpha.example", "21"}).has_value());
    EXPECT_NE(readFile(dir + "/Options.dat").find("passwords=file"), std::string::npos);
}

} // namespace
} // namespace tw::ui
