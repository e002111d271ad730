// The program's built-in bench driver (TIDEWELL_BENCH_SCRIPT) against a real server: it works
// the real windows, prints its figures, reports what went wrong, and always leaves through the
// normal exit. Small files stand in for the benchmark's 1 GiB and 100,000 entries.
#include "pyftpd_server.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <sys/stat.h>

using tw::test::PyFtpdServer;
using tw::test::readFile;
using tw::test::TempDir;
using tw::test::writeFile;

namespace {

// The failure test below has "300000 of 10" written out in its expected text, so a new size has to
// be changed there too.
constexpr int kBigBytes = 300000;
constexpr int kManyFiles = 500;

// Builds a settings file with one value per line, told apart by position, and CRLF after each; a
// line added or dropped shifts those behind it. The block after [SiteEntry] is the site "Bench"
// that the scripts open, pointed at the test server's port.
std::string settingsFor(int port, const std::string& downDir) {
    std::string text;
    for (const std::string& line : {std::string("Lanternix Data File 0004"),
                                    std::string("me@example.org"),
                                    std::string("0"),
                                    downDir + "/",
                                    downDir + "/",
                                    std::string("1"),
                                    std::string("0"),
                                    std::string("proxy"),
                                    std::string("21"),
                                    std::string("30"),
                                    std::string("1"),
                                    std::string("0"),
                                    std::string("0"),
                                    std::string("400"),
                                    std::string("350"),
                                    std::string(),
                                    std::string("[SiteEntry]"),
                                    std::string("Bench"),
                                    std::string("127.0.0.1"),
                                    std::to_string(port),
                                    std::string("user"),
                                    std::string("secret"),
                                    std::string()})
        text += line + "\r\n";
    return text;
}

struct ProgramRun {
    // These defaults are what runScript returns when the server does not start, so the caller's
    // ASSERT_TRUE stops the test there.
    bool finished = false;
    int exitCode = -1;
    std::string out, err;
};

// Each call has its own folders, server and program process. The served files come first, then the
// server, whose port goes into the settings, then the program.
ProgramRun runScript(const std::string& script) {
    TempDir root, work, runtime;
    // The XDG rules want the runtime folder open to its owner alone.
    chmod(runtime.path().c_str(), 0700);
    std::string big(kBigBytes, '\0');
    // The i / 251 part breaks the period of 256 that i * 7 has by itself: byte 0 is 0, while byte
    // 256 is 1 (1792 + 1, cut to eight bits). Data shifted by 256 bytes therefore shows in the
    // comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 251);
    writeFile(root.file("big.bin"), big);
    mkdir(root.file("many").c_str(), 0755);
    for (int i = 0; i < kManyFiles; ++i)
        writeFile(root.file("many/f" + std::to_string(i)), "");
    PyFtpdServer server({root.path()});
    ProgramRun run;
    if (!server.ok()) {
        ADD_FAILURE() << "pyftpdlib did not start";
        return run;
    }
    mkdir(work.file("down").c_str(), 0755);
    writeFile(work.file("Settings.dat"), settingsFor(server.port(), work.file("down")));

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path()));
    env.insert("TIDEWELL_AUTO_ANSWER", "1");
    env.insert("TIDEWELL_BENCH_SCRIPT", QString::fromStdString(script));
    program.setProcessEnvironment(env);
    program.start(TW_TIDEWELL_BINARY, {QString::fromStdString(work.file("Settings.dat"))});
    // A crash counts as not finished, as does running past 60 seconds; in the second case the
    // program is killed, and the wait after that lets the process end before its output is read.
    run.finished = program.waitForFinished(60000) && program.exitStatus() == QProcess::NormalExit;
    if (!run.finished) {
        program.kill();
        program.waitForFinished(5000);
    }
    run.exitCode = program.exitCode();
    run.out = program.readAllStandardOutput().toStdString();
    run.err = program.readAllStandardError().toStdString();
    // The copy is compared when the script asks for the true size; "download big.bin 10" does not
    // contain the sought text and is left out.
    if (script.find("download big.bin " + std::to_string(kBigBytes)) != std::string::npos) {
        EXPECT_EQ(readFile(work.file("down/big.bin")), big) << "the downloaded copy";
    }
    return run;
}

TEST(BenchHook, DrivesTheWindowsAndPrintsItsFigures) {
    const ProgramRun run = runScript("open Bench; download big.bin " + std::to_string(kBigBytes) +
                                     "; list many " + std::to_string(kManyFiles));
    ASSERT_TRUE(run.finished) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.find("bench_error"), std::string::npos) << run.out << run.err;
    // The newline in front ties a key to the start of a line, so "list_s: " cannot match inside a
    // longer name. The output gets one as well, so a key on its first line is found.
    for (const char* key : {"\ndownload_s: ", "\nui_lag_p99_ms: ", "\nui_lag_ticks: ", "\nlist_s: ",
                            "\nlist_model_inserts: "}) {
        EXPECT_NE(("\n" + run.out).find(key), std::string::npos) << key << " in\n" << run.out;
    }
}

TEST(BenchHook, AFailedStepIsReportedAndTheProgramStillExits) {
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"open Nowhere", "bench_error: no site \"Nowhere\" in the site list"},
        {"open Bench; download absent.bin 10", "bench_error: no Download button or no row"},
        {"open Bench; download big.bin 10", "bench_error: the download ended with 300000 of 10"},
        {"open Bench; list big.bin 10", "bench_error: no folder row \"big.bin\""},
        {"open Bench; fly", "bench_error: unknown step \"fly\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const ProgramRun run = runScript(c.script);
        ASSERT_TRUE(run.finished) << run.out << run.err;
        // A failed step is told by the output text alone; the exit code stays 0.
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(run.out.find(c.error), std::string::npos) << run.out << run.err;
    }
}

} // namespace
