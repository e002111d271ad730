/*
 * Runs the loading, saving and setting aside of the settings file against real files in temporary
 * folders. Expected results are plain string arrays: flatten() and unflatten() translate between
 * those and the structs, and lines() turns them into bytes, so one table can check both
 * directions. The first half covers what the reader accepts, refuses or reads in part, the second
 * how saving behaves when a disk, folder, link or kill gets in the way. The order that loses no
 * bytes is load, then keepUnreadFile() if the load asks for it, then saveSettings(). Tests that
 * change HOME, the umask or the current folder put them back before checking results.
 */
#include "core/settings_file.h"

#include "pyftpd_server.h"

#include <array>
#include <atomic>
#include <cctype>
#include <fcntl.h>
#include <linux/fs.h>
#include <random>
#include <sys/ioctl.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tw {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

using Settings15 = std::array<std::string, 15>;
using Site6 = std::array<std::string, 6>;

Settings15 flatten(const AppSettings& s) {
    return {s.emailAddress, s.displayPasswords, s.uploadFromDir, s.downloadToDir,
            s.connectAttempts, s.useProxy, s.proxyHost, s.proxyPort, s.idleMinutes,
            s.dragWithMainWindow, s.windowLeft, s.windowTop, s.windowRight, s.windowBottom,
            s.reservedLine};
}

// Values go in by position, so the members must be declared in the order flatten() lists them. All
// are text, so two swapped ones would still compile and show only as a failed comparison.
AppSettings unflatten(const Settings15& v) {
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12],
            v[13], v[14]};
}

// Keeps list order and duplicates, so comparing the result also checks the order of the sites.
std::vector<Site6> flatten(const SiteList& list) {
    std::vector<Site6> out;
    for (const SiteEntry& e : list)
        out.push_back({e.name, e.address, e.port, e.login, e.password, e.defaultDir});
    return out;
}

// Appends to whatever the list already holds. The refusing-folder test relies on this: kSiteB
// first, then four more, gives five sites.
void fill(SiteList& list, const std::vector<Site6>& sites) {
    for (const Site6& s : sites) {
        SiteEntry* e = list.appendSite();
        e->name = s[0], e->address = s[1], e->port = s[2], e->login = s[3], e->password = s[4],
        e->defaultDir = s[5];
    }
}

// The last line gets an ending too: {"a", "b"} becomes "a\r\nb\r\n". A test that needs an unended
// file cuts the bytes off afterwards.
std::string lines(const std::vector<std::string>& v, const char* ending = "\r\n") {
    std::string out;
    for (const std::string& l : v)
        out += l + ending;
    return out;
}

// An unset or empty HOME gives "/" here, without asking the password database, so tests that
// compare with defaults() count on HOME being set.
std::string homeWithSlash() {
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    if (home.empty() || home.back() != '/')
        home += '/';
    return home;
}

// The reserved line is a parameter because a load without a usable file resets the other fourteen
// values but leaves that one as it was.
Settings15 defaults(const std::string& reserved = "") {
    std::string home = homeWithSlash();
    return {"user@example.com", "0", home, home, "1", "0", "proxy", "21", "30", "1",
            "0", "0", "400", "350", reserved};
}

// Every value differs from its counterpart in defaults(), so a field the reader skipped cannot
// pass by accident.
const Settings15 kSample = {"me@host.test", "1", "/up/", "/down/", "3", "1", "gate", "2121",
                            "15", "0", "10", "20", "810", "620", "opaque line"};
// Spelled out, not built from kSample, so the marker and line order are pinned independently of
// the helpers. Change both together.
const std::vector<std::string> kSampleLines = {
    "Lanternix Data File 0004", "me@host.test", "1", "/up/", "/down/", "3", "1", "gate",
    "2121", "15", "0", "10", "20", "810", "620", "opaque line"};

// A block is always seven lines. An empty field still takes its own blank line, since fields are
// told apart only by position.
std::vector<std::string> siteLines(const Site6& s) {
    return {"[SiteEntry]", s[0], s[1], s[2], s[3], s[4], s[5]};
}

