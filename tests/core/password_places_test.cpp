/*
 * Checks how a plan splits site passwords between the settings file and the keyring, and how the
 * options file that records this choice is read and written. The plan tests feed planPasswords a
 * site list, a chosen place, whether the keyring answers and the secrets already held. They then
 * compare the file's copy of the sites with the entries to store and to remove. No real keyring is
 * involved: the held map stands in for its contents. The options tests run on real files in a
 * temporary folder, because permissions and raw bytes matter there.
 */
#include "core/options_file.h"
#include "core/password_places.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {
namespace {

// One site for each kind of password: a real secret, an anonymous login's e-mail address, and none
// at all. Only alice's should ever reach toStore. The host doubles as the site name, so tests look
// sites up by it.
SiteList threeSites() {
    SiteList sites;
    auto add = [&](const char* login, const char* password, const char* host) {
        SiteEntry* e = sites.appendSite();
        e->name = host;
        e->address = host;
        e->port = "21";
        e->login = login;
        e->password = password;
    };
    add("alice", "pw-alice", "a.example");
    add("anonymous", "me@example.com", "b.example");
    add("carol", "", "c.example");
    return sites;
}

// The name must be in the list, as the result of findSite is dereferenced unchecked.
std::string passwordOf(const SiteList& sites, const std::string& name) {
    return sites.findSite(name)->password;
}

TEST(PasswordPlaces, EachPasswordInOnePlace) {
    const SiteList sites = threeSites();
    const SecretKey alice{"alice", "a.example", "21"};
    HeldSecrets held;
    // Not yet held: in clear in the file, and to be stored.
    PasswordPlan plan = planPasswords(sites, PasswordPlace::Keyring, true, held);
    EXPECT_EQ(passwordOf(plan.fileSites, "a.example"), "pw-alice");
    ASSERT_EQ(plan.toStore.size(), 1u);
    EXPECT_EQ(plan.toStore[0].key, alice);
    EXPECT_EQ(passwordOf(plan.fileSites, "b.example"), "me@example.com"); // no secret
    // Held: the file's line goes empty, nothing to store or remove.
    held[alice.text()] = {alice, "pw-alice"};
    plan = planPasswords(sites, PasswordPlace::Keyring, true, held);
    EXPECT_EQ(passwordOf(plan.fileSites, "a.example"), "");
    EXPECT_TRUE(plan.toStore.empty());
    EXPECT_TRUE(plan.removeAfterSave.empty());
    // A changed password goes in clear until the keyring holds the new one.
    SiteList changed = sites;
    // The held entry still says "pw-alice", so it no longer matches and the site counts as not
    // stored. The key is unchanged, which is why the old entry is not listed for removal.
    changed.findSite("a.example")->password = "new";
    plan = planPasswords(changed, PasswordPlace::Keyring, true, held);
    EXPECT_EQ(passwordOf(plan.fileSites, "a.example"), "new");
    ASSERT_EQ(plan.toStore.size(), 1u);
    EXPECT_TRUE(plan.removeAfterSave.empty());
    // The keyring not answering: every password stays in the file, the keyring untouched.
    plan = planPasswords(sites, PasswordPlace::Keyring, false, held);
    EXPECT_EQ(passwordOf(plan.fileSites, "a.example"), "pw-alice");
    EXPECT_TRUE(plan.toStore.empty());
    EXPECT_TRUE(plan.removeAfterSave.empty());
    // The file chosen: in clear there, and off the keyring once written.
    plan = planPasswords(sites, PasswordPlace::SettingsFile, true, held);
    EXPECT_EQ(passwordOf(plan.fileSites, "a.example"), "pw-alice");
    ASSERT_EQ(plan.removeAfterSave.size(), 1u);
    EXPECT_EQ(plan.removeAfterSave[0], alice);
    // Never: nowhere; the e-mail address of the anonymous login stays.
    plan = planPasswords(sites, PasswordPlace::Never, true, held);
    EXPECT_EQ(passwordOf(plan.fileSites, "a.example"), "");
    EXPECT_EQ(passwordOf(plan.fileSites, "b.example"), "me@example.com");
    // The one removal is alice's held entry; the anonymous address was never held.
    EXPECT_EQ(plan.removeAfterSave.size(), 1u);
    // A site removed: its held secret goes.
    SiteList fewer = sites;
    // The site is looked up in the copy being changed, not in the original list.
    fewer.removeSite(fewer.findSite("a.example"));
    plan = planPasswords(fewer, PasswordPlace::Keyring, true, held);
    ASSERT_EQ(plan.removeAfterSave.size(), 1u);
}

TEST(PasswordPlaces, TwoSitesOfOneLoginWithDifferentPasswordsKeepTheSecond) {
    SiteList sites = threeSites();
    SiteEntry* twin = sites.appendSite();
    *twin = *sites.findSite("a.example");
    twin->name = "twin";
    twin->password = "other";
    const PasswordPlan plan = planPasswords(sites, PasswordPlace::Keyring, true, {});
    ASSERT_EQ(plan.toStore.size(), 1u);
    EXPECT_EQ(plan.toStore[0].secret, "pw-alice");
    EXPECT_EQ(passwordOf(plan.fileSites, "twin"), "other");
}

TEST(PasswordPlaces, KeyAndChoiceTexts) {
    EXPECT_EQ((SecretKey{"u", "h.example", "2121"}).text(), "u@h.example:2121");
    for (PasswordPlace p : {PasswordPlace::Keyring, PasswordPlace::SettingsFile, PasswordPlace::Never})
        EXPECT_EQ(passwordPlaceFromText(passwordPlaceText(p)), p);
    // Unknown text falls back to the keyring, not to an error.
    EXPECT_EQ(passwordPlaceFromText("garbage"), PasswordPlace::Keyring);
    EXPECT_TRUE(isAnonymousLogin("Anonymous"));
    EXPECT_TRUE(isAnonymousLogin(""));
    EXPECT_FALSE(isAnonymousLogin("anon"));
}

class OptionsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tw-options-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/Options.dat";
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Binary mode keeps line ends and NUL bytes exactly as given. The temporary stream closes at
    // the end of the statement, so the text is on disk before a load.
    void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string read() {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir_, path_;
};

TEST_F(OptionsFileTest, KeepsUnknownKeysAndWritesOwnerOnly) {
    // Mixes CRLF and LF ends, blanks around the equals sign, a comment, an empty line and an empty
    // value, all of which must load as valid.
    write("# note\r\npasswords = file\r\nfuture.option=7 8\n\nlast=\n");
    OptionsFile options;
    const OptionsFile::Load load = options.load(path_);
    EXPECT_TRUE(load.found);
    EXPECT_FALSE(load.broken);
    EXPECT_EQ(options.value(kPasswordsOption), "file");
    EXPECT_EQ(options.value("future.option"), "7 8");
    options.set(kPasswordsOption, "never");
    options.set("bad\nkey", "x");         // refused
    options.set("added", "a\nb");         // no line break gets into the file
    ASSERT_TRUE(options.save(path_));
    OptionsFile again;
    again.load(path_);
    EXPECT_EQ(again.value(kPasswordsOption), "never");
    EXPECT_EQ(again.value("future.option"), "7 8");
    // A key that is present but empty yields its empty value; the fallback is for absent keys.
    EXPECT_EQ(again.value("last", "fallback"), "");
    EXPECT_EQ(again.value("added"), "ab");
    struct stat st = {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(OptionsFile::pathBeside("/x/y/Settings.dat"), "/x/y/Options.dat");
    EXPECT_EQ(OptionsFile::pathBeside("Settings.dat"), "Options.dat");
}

// One bad line discards the whole file: "passwords=file" is valid in each row, yet the lookup
// returns the default.
TEST_F(OptionsFileTest, BrokenFilesReadAsDefaults) {
    struct Row {
        std::string text;
        int badLine;
    };
    // The explicit length 16 covers 14 characters, the NUL and the "x". Without it the string
    // would end at the NUL and be a valid file. For a NUL the expected badLine is 0, while the
    // other rows count lines from 1.
    for (const Row& row : {Row{"passwords=file\nno equals sign\n", 2},
                           Row{"passwords=file\n=empty key\n", 2},
                           Row{std::string("passwords=file\0x", 16), 0}}) {
        write(row.text);
        OptionsFile options;
        const OptionsFile::Load load = options.load(path_);
        EXPECT_TRUE(load.broken);
        EXPECT_EQ(load.badLine, row.badLine);
        EXPECT_EQ(options.value(kPasswordsOption, "default"), "default");
    }
    ::unlink(path_.c_str());
    OptionsFile none;
    const OptionsFile::Load load = none.load(path_);
    EXPECT_FALSE(load.found);
    EXPECT_FALSE(load.broken);
}

} // namespace
} // namespace tw
