#include "core/command_line.h"
#include "core/text_util.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(CommandLine, SettingsPathDerivation) {
    struct Case {
        const char* line;
        const char* path;
    };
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
    for (const Case& c : cases)
        EXPECT_EQ(settingsPathFromCommandLine(c.line), c.path) << "line: [" << c.line << "]";
}

TEST(CommandLine, JoinedArgumentsGiveTheSettingsPath) {
    struct Case {
        std::vector<std::string> argv;
        const char* line;
        const char* path;
    };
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

TEST(TextUtil, TrimWhitespace) {
    EXPECT_EQ(trimWhitespace(""), "");
    EXPECT_EQ(trimWhitespace(" \t\r\n\v\f"), "");
    EXPECT_EQ(trimWhitespace(" \t a b \r\n"), "a b");
    EXPECT_EQ(trimWhitespace("\va\f"), "a");
    EXPECT_EQ(trimWhitespace(std::string("\0a", 2)), std::string("\0a", 2));
    EXPECT_EQ(trimWhitespace("\xa0x\xa0"), "\xa0x\xa0");
}

} // namespace
} // namespace tw
