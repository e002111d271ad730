// The program itself: the settings path from the command line, the second instance that leaves
// the first one's settings file alone, and the settings written when the window ends.
#include "core/settings_file.h"
#include "pyftpd_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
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

// Starts the program with its own runtime folder (for the lock) and working folder. With
// `drive` set it is the program with a hand on its window (tidewell_driven.cpp); `answer` is
// what TIDEWELL_AUTO_ANSWER gets ("1" answers every box, "hold" only reports it).
class Program {
public:
    Program(const std::string& runtimeDir, const std::string& workDir, QStringList args,
            bool autoAnswer, const std::vector<std::pair<QString, QString>>& extraEnv = {},
            const char* drive = nullptr, const char* answer = nullptr,
            bool termIgnoredAtStart = false) {
        // SIGTERM ignored until the program's own handler takes it over: a test may then send
        // it from the very start without killing a program that cannot handle it yet.
        if (termIgnoredAtStart)
            process_.setChildProcessModifier([] { ::signal(SIGTERM, SIG_IGN); });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : extraEnv) {
            if (value.isNull())
                env.remove(name); // a null value unsets it
            else
                env.insert(name, value);
        }
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtimeDir));
        if (autoAnswer || answer)
            env.insert(QStringLiteral("TIDEWELL_AUTO_ANSWER"),
                       QString::fromLatin1(answer ? answer : "1"));
        if (drive)
            env.insert(QStringLiteral("TW_DRIVE"), QString::fromLatin1(drive));
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(QString::fromStdString(workDir));
        process_.start(QString::fromLatin1(drive ? TW_DRIVEN_BINARY : TW_TIDEWELL_BINARY), args);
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
    std::string output() { return process_.readAllStandardOutput().toStdString(); }
    // Everything the program wrote to standard error so far.
    std::string errors() {
        errors_ += process_.readAllStandardError().toStdString();
        return errors_;
    }
    bool waitForError(const std::string& text, int ms = 10000) {
        QElapsedTimer clock;
        clock.start();
        while (errors().find(text) == std::string::npos) {
            if (clock.elapsed() > ms || process_.state() == QProcess::NotRunning)
                return false;
            process_.waitForReadyRead(50);
        }
        return true;
    }
    void signal(int number) {
        // Never pid 0 (a process that has ended has no id): that would be the whole group.
        const qint64 pid = process_.processId();
        if (pid > 0 && process_.state() == QProcess::Running)
            ::kill(pid_t(pid), number);
    }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    bool endedNormally() const {
        return !running() && process_.exitStatus() == QProcess::NormalExit;
    }
    // The program ended of itself (it handled the signal) within ms.
    bool endsWithin(int ms) {
        return process_.waitForFinished(ms) && process_.exitStatus() == QProcess::NormalExit;
    }

private:
    QProcess process_;
    std::string errors_;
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

// File > Exit shows the failure in a box; an end by signal, which nobody waits at, only
// writes it to standard error.
TEST(Startup, UnwritableSettingsFileIsReported) {
    for (bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "File > Exit");
        TempDir runtime, work;
        chmod(runtime.path().c_str(), 0700);
        const std::string settings = work.file("missing folder/Settings.dat");
        Program program(runtime.path(), work.path(), {QString::fromStdString(settings)}, true, {},
                        bySignal ? nullptr : "exit");
        ASSERT_TRUE(waitForFile(lockPath(runtime)));
        if (bySignal)
            ASSERT_TRUE(program.terminate());
        else
            ASSERT_TRUE(program.finish());
        const std::string errors = program.errors();
        EXPECT_EQ(errors.find("message box: Alert: Unable to write settings file.") !=
                      std::string::npos,
                  !bySignal)
            << errors;
        EXPECT_NE(errors.find("Unable to write settings file."), std::string::npos);
    }
}

// A file that is not a settings file: said once in a box captioned "Tidewell", kept byte for
// byte under the .unreadable name, never written over. The box does not hold off a SIGTERM.
TEST(Startup, UnreadFileIsKeptAndTheNoticeYieldsToSigterm) {
    TempDir runtime, work;
    chmod(runtime.path().c_str(), 0700);
    const std::string settings = work.file("Settings.dat");
    std::string damaged = kSettings;
    damaged.replace(damaged.find("0004"), 4, "0005");
    writeFile(settings, damaged);
    {
        Program program(runtime.path(), work.path(), {QString::fromStdString(settings)}, false,
                        {}, nullptr, "hold");
        ASSERT_TRUE(program.waitForError("message box: Tidewell: The settings file \"" +
                                         settings + "\" could not be read. It will be kept as \"" +
                                         settings + ".unreadable\""))
            << program.errors();
        QElapsedTimer clock;
        clock.start();
        program.signal(SIGTERM);
        ASSERT_TRUE(program.endsWithin(5000)) << program.errors();
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(program.exitCode(), 0);
    }
    EXPECT_EQ(readFile(settings + ".unreadable"), damaged);
    EXPECT_EQ(readFile(settings).rfind("Lanternix Data File 0004\r\n", 0), 0u);

    // The next start reads the new file: no box; and it clears what a killed save left.
    writeFile(work.file(".Settings.dat.tmp"), "a save cut short");
    Program again(runtime.path(), work.path(), {QString::fromStdString(settings)}, true);
    ASSERT_TRUE(waitForFile(lockPath(runtime)));
    QThread::msleep(200);
    ASSERT_TRUE(again.terminate());
    EXPECT_EQ(again.errors().find("message box"), std::string::npos);
    EXPECT_EQ(readFile(settings + ".unreadable"), damaged);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(settings + ".unreadable.2")));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(work.file(".Settings.dat.tmp"))));
}

