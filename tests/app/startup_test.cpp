// The program itself: the settings path from the command line, the second instance that leaves
// the first one's settings file alone, and the settings written when the window ends.
#include "pyftpd_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>

using tw::test::readFile;
using tw::test::TempDir;
using tw::test::writeFile;

namespace {

const std::string kSettings = "Lanternix Data File 0004\r\n"
                              "me@example.org\r\n0\r\n/up/\r\n/down/\r\n2\r\n0\r\nproxy\r\n21\r\n"
                              "30\r\n1\r\n10\r\n20\r\n510\r\n420\r\nopaque line\r\n"
                              "[SiteEntry]\r\nhome\r\nftp.example.org\r\n21\r\nme\r\npw\r\n/pub\r\n";

const char* const kSecondInstanceLine =
    "message box: Tidewell Alert: You may only run one instance of this application.";

// Starts the program with its own runtime folder (for the lock) and working folder.
class Program {
public:
    Program(const std::string& runtimeDir, const std::string& workDir, QStringList args,
            bool autoAnswer, const std::vector<std::pair<QString, QString>>& extraEnv = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : extraEnv) {
            if (value.isNull())
                env.remove(name); // a null value unsets it
            else
                env.insert(name, value);
        }
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtimeDir));
        if (autoAnswer)
            env.insert(QStringLiteral("TIDEWELL_AUTO_ANSWER"), QStringLiteral("1"));
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(QString::fromStdString(workDir));
        process_.start(QStringLiteral(TW_TIDEWELL_BINARY), args);
        EXPECT_TRUE(process_.waitForStarted(5000));
    }
    ~Program() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // Asks the program to exit as the window's close would, and waits for its end.
    bool terminate() {
        process_.terminate();
        return finish();
    }
    bool finish() {
        return process_.waitForFinished(10000) && process_.exitStatus() == QProcess::NormalExit;
    }
    int exitCode() const { return process_.exitCode(); }
    std::string errors() { return process_.readAllStandardError().toStdString(); }
    std::string output() { return process_.readAllStandardOutput().toStdString(); }

private:
    QProcess process_;
};

bool waitForFile(const std::string& path) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        if (QFileInfo::exists(QString::fromStdString(path)))
            return true;
        QThread::msleep(20);
    }
    return false;
}

std::string lockPath(const TempDir& runtime) { return runtime.file("Tidewell V1.0.lock"); }

TEST(Startup, SecondInstanceLeavesTheSettingsFileAlone) {
    TempDir runtime, work;
    chmod(runtime.path().c_str(), 0700);
    const std::string settings = work.file("my settings.dat"); // a path with a blank
    writeFile(settings, kSettings);
    struct stat before = {};
    ASSERT_EQ(stat(settings.c_str(), &before), 0);

    Program first(runtime.path(), work.path(), {QString::fromStdString(settings)}, false);
    ASSERT_TRUE(waitForFile(lockPath(runtime)));

    {
        Program second(runtime.path(), work.path(), {QString::fromStdString(settings)}, true);
        ASSERT_TRUE(second.finish());
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_NE(second.errors().find(kSecondInstanceLine), std::string::npos);
    }
    EXPECT_EQ(readFile(settings), kSettings);
    struct stat after = {};
    ASSERT_EQ(stat(settings.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino); // not replaced either
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // The first instance writes the file when its window ends: same settings and sites, its
    // window rectangle, nothing of the second.
    ASSERT_TRUE(first.terminate());
    EXPECT_EQ(first.exitCode(), 0);
    const std::string written = readFile(settings);
    EXPECT_EQ(written.substr(0, written.find("10\r\n20\r\n")),
              kSettings.substr(0, kSettings.find("10\r\n20\r\n")));
    EXPECT_NE(written.find("opaque line\r\n[SiteEntry]\r\nhome\r\nftp.example.org\r\n21\r\nme\r\n"
                           "pw\r\n/pub\r\n"),
              std::string::npos);
    EXPECT_EQ(written.find("Settings.dat"), std::string::npos);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(work.file("Settings.dat"))));

    // With the first gone, a new instance runs normally.
    Program third(runtime.path(), work.path(), {QString::fromStdString(settings)}, true);
    ASSERT_TRUE(waitForFile(lockPath(runtime)));
    QThread::msleep(200);
    ASSERT_TRUE(third.terminate());
    EXPECT_EQ(third.errors().find("message box"), std::string::npos);
}