// The left side is taken by value, so chains such as kSampleLines + siteLines(kSiteA) leave the
// shared constants alone.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Site6 kSiteA = {"Alpha", "ftp.alpha.test", "21", "anna", "pw a", "/pub"};
// The two empty fields at the end put blank lines inside a block, which must not be taken for the
// end of the sites.
const Site6 kSiteB = {"Beta", "10.0.0.2", "2121", "bob", "", ""};

// Directory order is unspecified, so callers compare with a single name, check the size or go
// through the names one by one. Dot files are listed too, which is how leftover temporaries are
// noticed.
std::vector<std::string> folderEntries(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    return out;
}

TEST(SettingsFile, NoFileGivesDefaultsAndKeepsReservedLine) {
    TempDir dir;
    AppSettings s;
    // The objects start out used: the old address and the one site must go, the reserved line must
    // stay.
    s.reservedLine = "kept";
    s.emailAddress = "old";
    SiteList sites;
    sites.appendSite();
    loadSettings(dir.file("missing.dat"), s, sites);
    EXPECT_EQ(flatten(s), defaults("kept"));
    EXPECT_TRUE(sites.empty());
    EXPECT_EQ(s.uploadFromDir.back(), '/');
}

TEST(SettingsFile, HomeFallsBackToThePasswordDatabase) {
    const char* home = std::getenv("HOME");
    // Copied because unsetenv() may invalidate what getenv() returned. Afterwards the pointer
    // serves only to tell whether HOME was set at all.
    std::string saved = home ? home : "";
    unsetenv("HOME");
    AppSettings s;
    // HOME is put back before the first ASSERT, which would leave the function early and let later
    // tests run without it.
    applyDefaultSettings(s);
    if (home)
        setenv("HOME", saved.c_str(), 1);
    ASSERT_FALSE(s.uploadFromDir.empty());
    EXPECT_EQ(s.uploadFromDir.front(), '/');
    EXPECT_EQ(s.uploadFromDir.back(), '/');
    EXPECT_EQ(s.downloadToDir, s.uploadFromDir);
}

// Each case: file bytes, whether the defaults stay (marker refused), else the fifteen
// settings and the sites expected.
struct LoadCase {
    const char* name;
    std::string bytes;
    // When true, the settings column is not looked at and defaults("before") is expected instead.
    // The sites column is compared either way.
    bool refused;
    Settings15 settings;
    std::vector<Site6> sites;
};

using Lines = std::vector<std::string>;

