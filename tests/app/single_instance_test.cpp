// The single-instance lock: held while the main window has its title, stale only when its owner
// is dead.
#include "app/single_instance.h"
#include "pyftpd_server.h"

#include <QFile>
#include <QSysInfo>
#include <QWidget>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

using tw::app::SingleInstanceLock;
using tw::test::TempDir;

namespace {

const QString kTitle = QStringLiteral("Tidewell V1.0");

// Both locks live in one process, so the test also shows that a lock shuts out a second one of its
// own process.
TEST(SingleInstance, OneHolderAtATime) {
    TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    SingleInstanceLock first(kTitle, folder), second(kTitle, folder);
    ASSERT_TRUE(first.acquire());
    EXPECT_TRUE(QFile::exists(first.path()));
    EXPECT_FALSE(second.acquire());
    first.release();
    EXPECT_TRUE(second.acquire());
}

TEST(SingleInstance, ReleasedWhenTheWindowTitleChanges) {
    TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    QWidget window;
    window.setWindowTitle(kTitle);
    SingleInstanceLock running(kTitle, folder), starting(kTitle, folder);
    ASSERT_TRUE(running.acquire());
    running.followTitle(&window);
    EXPECT_FALSE(starting.acquire());
    // No event loop runs here, so the lock has to be let go within the setWindowTitle call itself.
    window.setWindowTitle(QStringLiteral("Attempting to close..."));
    EXPECT_FALSE(running.held());
    EXPECT_TRUE(starting.acquire()); // an instance started while the first closes down runs
}

TEST(SingleInstance, AnOldLockOfALiveOwnerStillHolds) {
    TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    SingleInstanceLock running(kTitle, folder), starting(kTitle, folder);
    ASSERT_TRUE(running.acquire());
    // An instance that has run for an hour.
    struct utimbuf old = {time(nullptr) - 3600, time(nullptr) - 3600};
    // Access and modification times are set back 3600 seconds; the age of the file must not count
    // while the owner lives.
    ASSERT_EQ(utime(running.path().toLocal8Bit().constData(), &old), 0);
    EXPECT_FALSE(starting.acquire());
}

TEST(SingleInstance, ALockLeftByADeadProcessIsTakenOver) {
    TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    // The child ends at once and waitpid collects it, which leaves a pid whose process is gone.
    // _exit skips the exit handlers inherited from the test program.
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    SingleInstanceLock starting(kTitle, folder);
    // Pid, program name and host name, a line each. The host is this machine, since a pid can be
    // checked for life just where it was given out.
    tw::test::writeFile(starting.path().toStdString(),
                        std::to_string(child) + "\ntidewell\n" +
                            QSysInfo::machineHostName().toStdString() + "\n");
    EXPECT_TRUE(starting.acquire());
}

TEST(SingleInstance, AFolderWithoutRoomForALockDoesNotStopTheProgram) {
    TempDir dir;
    // The folder is never made, so no lock file can be created in it; acquire then says yes to
    // starting while held() stays false.
    SingleInstanceLock lock(kTitle, QString::fromStdString(dir.file("no such folder")));
    EXPECT_TRUE(lock.acquire());
    EXPECT_FALSE(lock.held());
}

} // namespace
