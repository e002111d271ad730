// The local side of folder transfers: which names travel, and the folders a download makes.
#include "engine_fixture.h"
#include "ftp/folder_transfer.h"
#include "pyftpd_server.h"
#include <chrono>
#include <filesystem>
#include <thread>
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
    tw::test::TempDir dir, elsewhere;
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
    tw::test::writeFile(dir.file("plain"), "f");
    EXPECT_FALSE(makeLocalFolders(base, "plain/x/", failed));
    EXPECT_FALSE(makeLocalFolders(base, "../up/", failed));
    EXPECT_FALSE(fs::exists(dir.path() + "/../up"));
}

TEST(FolderTransfer, WalkOfAFolderThatIsNotThere) {
    tw::test::TempDir dir;
    EXPECT_FALSE(walkLocalFolder(dir.file("missing")).readable);
    tw::test::writeFile(dir.file("f"), "f");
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

// The whole round on the engine (and so under the sanitizers): a remote folder walked on the
// connection's worker, a local one on a thread of its own, both transferred with their layout.
TEST(FolderTransfer, BothWaysOnTheEngine) {
    test::PyServer server;
    ASSERT_TRUE(server.server->ok());
    fs::create_directories(server.path("docs/a/b"));
    tw::test::writeFile(server.path("docs/top.txt"), "top");
    tw::test::writeFile(server.path("docs/a/b/deep.txt"), "deep");
    test::Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    e.view->hold = true;
    e.conn->requestDownloadFolders({"docs", "..", "a/b"}); // the last two are no folder names
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(e.conn->queuePaths(QueueKind::Receive),
              (std::vector<std::string>{"/docs/top.txt", "/docs/a/b/deep.txt"}));

    fs::create_directories(e.uploads.file("tree/x"));
    tw::test::writeFile(e.uploads.file("tree/one.txt"), "1");
    tw::test::writeFile(e.uploads.file("tree/x/two.txt"), "2");
    e.conn->queueLocalFolders({e.uploads.file("tree")});
    for (int i = 0; i < 1000 && e.conn->queueCount(QueueKind::Send) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(e.conn->queueCount(QueueKind::Send), 2);
    e.view->hold = false;
    e.conn->startTransfersIfIdle();
    for (int i = 0; i < 2000 && (e.conn->queueCount(QueueKind::Receive) > 0 ||
                                 e.conn->queueCount(QueueKind::Send) > 0 || !e.idle());
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(tw::test::readFile(e.downloads.file("docs/top.txt")), "top");
    EXPECT_EQ(tw::test::readFile(e.downloads.file("docs/a/b/deep.txt")), "deep");
    EXPECT_EQ(tw::test::readFile(server.path("tree/one.txt")), "1");
    EXPECT_EQ(tw::test::readFile(server.path("tree/x/two.txt")), "2");
}

} // namespace
} // namespace tw::ftp