std::vector<LoadCase> loadCases() {
    Settings15 empty{};
    Settings15 cut = empty;
    // Nine lines are the marker plus eight settings, so elements 0 to 7 have values. The other
    // seven must come out empty, not as defaults.
    for (size_t i = 0; i < 8; ++i)
        cut[i] = kSample[i];
    Lines cutLines(kSampleLines.begin(), kSampleLines.begin() + 9);
    Lines otherVersion = kSampleLines;
    otherVersion[0] = "Lanternix Data File 0005";
    Lines full = kSampleLines + siteLines(kSiteA) + siteLines(kSiteB);
    // Settings end in LF and sites in CR LF. The last field of kSiteB is empty, so cutting the
    // final two bytes ends the file just where that field would begin, and it must still read as
    // empty.
    std::string unended = lines(kSampleLines, "\n") + lines(siteLines(kSiteA)) +
                          lines(siteLines(kSiteB));
    unended.resize(unended.size() - 2);
    Lines badMarker = siteLines(kSiteB);
    // Blanks are forgiven after the marker on the file's first line, but not after a site marker.
    badMarker[0] = "[SiteEntry] ";
    // Marker text as the first and last field: inside a block the reader has to count lines, not
    // look for markers.
    Site6 marker = {"[SiteEntry]", "h", "21", "u", "p", "[SiteEntry]"};
    Site6 blanks = {" lead", "trail ", " ", "", "\t", "  both  "};
    Settings15 longSettings = kSample;
    // Far longer than a typical line buffer, to show that a value is neither cut nor split.
    longSettings[0] = std::string(100000, 'x');
    Lines longLines = kSampleLines;
    longLines[1] = longSettings[0];
    // Once the first line is accepted, whatever is missing reads as empty: the row with just "x"
    // gives that address and fourteen empty strings. Where a block should begin, the first line
    // that is not exactly the site marker ends the sites, so a blank line after kSiteA hides
    // kSiteB. In the lone CR row "a\rb\r\r\n" loses its last CR and LF and gives "a\rb\r", while
    // the closing "end\r" keeps its CR because no LF follows.
    return {
        {"empty file", "", true, {}, {}},
        {"only a line feed", "\n", true, {}, {}},
        {"other version", lines(otherVersion), true, {}, {}},
        {"marker with trailing blanks", lines({"Lanternix Data File 0004 \t ", "x"}), false,
         Settings15{"x"}, {}},
        {"byte-order mark before the marker", "\xEF\xBB\xBF" + lines(kSampleLines), false,
         kSample, {}},
        {"byte-order mark alone", "\xEF\xBB\xBF", true, {}, {}},
        {"marker in other case", lines({"lanternix data file 0004", "x"}), true, {}, {}},
        {"only the marker", lines({"Lanternix Data File 0004"}), false, empty, {}},
        {"only the marker, no ending", "Lanternix Data File 0004", false, empty, {}},
        {"cut after line 9", lines(cutLines), false, cut, {}},
        {"settings only", lines(kSampleLines), false, kSample, {}},
        {"two sites CR LF", lines(full), false, kSample, {kSiteA, kSiteB}},
        {"two sites LF only", lines(full, "\n"), false, kSample, {kSiteA, kSiteB}},
        {"mixed endings, last line unended", unended, false, kSample, {kSiteA, kSiteB}},
        {"blank line between blocks",
         lines(kSampleLines + siteLines(kSiteA) + Lines{""} + siteLines(kSiteB)), false, kSample,
         {kSiteA}},
        {"marker with trailing blank ends the sites",
         lines(kSampleLines + siteLines(kSiteA) + badMarker), false, kSample, {kSiteA}},
        {"anything after a non-marker is ignored",
         lines(kSampleLines + Lines{"junk"} + siteLines(kSiteA)), false, kSample, {}},
        {"last block only the marker",
         lines(kSampleLines + siteLines(kSiteA) + Lines{"[SiteEntry]"}), false, kSample,
         {kSiteA, Site6{}}},
        {"block cut short", lines(kSampleLines + Lines{"[SiteEntry]", "Gamma", "gamma.test"}),
         false, kSample, {Site6{"Gamma", "gamma.test", "", "", "", ""}}},
        {"site named like the marker", lines(kSampleLines + siteLines(marker) + siteLines(kSiteA)),
         false, kSample, {marker, kSiteA}},
        {"blanks kept", lines(kSampleLines + siteLines(blanks)), false, kSample, {blanks}},
        {"a line of any length", lines(longLines), false, longSettings, {}},
        // Only a CR right before the LF belongs to the line ending.
        {"lone CR stays in the value",
         lines(kSampleLines) + "[SiteEntry]\r\na\rb\r\r\nh\r\n21\r\nu\r\np\r\nend\r", false,
         kSample, {Site6{"a\rb\r", "h", "21", "u", "p", "end\r"}}},
    };
}

TEST(SettingsFile, LoadRules) {
    for (const LoadCase& c : loadCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.file("Settings.dat"), c.bytes);
        AppSettings s;
        // Must survive a refused file, yet be overwritten by an accepted one, even with an empty
        // string.
        s.reservedLine = "before";
        SiteList sites;
        loadSettings(dir.file("Settings.dat"), s, sites);
        EXPECT_EQ(flatten(s), c.refused ? defaults("before") : c.settings);
        EXPECT_EQ(flatten(sites), c.sites);
    }
}

// On Linux a folder can be opened for reading and fails only at the read itself, so a successful
// open does not prove there is a file.
TEST(SettingsFile, UnreadablePathIsNoFile) {
    TempDir dir;
    AppSettings s;
    SiteList sites;
    loadSettings(dir.path(), s, sites);  // a folder
    EXPECT_EQ(flatten(s), defaults());
    EXPECT_TRUE(sites.empty());
}