// A site saved is in the file at once: a program killed right after (a crash, a power cut)
// keeps it, and the file it could not read is still kept aside first.
TEST(Startup, ASiteSavedOutlivesAKill) {
    TempDir runtime, work;
    chmod(runtime.path().c_str(), 0700);
    const std::string settings = work.file("Settings.dat");
    std::string damaged = kSettings;
    damaged.replace(damaged.find("0004"), 4, "0005");
    writeFile(settings, damaged);
    {
        Program program(runtime.path(), work.path(), {QString::fromStdString(settings)}, true,
                        {}, "save:kept site");
        ASSERT_TRUE(program.waitForError("driver: saved")) << program.errors();
        program.signal(SIGKILL);
        EXPECT_FALSE(program.endsWithin(5000)); // killed: no exit save
        ASSERT_FALSE(program.running());
    }
    EXPECT_EQ(readFile(settings + ".unreadable"), damaged);
    tw::AppSettings read;
    tw::SiteList sites;
    EXPECT_FALSE(tw::loadSettings(settings, read, sites).keep);
    const tw::SiteEntry* site = sites.findSite("kept site");
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->address, "saved.example");
    EXPECT_EQ(site->defaultDir, "/pub");
    sites.freeSiteList();
    struct stat info = {};
    ASSERT_EQ(stat(settings.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A SIGTERM that comes while a big file is still being read ends the program at once, and
// what was read so far is never written back: the file stays as it was.
TEST(Startup, SigtermWhileReadingEndsWithoutSaving) {
    TempDir runtime, work;
    chmod(runtime.path().c_str(), 0700);
    const std::string settings = work.file("Settings.dat");
    std::string bytes = kSettings.substr(0, kSettings.find("[SiteEntry]"));
    for (int i = 0; i < 300000; ++i)
        bytes += "[SiteEntry]\r\nsite " + std::to_string(i) +
                 "\r\nftp.example.org\r\n21\r\nme\r\npw\r\n/pub\r\n";
    writeFile(settings, bytes);
    struct stat before = {};
    ASSERT_EQ(stat(settings.c_str(), &before), 0);
    Program program(runtime.path(), work.path(), {QString::fromStdString(settings)}, true,
                    {}, nullptr, nullptr, true);
    // From the start on: the first one after the handler is in place comes during the reading,
    // which takes far longer than the few steps before it.
    QElapsedTimer clock;
    clock.start();
    while (program.running() && clock.elapsed() < 5000) {
        program.signal(SIGTERM);
        program.endsWithin(5);
    }
    ASSERT_FALSE(program.running());
    EXPECT_TRUE(program.endedNormally());
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(lockPath(runtime))))
        << "the program got past the reading";
    struct stat after = {};
    ASSERT_EQ(stat(settings.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(readFile(settings) == bytes) << "the file was written"; // 18 MB: no diff
}

// SIGTERM and SIGINT with a connection open to a real server: no question (the "Exit?" box
// already open included), the connection closed, the settings saved, the process gone within
// 5 s; a second signal while exiting adds nothing.
TEST(Startup, SignalsEndTheProgramWithAConnectionOpen) {
    tw::test::TempDir root;
    writeFile(root.file("hello.txt"), "hello\r\n");
    tw::test::PyFtpdServer::Options options;
    options.root = root.path();
    tw::test::PyFtpdServer server(options);
    ASSERT_TRUE(server.ok());
    struct Case {
        const char* name;
        const char* drive;
        int signal;
        int count;
    };
    const Case cases[] = {
        {"SIGTERM twice during the Exit? question", "ask:srv", SIGTERM, 2},
        {"SIGINT", "connect:srv", SIGINT, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir runtime, work;
        chmod(runtime.path().c_str(), 0700);
        const std::string settings = work.file("Settings.dat");
        const std::string site = "[SiteEntry]\r\nsrv\r\n127.0.0.1\r\n" +
                                 std::to_string(server.port()) + "\r\nuser\r\nsecret\r\n\r\n";
        writeFile(settings, kSettings + site);
        struct stat before = {};
        ASSERT_EQ(stat(settings.c_str(), &before), 0);
        Program program(runtime.path(), work.path(), {QString::fromStdString(settings)}, false,
                        {}, c.drive, "hold");
        ASSERT_TRUE(program.waitForError("driver: connected")) << program.errors();
        if (std::string(c.drive).rfind("ask", 0) == 0) {
            ASSERT_TRUE(program.waitForError("message box: Exit?")) << program.errors();
        }
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < c.count; ++i) {
            program.signal(c.signal);
            QThread::msleep(100);
        }
        ASSERT_TRUE(program.endsWithin(5000)) << program.errors();
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(program.exitCode(), 0);
        const std::string errors = program.errors();
        // At most the question the driver opened; nothing stacked on it, no queue question.
        size_t boxes = 0;
        for (size_t at = errors.find("message box"); at != std::string::npos;
             at = errors.find("message box", at + 1))
            ++boxes;
        EXPECT_EQ(boxes, std::string(c.drive).rfind("ask", 0) == 0 ? 1u : 0u) << errors;
        // Saved (a new file took the old one's place): the settings and the site as they were.
        struct stat after = {};
        ASSERT_EQ(stat(settings.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "the settings were not saved";
        const std::string written = readFile(settings);
        EXPECT_EQ(written.substr(0, written.find("10\r\n20\r\n")),
                  kSettings.substr(0, kSettings.find("10\r\n20\r\n")));
        EXPECT_NE(written.find(site), std::string::npos);
    }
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
