// The local side of folder transfers: which names travel, and the folders a download makes.
#include "ftp/folder_transfer.h"
#include "pyftpd_server.h"
#include <filesystem>
#include <gtest/gtest.h>

namespace tw::ftp {
namespace {

namespace fs = std::filesystem;

TEST(FolderTransfer, NamesThatMayTravel) {
    const std::pair<std::string, bool> cases[] = {
        {"file.txt", true}, {" blank ", true},  {".hidden", true},   {"", false},
        {".", false},       {"..", false},      {"a/b", false},      {"..\\x", false},
        {"a\rb", false},    {"a\nb", false},    {std::string("a\0b", 3), false},
    };
    for (const auto& [name, ok] : cases)
        EXPECT_EQ(isSafeTransferName(name), ok) << name;
}

TEST(FolderTransfer, MakesFoldersBelowTheTargetOnly) {
    test::TempDir dir, elsewhere;
    const std::string base = dir.path() + "/";
    std::string failed;
    EXPECT_TRUE(makeLocalFolders(base, "", failed));
    EXPECT_TRUE(makeLocalFolders(base, "a/b/c/", failed));
    EXPECT_TRUE(fs::is_directory(dir.file("a/b/c")));
    EXPECT_TRUE(makeLocalFolders(base, "a/b/", failed)); // there already

    // A part that is a link (to anywhere) or a file is no folder of the download's own.
    fs::create_directory_symlink(elsewhere.path(), dir.file("link"));
    EXPECT_FALSE(makeLocalFolders(base, "link/x/", failed));
    EXPECT_EQ(failed, dir.file("link"));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    test::writeFile(dir.file("plain"), "f");
    EXPECT_FALSE(makeLocalFolders(base, "plain/x/", failed));
    EXPECT_FALSE(makeLocalFolders(base, "../up/", failed));
    EXPECT_FALSE(fs::exists(dir.path() + "/../up"));
}

TEST(FolderTransfer, WalkOfAFolderThatIsNotThere) {
    test::TempDir dir;
    EXPECT_FALSE(walkLocalFolder(dir.file("missing")).readable);
    test::writeFile(dir.file("f"), "f");
    EXPECT_FALSE(walkLocalFolder(dir.file("f")).readable);
    // The chosen folder may itself be a link (the user picked it); links below it that lead
    // to a folder are not walked.
    fs::create_directory_symlink(dir.path(), dir.file("link"));
    auto walk = walkLocalFolder(dir.file("link"));
    ASSERT_TRUE(walk.readable);
    ASSERT_EQ(walk.files.size(), 1u);
    EXPECT_EQ(walk.files[0].subdir, "link/");
    EXPECT_EQ(walk.skipped, 1);
}

} // namespace
} // namespace tw::ftp
