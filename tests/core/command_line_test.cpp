/*
 * Checks how the program's arguments become an action and a settings path, how the settings folder
 * is made, and how blanks are trimmed. joinCommandLine puts argv into one line with the program's
 * name in quotes, and settingsPathFromCommandLine takes the path back out of that line, so the two
 * must agree on the quoting. parseCommandLine adds the options and reads the environment through a
 * function passed in, which keeps the results independent of the user running the tests. Most
 * tests are tables of input and expected result; the folder test works on disk in a temporary
 * directory.
 */
#include "core/command_line.h"
#include "core/text_util.h"

#include "pyftpd_server.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tw {
namespace {

TEST(CommandLine, SettingsPathDerivation) {
    struct Case {
        const char* line;
        const char* path;
    };
    // The path begins two positions on from the closing quote, counting the quote itself, and is
    // then trimmed. In the line /usr/bin/tidewell "a b" the first quote found is the one before a,
    // so the quote and the a go and b" remains. If nothing is left after that, the default name is
    // used.
    const Case cases[] = {
        {"\"/usr/bin/tidewell\"", "Settings.dat"},
        {"\"/usr/bin/tidewell\" ", "Settings.dat"},
        {"\"/usr/bin/tidewell\" /home/me/my settings.dat", "/home/me/my settings.dat"},
        {"\"/usr/bin/tidewell\" \"/home/me/a b.dat\"", "\"/home/me/a b.dat\""},
        {"\"/usr/bin/tidewell\" \t  s.dat \t\r\n\v\f", "s.dat"},
        {"\"/usr/bin/tidewell\" one two", "one two"},
        {"\"/opt/my apps/tidewell\" s.dat", "s.dat"},
        // Not quoted: no closing quote is found, so the arguments are not taken.
        {"/usr/bin/tidewell /home/me/s.dat", "Settings.dat"},
        // Two characters after the closing quote are dropped, whatever they are.
        {"\"/usr/bin/tidewell\"x.dat", ".dat"},
        {"/usr/bin/tidewell \"a b\"", "b\""},
        {"", "Settings.dat"},
        {"\"", "Settings.dat"},
        {"\"\"", "Settings.dat"},
        {"\"p\"  ", "Settings.dat"},
    };
    // The brackets make blanks at the end of a line visible in a failure message.
    for (const Case& c : cases)
        EXPECT_EQ(settingsPathFromCommandLine(c.line), c.path) << "line: [" << c.line << "]";
}

TEST(CommandLine, JoinedArgumentsGiveTheSettingsPath) {
    struct Case {
        std::vector<std::string> argv;
        const char* line;
        const char* path;
    };
    // Quotes are dropped from the program's name only. Were the one in /tmp/x"y/tidewell kept, it
    // would count as the closing quote and the path would come out as /tidewell" s.dat. Joining
    // also loses the borders between arguments: a and b give the same path as the single argument
    // "a b".
    const Case cases[] = {
        {{"/usr/bin/tidewell"}, "\"/usr/bin/tidewell\"", "Settings.dat"},
        {{"tidewell", "/tmp/a b/s.dat"}, "\"tidewell\" /tmp/a b/s.dat", "/tmp/a b/s.dat"},
        {{"tidewell", "\"q.dat\""}, "\"tidewell\" \"q.dat\"", "\"q.dat\""},
        {{"tidewell", "a", "b"}, "\"tidewell\" a b", "a b"},
        {{"tidewell", ""}, "\"tidewell\" ", "Settings.dat"},
        // A quote in the program's own path must not end it early.
        {{"/tmp/x\"y/tidewell", "s.dat"}, "\"/tmp/xy/tidewell\" s.dat", "s.dat"},
        {{"/tmp/x\"y/tidewell"}, "\"/tmp/xy/tidewell\"", "Settings.dat"},
        {{}, "", "Settings.dat"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(joinCommandLine(c.argv), c.line);
        EXPECT_EQ(settingsPathFromCommandLine(joinCommandLine(c.argv)), c.path) << c.line;
    }
}

// The arguments Qt left: our options, the X11 display options Qt takes only on X11, "--", and
// the settings path formed from the rest.
TEST(CommandLine, OptionsAndTheSettingsPath) {
    using A = CommandLine::Action;
    struct Case {
        std::vector<std::string> argv;
        A action;
        const char* path; // for Run
    };
    // Help wins even over an unknown option before it, and options count after the path too.
    // Behind "--" everything belongs to the path, and a lone "-" is a path as well. -display and
    // --geometry take the next argument with them, -sync does not, so a.dat is all that remains.
    // --user-settings already names the file, so a path beside it is a mistake.
    const Case cases[] = {
        {{"tidewell"}, A::Run, "Settings.dat"},
        {{"tidewell", "my", "settings.dat"}, A::Run, "my settings.dat"},
        {{"tidewell", "--help"}, A::Help, ""},
        {{"tidewell", "-h"}, A::Help, ""},
        {{"tidewell", "s.dat", "--version"}, A::Version, ""},
        {{"tidewell", "--bogus", "--help"}, A::Help, ""},
        {{"tidewell", "--", "--help"}, A::Run, "--help"},
        {{"tidewell", "--", "-x", "y"}, A::Run, "-x y"},
        {{"tidewell", "-"}, A::Run, "-"},
        {{"tidewell", "\"q.dat\""}, A::Run, "\"q.dat\""},
        {{"tidewell", "-display", ":1", "--geometry", "9x9", "-sync", "a.dat"}, A::Run, "a.dat"},
        {{"tidewell", "--hlep"}, A::Error, ""},
        {{"tidewell", "s.dat", "-x"}, A::Error, ""},
        {{"tidewell", "--user-settings"}, A::Run, "/cfg/tidewell/Settings.dat"},
        {{"tidewell", "--user-settings", "s.dat"}, A::Error, ""},
    };
    // Names other than XDG_CONFIG_HOME read as unset, HOME included.
    auto env = [](const char* name) -> const char* {
        return std::string(name) == "XDG_CONFIG_HOME" ? "/cfg" : nullptr;
    };
    for (const Case& c : cases) {
        const std::string args = joinCommandLine(c.argv);
        CommandLine line = parseCommandLine(c.argv, env);
        EXPECT_EQ(int(line.action), int(c.action)) << args;
        if (c.action == A::Run) {
            EXPECT_EQ(line.settingsPath, c.path) << args;
        }
        if (c.action == A::Error) {
            EXPECT_FALSE(line.error.empty()) << args;
        }
        // informationalAction gets no environment and reports only Help or Version. Everything
        // else is Run, mistakes too: for --hlep it gives Run where parseCommandLine gives Error.
        EXPECT_EQ(int(informationalAction(c.argv)),
                  int(c.action == A::Help || c.action == A::Version ? c.action : A::Run))
            << args;
    }
}

TEST(CommandLine, UserSettingsPathFollowsTheConfigurationFolder) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* path;
    };
    // Only an absolute XDG_CONFIG_HOME counts; a relative, empty or unset one falls back to
    // .config under HOME. A slash at the end must not be doubled, which for "/" gives
    // /tidewell/Settings.dat.
    const Case cases[] = {
        {"/x/config", "/home/me", "/x/config/tidewell/Settings.dat"},
        {"/x/config/", "/home/me", "/x/config/tidewell/Settings.dat"},
        {"relative/config", "/home/me", "/home/me/.config/tidewell/Settings.dat"},
        {"", "/home/me/", "/home/me/.config/tidewell/Settings.dat"},
        {nullptr, "/home/me", "/home/me/.config/tidewell/Settings.dat"},
        {"/", "/home/me", "/tidewell/Settings.dat"},
    };
    for (const Case& c : cases) {
        // A null xdg acts as an unset variable; any other name gets home.
        auto env = [&](const char* name) -> const char* {
            return std::string(name) == "XDG_CONFIG_HOME" ? c.xdg : c.home;
        };
        EXPECT_EQ(userSettingsPath(env), c.path) << (c.xdg ? c.xdg : "(unset)");
    }
}