TEST(SettingsFile, SaveWritesTheExactLinesAndReadsBackTheSame) {
    TempDir dir;
    std::string path = dir.file("Settings.dat");
    // Written out, this block is the marker line twice and then five blank lines, which only a
    // reader that counts fields gets right.
    Site6 marker = {"[SiteEntry]", "", "", "", "", ""};
    Site6 blanks = {" a ", " ", "", "p ", " secret ", "/x y/"};
    SiteList sites;
    fill(sites, {kSiteA, marker, blanks, kSiteA});
    ASSERT_TRUE(saveSettings(path, unflatten(kSample), sites));
    EXPECT_EQ(readFile(path), lines(kSampleLines + siteLines(kSiteA) + siteLines(marker) +
                                    siteLines(blanks) + siteLines(kSiteA)));

    AppSettings back;
    SiteList backSites;
    // A leftover entry that loading has to drop; otherwise five sites would come back instead of
    // four.
    backSites.appendSite();
    loadSettings(path, back, backSites);
    EXPECT_EQ(flatten(back), kSample);
    EXPECT_EQ(flatten(backSites), (std::vector<Site6>{kSiteA, marker, blanks, kSiteA}));
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"Settings.dat"});
}

// The marker and fifteen settings make sixteen lines. The reserved line is empty here but is still
// written, as a blank last line.
TEST(SettingsFile, NoFileThenSaveWritesSixteenLines) {
    TempDir dir;
    std::string path = dir.file("Settings.dat");
    AppSettings s;
    SiteList sites;
    loadSettings(path, s, sites);
    ASSERT_TRUE(saveSettings(path, s, sites));
    Settings15 d = defaults();
    std::vector<std::string> expected = {kSettingsMarker};
    expected.insert(expected.end(), d.begin(), d.end());
    EXPECT_EQ(readFile(path), lines(expected));
}

TEST(SettingsFile, SavedFileIsOwnerOnlyEvenOverAnOpenFile) {
    TempDir dir;
    std::string path = dir.file("Settings.dat");
    writeFile(path, "old");
    // The old file is readable by everyone and the umask masks nothing, so 0600 can come neither
    // from the replaced file nor from the environment.
    chmod(path.c_str(), 0644);
    mode_t old = umask(0);
    SiteList sites;
    bool saved = saveSettings(path, unflatten(kSample), sites);
    umask(old);
    ASSERT_TRUE(saved);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits as well, so none of those may appear
    // either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(readFile(path), lines(kSampleLines));
}

TEST(SettingsFile, RelativePathIsWrittenInTheCurrentFolder) {
    TempDir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    SiteList sites;
    fill(sites, {kSiteB});
    // No ASSERT stands between the two chdir() calls: leaving early would keep the whole test
    // process inside a folder about to be deleted. The result is stored and checked afterwards.
    bool saved = saveSettings("Settings.dat", unflatten(kSample), sites);
    AppSettings back;
    SiteList backSites;
    loadSettings("Settings.dat", back, backSites);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(saved);
    EXPECT_EQ(flatten(backSites), std::vector<Site6>{kSiteB});
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"Settings.dat"});
}

// A failed save returns false, leaves the old file byte for byte and no temporary file.
class FailedSave : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("Settings.dat");
        writeFile(path, oldBytes);
        fill(sites, {kSiteA, kSiteB});
    }
    // Fits only tests that add nothing to the folder themselves, as any second entry counts as a
    // leftover temporary file.
    void expectUntouched() {
        EXPECT_EQ(readFile(path), oldBytes);
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"Settings.dat"});
    }
    TempDir dir;
    std::string path;
    // The "tail" line is something saveSettings() does not write, and kSiteB is missing, so these
    // bytes cannot be mistaken for a successful save.
    const std::string oldBytes = lines(kSampleLines + siteLines(kSiteA)) + "tail\n";
    SiteList sites;
};

TEST_F(FailedSave, FolderMissing) {
    EXPECT_FALSE(saveSettings(dir.file("no such folder/Settings.dat"), unflatten(kSample), sites));
    // Also shows that the missing folder was not created along the way.
    expectUntouched();
}

TEST_F(FailedSave, TargetIsAFolder) {
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    // With a file inside, a save that emptied or replaced the folder would be noticed. The
    // subfolder is itself an extra entry, so expectUntouched() does not fit here.
    writeFile(dir.file("sub/inside"), "x");
    EXPECT_FALSE(saveSettings(dir.file("sub"), unflatten(kSample), sites));
    EXPECT_EQ(readFile(dir.file("sub/inside")), "x");
    EXPECT_EQ(folderEntries(dir.file("sub")), std::vector<std::string>{"inside"});
}

