// The file of always-trusted server certificates: lookups, replacement, damaged contents,
// permissions, and a write that cannot happen.
#include "core/known_certificates.h"
#include "pyftpd_server.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tw {
namespace {

// Builds a well-formed fingerprint of 32 equal hex pairs, AA:AA:...:AA for 'A', which is 64 digits
// and 31 colons or 95 characters. The argument must be a hex digit.
std::string print(char c) {
    std::string s;
    for (int i = 0; i < 32; ++i)
        s += std::string(i ? ":" : "") + c + c;
    return s;
}

TEST(KnownCertificates, RemembersReplacesAndKeepsOthers) {
    test::TempDir dir;
    KnownCertificates known(dir.file("Certificates.dat"));
    EXPECT_EQ(known.lookup("example.org", 21), ""); // no file yet
    ASSERT_TRUE(known.remember("example.org", 21, print('A')));
    // The address has colons of its own, so in the stored ::1:990 only the last one sets off the
    // port.
    ASSERT_TRUE(known.remember("::1", 990, print('B')));
    EXPECT_EQ(known.lookup("example.org", 21), print('A'));
    EXPECT_EQ(known.lookup("example.org", 990), ""); // another port is another server
    EXPECT_EQ(known.lookup("::1", 990), print('B'));
    ASSERT_TRUE(known.remember("example.org", 21, print('C')));
    EXPECT_EQ(known.lookup("example.org", 21), print('C'));
    // The whole text is compared: one line for each host and port, with C in place of A rather
    // than added after it.
    EXPECT_EQ(test::readFile(known.path()),
              "::1:990 " + print('B') + "\nexample.org:21 " + print('C') + "\n");
    struct stat st{};
    ASSERT_EQ(stat(known.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing left behind but the file itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    // A fingerprint or name that could not be read back is refused before writing.
    EXPECT_FALSE(known.remember("example.org", 21, "not a fingerprint"));
    // A blank separates the host and port from the fingerprint, so a host with a blank in it would
    // split in the wrong place.
    EXPECT_FALSE(known.remember("bad host", 21, print('D')));
}

TEST(KnownCertificates, DamagedLinesAreIgnoredAndDroppedAtTheNextWrite) {
    test::TempDir dir;
    KnownCertificates known(dir.file("Certificates.dat"));
    std::string good = "good.example:21 " + print('E') + "\r\n";
    // The length of 3 gets the NUL byte into the file. The last line stops after 40 of the 95
    // characters and has no line end, as if a write had been cut short.
    test::writeFile(known.path(), "garbage\n" + std::string("\0\xff\x01", 3) + "\n" +
                                      "nofingerprint.example:21\n" +
                                      "short.example:21 AA:BB\n" +
                                      "noport.example " + print('F') + "\n" + good +
                                      "half.example:21 " + print('F').substr(0, 40));
    EXPECT_EQ(known.lookup("good.example", 21), print('E'));
    EXPECT_EQ(known.lookup("short.example", 21), "");
    EXPECT_EQ(known.lookup("half.example", 21), "");
    // Remembering one server writes the whole list anew from the entries that could be read, so
    // the damaged lines go and the good line's CR LF becomes LF.
    ASSERT_TRUE(known.remember("new.example", 2121, print('1')));
    EXPECT_EQ(test::readFile(known.path()),
              "good.example:21 " + print('E') + "\nnew.example:2121 " + print('1') + "\n");
}

TEST(KnownCertificates, AFailedWriteLeavesTheOldFile) {
    test::TempDir dir;
    KnownCertificates missing(dir.file("no/such/folder/Certificates.dat"));
    EXPECT_FALSE(missing.remember("a.example", 21, print('A')));
    KnownCertificates unset("");
    EXPECT_FALSE(unset.remember("a.example", 21, print('A')));
    EXPECT_EQ(unset.lookup("a.example", 21), "");

    KnownCertificates known(dir.file("Certificates.dat"));
    ASSERT_TRUE(known.remember("a.example", 21, print('A')));
    if (geteuid() != 0) { // root writes anywhere
        // The folder loses its write permission while the file keeps its own. Writing into the
        // existing file would still work, so the expected failure shows that saving needs to
        // change the folder's entries.
        chmod(dir.path().c_str(), 0500);
        EXPECT_FALSE(known.remember("b.example", 21, print('B')));
        // Without write permission on the folder, its contents could not be deleted afterwards.
        chmod(dir.path().c_str(), 0700);
    }
    EXPECT_EQ(known.lookup("a.example", 21), print('A'));
}

} // namespace
} // namespace tw