TEST(CommandLine, SettingsFolderIsMadeOwnerOnly) {
    tw::test::TempDir dir;
    const std::string path = dir.path() + "/config/tidewell/Settings.dat";
    ASSERT_TRUE(makeSettingsFolder(path));
    // Neither level existed before, so the mode must hold for the parent as well as for the last
    // folder.
    for (const char* folder : {"/config", "/config/tidewell"}) {
        struct stat info = {};
        ASSERT_EQ(::stat((dir.path() + folder).c_str(), &info), 0) << folder;
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_TRUE(makeSettingsFolder(path)); // already there
    EXPECT_FALSE(std::filesystem::exists(path)); // the file is the save's business
    // A plain file in the place of a parent folder makes the call fail even for root, which a
    // folder without write permission would not.
    tw::test::writeFile(dir.path() + "/file", "x");
    EXPECT_FALSE(makeSettingsFolder(dir.path() + "/file/tidewell/Settings.dat"));
}

TEST(TextUtil, TrimWhitespace) {
    EXPECT_EQ(trimWhitespace(""), "");
    EXPECT_EQ(trimWhitespace(" \t\r\n\v\f"), "");
    EXPECT_EQ(trimWhitespace(" \t a b \r\n"), "a b");
    EXPECT_EQ(trimWhitespace("\va\f"), "a");
    // The explicit length keeps the NUL in the string; a plain literal would end there and compare
    // two empty strings.
    EXPECT_EQ(trimWhitespace(std::string("\0a", 2)), std::string("\0a", 2));
    // 0xA0 is a no-break space in Latin-1 but can also be part of a UTF-8 character, so it must
    // stay.
    EXPECT_EQ(trimWhitespace("\xa0x\xa0"), "\xa0x\xa0");
}

} // namespace
} // namespace tw