// The disk filling up mid-write: a child process whose file size limit is below the new
// file's size (SIGXFSZ ignored, so write() fails with EFBIG).
TEST_F(FailedSave, DiskFullMidWrite) {
    SiteEntry* big = sites.appendSite();
    // 20000 bytes against a limit of 4096: the write has to fail part of the way through.
    big->name = std::string(20000, 'n');
    // Limit and signal setting apply to a whole process, and a lowered hard limit cannot be raised
    // again without privilege, so they are confined to a child.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        bool saved = saveSettings(path, unflatten(kSample), sites);
        // _exit() skips destructors and exit handlers, which would otherwise run a second time in
        // the copied process. Status 0 means the save failed, as wanted.
        _exit(saved ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by SIGXFSZ would not count as exited, so it cannot pass for a save that
    // returned false.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "save reported success on a full disk";
    expectUntouched();
}

// Damaged files: each is either read (its bytes all in the file written back) or kept, byte
// for byte, under the .unreadable name before anything is written over it.
TEST(SettingsFile, DamagedFilesLoseNoByte) {
    const std::string valid = lines(kSampleLines + siteLines(kSiteA) + siteLines(kSiteB));
    std::string random(4096, '\0');
    // A fixed start value gives the same bytes on each run, with unsigned arithmetic wrapping at
    // 32 bits. The first byte comes out as 0xDC, which begins neither the marker nor a byte-order
    // mark.
    uint32_t x = 12345;
    for (char& c : random)
        c = char((x = x * 1103515245 + 12345) >> 16);
    Lines otherVersion = kSampleLines + siteLines(kSiteA);
    otherVersion[0] = "Lanternix Data File 0005";
    const std::string betweenBlank =
        lines(kSampleLines + siteLines(kSiteA) + Lines{""} + siteLines(kSiteB));
    struct Case {
        const char* name;
        std::string bytes;
        // Whether the load must ask for the file to be set aside before it is overwritten.
        bool kept;
        // Set when the settings were read but something after them was not. Rows with kept alone
        // were refused from the first line on.
        bool partly;
    };
    // The marker is 24 characters, so substr(24) is all that follows it. Cutting 9 bytes removes
    // "bob\r\n\r\n\r\n", leaving the last site with name, address and port; everything left is
    // read, so nothing needs keeping. Files with no content but line endings have nothing to lose
    // either.
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" + valid, false, false},
        {"blanks after the marker", "Lanternix Data File 0004  " + valid.substr(24), false, false},
        {"other version", lines(otherVersion), true, false},
        {"blank first line", "\r\n" + valid, true, false},
        {"marker in other case", "lanternix data file 0004" + valid.substr(24), true, false},
        {"random bytes", random, true, false},
        {"cut in the marker", valid.substr(0, 12), true, false},
        {"cut in a site", valid.substr(0, valid.size() - 9), false, false},
        {"blank line between sites", betweenBlank, true, true},
        {"junk after the sites", valid + "# my note\r\n", true, true},
        {"blank lines at the end", valid + "\r\n \r\n", false, false},
        {"empty", "", false, false},
        {"only line endings", "\r\n\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("Settings.dat");
        writeFile(path, c.bytes);
        AppSettings s;
        SiteList sites;
        const SettingsLoad loaded = loadSettings(path, s, sites);
        EXPECT_EQ(loaded.keep, c.kept);
        EXPECT_EQ(loaded.readInPart, c.partly);
        EXPECT_FALSE(loaded.stopped);
        std::string kept;
        if (loaded.keep) {
            EXPECT_EQ(keptFileName(path), path + ".unreadable");
            ASSERT_TRUE(keepUnreadFile(path, &kept));
            EXPECT_EQ(kept, path + ".unreadable");
        }
        ASSERT_TRUE(saveSettings(path, s, sites));
        if (c.kept) {
            EXPECT_EQ(readFile(kept), c.bytes);
            // The newly written settings file and the kept copy.
            EXPECT_EQ(folderEntries(dir.path()).size(), 2u);
            continue;
        }
        // What was read is written back: the old bytes, less what the reading forgave (the
        // mark, the marker's blanks, blank lines at the end), start the new file.
        std::string read = c.bytes;
        // rfind() with position 0 can match only at the start, which makes it a prefix test.
        if (read.rfind("\xEF\xBB\xBF", 0) == 0)
            read.erase(0, 3);
        // The blank at the end of the pattern limits this to the row with blanks after the marker:
        // CR is then at 26, so 26 - 24 = 2 characters go.
        if (read.rfind("Lanternix Data File 0004 ", 0) == 0)
            read.erase(24, read.find('\r') - 24);
        while (!read.empty() && std::isspace(static_cast<unsigned char>(read.back())))
            read.pop_back();
        // Only the beginning is compared, because saving completes a cut site with empty fields
        // and writes a full set of default lines for an empty file.
        EXPECT_EQ(readFile(path).substr(0, read.size()), read);
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"Settings.dat"});
    }
}

