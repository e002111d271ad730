// The threads that run a connection's operations: kept from one operation to the next, ended
// with the connection, and many rounds of operations on several connections leave the process
// no bigger than after the first few.
#include "engine_fixture.h"
#include "test_certificates.h"

#include <filesystem>
#include <malloc.h>
#include <set>
#include <sys/syscall.h>
#include <unistd.h>

namespace tw::engine::test {
namespace {

long threadId() { return static_cast<long>(::syscall(SYS_gettid)); }

bool threadRuns(long tid) {
    return std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

// Resident bytes after handing every free page back to the system.
long residentBytes() {
    malloc_trim(0);
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// Operations one after the other run on the same few threads (kernel thread ids are not
// handed out again soon), and those threads are gone once the connection is.
TEST(WorkerThreads, OperationsReuseTheConnectionsThreadsWhichEndWithIt) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    std::filesystem::create_directories(server.path("sub"));
    std::set<long> workers;
    std::mutex mutex;
    const long self = threadId();
    {
        Engine e("127.0.0.1", server.port());
        e.view->setHook([&](const Call&) {
            if (threadId() == self) return;
            std::lock_guard lock(mutex);
            workers.insert(threadId());
        });
        ASSERT_TRUE(e.connect());
        constexpr int kOperations = 40;
        for (int i = 0; i < kOperations; ++i) {
            if (i % 2) {
                ASSERT_TRUE(e.conn->requestKeepAlive());
            } else {
                e.conn->setDirectoryField(i % 4 ? "/" : "/sub");
                ASSERT_TRUE(e.conn->requestChangeDirectory());
            }
            ASSERT_TRUE(e.idle());
        }
        EXPECT_EQ(e.conn->currentDirectory(), "/");
        std::lock_guard lock(mutex);
        // One thread mostly; another while the last one is still in its routine's last steps.
        EXPECT_LE(workers.size(), 4u) << "threads for " << kOperations + 1 << " operations";
        EXPECT_GE(workers.size(), 1u);
    }
    for (long tid : workers) EXPECT_FALSE(threadRuns(tid)) << "thread " << tid << " still runs";
}

TEST(WorkerMemory, ManyRoundsOfOperationsReturnToTheSameSize) {
#ifdef TW_SANITIZED
    GTEST_SKIP() << "the sanitizers keep freed memory aside";
#endif
    ASSERT_TRUE(tw::test::testCertificates().ok()) << tw::test::testCertificates().error;
    tw::test::trustTestCa();
    // Passive data connections only: this pyftpdlib stalls other sessions after an active one.
    PyFtpdServer::Options options;
    options.noActive = true;
    options.tlsCertificate = tw::test::testCertificates().server;
    PyServer server(options);
    ASSERT_TRUE(server.server->ok());
    std::filesystem::create_directories(server.path("sub"));
    constexpr int kFiles = 4;
    for (int i = 0; i < 20; ++i)
        tw::test::writeFile(server.path("sub/file" + std::to_string(i) + ".txt"),
                            std::string(20000, 'x'));

    constexpr int kConnections = 8;
    std::vector<std::unique_ptr<Engine>> engines;
    for (int i = 0; i < kConnections; ++i) {
        engines.push_back(std::make_unique<Engine>("ftpes://127.0.0.1", server.port()));
        ASSERT_TRUE(engines.back()->connect()) << i;
    }
    // One round, on every connection at once: list a folder and go back, three keep-alives,
    // and a few files downloaded (the queue driver's own operation).
    auto round = [&] {
        for (const char* dir : {"/sub", "/"}) {
            for (auto& e : engines) {
                e->conn->setDirectoryField(dir);
                ASSERT_TRUE(e->conn->requestChangeDirectory())
                    << ::testing::PrintToString(e->view->activities());
            }
            for (auto& e : engines) ASSERT_TRUE(e->idle());
        }
        for (int k = 0; k < 3; ++k) {
            for (auto& e : engines) ASSERT_TRUE(e->conn->requestKeepAlive());
            for (auto& e : engines) ASSERT_TRUE(e->idle());
        }
        for (auto& e : engines) {
            std::filesystem::remove_all(e->downloads.path());
            std::filesystem::create_directories(e->downloads.path());
            std::vector<QueueEntry> files;
            for (int f = 0; f < kFiles; ++f) {
                QueueEntry entry;
                entry.path = "/sub/file" + std::to_string(f) + ".txt";
                entry.size = 20000;
                files.push_back(entry);
            }
            ASSERT_EQ(e->conn->enqueueDownloadEntries(files), kFiles);
            e->conn->startTransfersIfIdle();
        }
        for (auto& e : engines) {
            ASSERT_TRUE(e->idle());
            ASSERT_EQ(e->conn->queueCount(QueueKind::Receive), 0)
                << ::testing::PrintToString(e->view->activities());
        }
        for (auto& e : engines) e->view->clear();
    };
    for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(round());
    const long idle = residentBytes();
    for (int i = 0; i < 60; ++i) ASSERT_NO_FATAL_FAILURE(round());
    const long after = residentBytes();
    EXPECT_LE(after - idle, 2L << 20) << "idle " << idle << " bytes, after the rounds " << after;
    engines.clear();
    tw::test::distrustTestCa();
}

} // namespace
} // namespace tw::engine::test