TEST(Startup, WithoutArgumentsSettingsDatInTheWorkingFolder) {
    TempDir runtime, work;
    chmod(runtime.path().c_str(), 0700);
    Program program(runtime.path(), work.path(), {}, true);
    ASSERT_TRUE(waitForFile(lockPath(runtime)));
    ASSERT_TRUE(program.terminate());
    const std::string written = readFile(work.file("Settings.dat"));
    EXPECT_EQ(written.rfind("Lanternix Data File 0004\r\n", 0), 0u);
    size_t lines = 0;
    for (char c : written)
        lines += c == '\n';
    EXPECT_EQ(lines, 16u);
    struct stat info = {};
    ASSERT_EQ(stat(work.file("Settings.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Startup, ArgumentsAreJoinedAndQuotesBelongToThePath) {
    const std::pair<QStringList, const char*> cases[] = {
        {{QStringLiteral("two"), QStringLiteral("words.dat")}, "two words.dat"},
        {{QStringLiteral("\"quoted.dat\"")}, "\"quoted.dat\""},
    };
    for (const auto& [args, file] : cases) {
        TempDir runtime, work;
        chmod(runtime.path().c_str(), 0700);
        Program program(runtime.path(), work.path(), args, true);
        ASSERT_TRUE(waitForFile(lockPath(runtime)));
        ASSERT_TRUE(program.terminate());
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(work.file(file)))) << file;
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(work.file("Settings.dat"))));
    }
}

TEST(Startup, UnwritableSettingsFileIsReported) {
    TempDir runtime, work;
    chmod(runtime.path().c_str(), 0700);
    const std::string settings = work.file("missing folder/Settings.dat");
    Program program(runtime.path(), work.path(), {QString::fromStdString(settings)}, true);
    ASSERT_TRUE(waitForFile(lockPath(runtime)));
    ASSERT_TRUE(program.terminate());
    EXPECT_NE(program.errors().find("message box: Alert: Unable to write settings file."),
              std::string::npos);
}

// --help and --version answer on standard output and end: no window, no lock, no file.
// An unknown option ends with a hint instead of becoming a settings file of that name.
TEST(CommandLine, InformationalOptionsAndMistakesEndAtOnce) {
    struct Case {
        QStringList args;
        int exitCode;
        const char* out; // on standard output, or on standard error for a mistake
    };
    const Case cases[] = {
        {{QStringLiteral("--help")}, 0, "Usage: tidewell [options] [settings file]"},
        {{QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("--version")}, 0,
         "Tidewell 1.0\n"},
        {{QStringLiteral("--hlep")}, 2, "tidewell: unknown option '--hlep'"},
    };
    // Help and the version need no display at all; a mistake is found once Qt took its own.
    const std::vector<std::pair<QString, QString>> noDisplay = {
        {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
        {QStringLiteral("DISPLAY"), QString()},
        {QStringLiteral("WAYLAND_DISPLAY"), QString()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        TempDir runtime, work;
        chmod(runtime.path().c_str(), 0700);
        Program program(runtime.path(), work.path(), c.args, true,
                        c.exitCode == 0 ? noDisplay
                                        : std::vector<std::pair<QString, QString>>{});
        ASSERT_TRUE(program.finish());
        EXPECT_EQ(program.exitCode(), c.exitCode);
        const std::string text = c.exitCode == 0 ? program.output() : program.errors();
        EXPECT_NE(text.find(c.out), std::string::npos) << text;
        EXPECT_TRUE(QDir(QString::fromStdString(work.path())).isEmpty(QDir::AllEntries |
                                                                     QDir::Hidden |
                                                                     QDir::NoDotAndDotDot));
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(lockPath(runtime))));
    }
}

// Qt's own options are Qt's; the settings path is what follows them.
TEST(CommandLine, QtOptionsAreTakenBeforeTheSettingsPath) {
    TempDir runtime, work;
    chmod(runtime.path().c_str(), 0700);
    Program program(runtime.path(), work.path(),
                    {QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("-platform"),
                     QStringLiteral("offscreen"), QStringLiteral("path.dat")},
                    true);
    ASSERT_TRUE(waitForFile(lockPath(runtime)));
    ASSERT_TRUE(program.terminate());
    EXPECT_EQ(program.exitCode(), 0);
    const QStringList made =
        QDir(QString::fromStdString(work.path())).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(made, QStringList{QStringLiteral("path.dat")});
}

// The desktop entry's option: the file in the user's configuration folder, the folders made
// owner-only and the file 0600.
TEST(CommandLine, UserSettingsLiveInTheConfigurationFolder) {
    TempDir runtime, work, config;
    chmod(runtime.path().c_str(), 0700);
    const std::string base = config.path() + "/xdg";
    Program program(runtime.path(), work.path(), {QStringLiteral("--user-settings")}, true,
                    {{QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(base)}});
    ASSERT_TRUE(waitForFile(lockPath(runtime)));
    ASSERT_TRUE(program.terminate());
    const std::string file = base + "/tidewell/Settings.dat";
    EXPECT_EQ(readFile(file).rfind("Lanternix Data File 0004\r\n", 0), 0u);
    const std::pair<std::string, unsigned> modes[] = {
        {base, 0700u}, {base + "/tidewell", 0700u}, {file, 0600u}};
    for (const auto& [path, mode] : modes) {
        struct stat info = {};
        ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 0777, mode) << path;
    }
    EXPECT_TRUE(QDir(QString::fromStdString(work.path())).isEmpty());
}

} // namespace