TEST(SettingsFile, KeptNamesNeverReplaceAFile) {
    TempDir dir;
    const std::string path = dir.file("Settings.dat");
    writeFile(path + ".unreadable", "first");
    writeFile(path + ".unreadable.2", "second");
    writeFile(path, "third");
    // The plain suffix counts as the first name, so numbering starts at .2 and the next free one
    // is .3.
    EXPECT_EQ(keptFileName(path), path + ".unreadable.3");
    std::string kept;
    ASSERT_TRUE(keepUnreadFile(path, &kept));
    EXPECT_EQ(kept, path + ".unreadable.3");
    EXPECT_EQ(readFile(path + ".unreadable"), "first");
    EXPECT_EQ(readFile(path + ".unreadable.2"), "second");
    EXPECT_EQ(readFile(kept), "third");
    // The first call moved the file away, so path no longer exists, and that counts as success.
    EXPECT_TRUE(keepUnreadFile(path)); // nothing left to keep
}

// A settings file that is a symbolic link stays one: the link's target is written, its
// unread content kept beside it.
TEST(SettingsFile, SymlinkedFileIsSavedThroughTheLink) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0700), 0);
    const std::string target = dir.file("real/Settings.dat"), link = dir.file("link.dat");
    writeFile(target, lines(kSampleLines + siteLines(kSiteA)));
    // A relative target is resolved from the link's own folder, not from the current one, which is
    // a different folder here.
    ASSERT_EQ(symlink("real/Settings.dat", link.c_str()), 0);
    // lstat() looks at the link itself where stat() would follow it. readlink() adds no
    // terminator, hence the zeroed buffer and the size less one.
    auto expectLink = [&](const std::string& at, const char* to) {
        struct stat st {};
        ASSERT_EQ(lstat(at.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        char buf[256] = {};
        ASSERT_GT(readlink(at.c_str(), buf, sizeof buf - 1), 0);
        EXPECT_STREQ(buf, to);
    };

    AppSettings s;
    SiteList sites;
    EXPECT_FALSE(loadSettings(link, s, sites).keep);
    fill(sites, {kSiteB});
    ASSERT_TRUE(saveSettings(link, s, sites));
    expectLink(link, "real/Settings.dat");
    // The load put kSiteA in the list and fill() added kSiteB, so both are expected in the target.
    EXPECT_EQ(readFile(target), lines(kSampleLines + siteLines(kSiteA) + siteLines(kSiteB)));
    EXPECT_EQ(folderEntries(dir.file("real")), std::vector<std::string>{"Settings.dat"});

    // A link to a file not made yet: the file is made where it points.
    ASSERT_EQ(symlink("real/new.dat", dir.file("dangling.dat").c_str()), 0);
    ASSERT_TRUE(saveSettings(dir.file("dangling.dat"), s, sites));
    expectLink(dir.file("dangling.dat"), "real/new.dat");
    EXPECT_EQ(readFile(dir.file("real/new.dat")), readFile(target));

    // An unread file behind the link is kept beside it.
    writeFile(target, "not settings");
    EXPECT_TRUE(loadSettings(link, s, sites).keep);
    std::string kept;
    ASSERT_TRUE(keepUnreadFile(link, &kept));
    // The name is formed from the link's target, so the kept file lands in "real" and not next to
    // the link.
    EXPECT_EQ(kept, target + ".unreadable");
    ASSERT_TRUE(saveSettings(link, s, sites));
    expectLink(link, "real/Settings.dat");
    EXPECT_EQ(readFile(kept), "not settings");

    // Another user's link is not followed: the save replaces the link, not what it names.
    if (geteuid() == 0) {
        const std::string foreign = dir.file("foreign.dat");
        ASSERT_EQ(symlink("real/Settings.dat", foreign.c_str()), 0);
        // Giving a link to another owner takes root, so this part is limited to it.
        ASSERT_EQ(lchown(foreign.c_str(), 65534, 65534), 0);
        const std::string before = readFile(target);
        sites.freeSiteList();
        ASSERT_TRUE(saveSettings(foreign, s, sites));
        struct stat st {};
        ASSERT_EQ(lstat(foreign.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(readFile(target), before);
    }
}

// A folder in which no new file can be made, by root either: the immutable attribute where
// the file system has it (permission bits do not stop root), a read-only folder otherwise.
// Undone on destruction so the temporary folder can go.
class Refusing {
public:
    // Works on a folder or a single file. Mode 0500 still lets a folder be listed and entered, but
    // no entry can be added, renamed or removed.
    explicit Refusing(const std::string& path) : path_(path) {
        if (geteuid() != 0) {
            struct stat st {};
            stat(path.c_str(), &st);
            mode_ = st.st_mode & 07777;
            ok_ = chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0500 : 0400) == 0;
            return;
        }
        ok_ = setImmutable(true);
    }
    // Undoes only what succeeded. A non-zero mode_ also records that chmod was the way taken; on
    // root's way it stays 0.
    ~Refusing() {
        if (!ok_)
            return;
        if (mode_)
            chmod(path_.c_str(), mode_);
        else
            setImmutable(false);
    }
    // To be checked before relying on the refusal, since some file systems have no immutable
    // attribute.
    bool ok() const { return ok_; }

private:
    // Reads the flags first and changes one bit, so other attributes survive. A descriptor opened
    // for reading is enough, and an immutable file still allows that, so the same route can undo
    // it.
    bool setImmutable(bool on) {
        const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        close(fd);
        return done;
    }
    std::string path_;
    mode_t mode_ = 0;
    bool ok_ = false;
};

TEST(SettingsFile, FolderThatRefusesNewFilesGetsTheFileRewrittenInPlace) {
    TempDir dir;
    const std::string path = dir.file("Settings.dat");
    // The 5000 extra bytes make the old file longer than the new one, so a rewrite that forgot to
    // truncate would leave some of them.
    const std::string old = lines(kSampleLines + siteLines(kSiteA)) + std::string(5000, 'x');
    writeFile(path, old);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    SiteList sites;
    fill(sites, {kSiteB});
    {
        // The inner scope lifts the refusal before TempDir has to delete the folder.
        Refusing folder(dir.path());
        if (!folder.ok())
            GTEST_SKIP() << "this file system cannot refuse new files to this user "
                            "(no immutable attribute)";
        // Proves that the refusal is real; otherwise the save could take its usual route and the
        // test would show nothing.
        ASSERT_LT(open(dir.file("probe").c_str(), O_WRONLY | O_CREAT, 0600), 0)
            << "the folder still takes new files";

        // Shorter than the old file: the rest is cut off.
        ASSERT_TRUE(saveSettings(path, unflatten(kSample), sites));
        EXPECT_EQ(readFile(path), lines(kSampleLines + siteLines(kSiteB)));
        // Longer than the old file.
        fill(sites, {kSiteA, kSiteA, kSiteA, kSiteA});
        // Now with a named temporary file, so both kinds are seen to fall back to rewriting in
        // place.
        ASSERT_TRUE(saveSettings(path, unflatten(kSample), sites, TemporaryKind::Named));
        EXPECT_EQ(readFile(path), lines(kSampleLines + siteLines(kSiteB) + siteLines(kSiteA) +
                                        siteLines(kSiteA) + siteLines(kSiteA) + siteLines(kSiteA)));
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"Settings.dat"});

        // An unread file there cannot be moved aside, so nothing may be written over it.
        writeFile(path, "unread");
        // Moving a file aside needs write access to its folder. A false result tells the caller
        // not to save.
        EXPECT_FALSE(keepUnreadFile(path));
        EXPECT_EQ(readFile(path), "unread");

        // The file refusing too: a failed save, the file as it was.
        Refusing file(path);
        ASSERT_TRUE(file.ok());
        EXPECT_FALSE(saveSettings(path, unflatten(kSample), sites));
        EXPECT_EQ(readFile(path), "unread");
    }
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // The same inode shows that the file was rewritten, not replaced by another of the same name.
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// Saves killed at random moments, over and over: the file is always one whole version, and
// whatever temporary file a kill left is gone after the next start's clean-up.
TEST(SettingsFile, KilledSavesLeaveAWholeFileAndNothingStale) {
    for (TemporaryKind kind : {TemporaryKind::Unnamed, TemporaryKind::Named}) {
        SCOPED_TRACE(kind == TemporaryKind::Unnamed ? "unnamed" : "named");
        TempDir dir;
        const std::string path = dir.file("Settings.dat");
        SiteList a, b;
        // Thousands of sites make a save last long enough to be hit midway. The two lists differ
        // in every block, so a mixture of them matches neither version.
        for (int i = 0; i < 2000; ++i) {
            fill(a, {{"a" + std::to_string(i), "host", "21", "me", "secret", "/"}});
            fill(b, {{"b" + std::to_string(i), "other host", "2121", "you", "secret2", ""}});
        }
        const AppSettings settings = unflatten(kSample);
        ASSERT_TRUE(saveSettings(path, settings, b, kind));
        const std::string bytesB = readFile(path);
        ASSERT_TRUE(saveSettings(path, settings, a, kind));
        const std::string bytesA = readFile(path);
        const std::string temporary = "." + std::string("Settings.dat") + ".tmp";

        // The seed repeats the delays, but scheduling still varies the point at which a kill
        // lands.
        std::mt19937 random(7);
        int torn = 0, strays = 0;
        for (int run = 0; run < 30; ++run) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // The child never leaves this loop by itself, so it cannot run on into the rest of
                // the test.
                for (;;) {
                    saveSettings(path, settings, b, kind);
                    saveSettings(path, settings, a, kind);
                }
            }
            usleep(useconds_t(std::uniform_int_distribution<int>(0, 6000)(random)));
            kill(child, SIGKILL);
            int status = 0;
            // Waiting until the child is gone ensures that nothing is still writing when the file
            // is read.
            waitpid(child, &status, 0);
            const std::string now = readFile(path);
            // Adds 1 when the content is neither complete version.
            torn += now != bytesA && now != bytesB;
            // One fixed temporary name is tolerated, as the clean-up has to find it later. It runs
            // only after all thirty kills, so later saves must cope with a leftover from an
            // earlier one.
            for (const std::string& name : folderEntries(dir.path()))
                strays += name != "Settings.dat" && name != temporary;
        }
        EXPECT_EQ(torn, 0) << "a kill left a torn settings file";
        EXPECT_EQ(strays, 0) << "a kill left a temporary file of another name";
        removeStaleTemporary(path);
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"Settings.dat"});
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

TEST(SettingsFile, StoppedReadingSaysSo) {
    TempDir dir;
    const std::string path = dir.file("Settings.dat");
    std::string bytes = lines(kSampleLines);
    // Seven lines for each site make 700000 lines after the sixteen of the settings.
    for (int i = 0; i < 100000; ++i)
        bytes += lines(siteLines({"site " + std::to_string(i), "host", "21", "u", "p", "/"}));
    writeFile(path, bytes);
    std::atomic<bool> stop{false};
    AppSettings s;
    SiteList sites;
    SettingsLoad loaded = loadSettings(path, s, sites, &stop);
    EXPECT_FALSE(loaded.stopped);
    EXPECT_FALSE(loaded.keep);
    EXPECT_EQ(sites.count(), 100000);
    // Set before the call, so the outcome does not depend on timing.
    stop = true;
    loaded = loadSettings(path, s, sites, &stop);
    EXPECT_TRUE(loaded.stopped);
    // Only fewer sites are asked for, not none, which leaves open how soon the reader looks at the
    // flag. The list still held 100000 from the first load, so it must also have been cleared.
    EXPECT_LT(sites.count(), 100000);
}

} // namespace
} // namespace tw
