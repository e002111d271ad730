#pragma once
// Shared pieces of the benchmarks: where the server is (from the environment scripts/bench sets),
// wall-clock timing, running curl, memory figures and the "name: value" output lines.
#include <cstdint>
#include <string>
#include <vector>

namespace tw::bench {

struct Server {
    std::string host;     // TW_BENCH_HOST
    uint16_t port = 0;    // TW_BENCH_PORT
    std::string user;     // TW_BENCH_USER
    std::string password; // TW_BENCH_PASS
    std::string root;     // TW_BENCH_ROOT: the server's root folder, as a local path
    std::string work;     // TW_BENCH_WORK: a scratch folder for local files

    // ftp://user:password@host:port/name
    std::string url(const std::string& name) const;
};

// Reads the server from the environment; exits with a message when something is missing.
Server serverFromEnv();
// lftp's command line for the same job (lftp's defaults: passive data connections).
std::vector<std::string> lftpCommand(const Server& server, bool download, const std::string& remote,
                                     const std::string& local);

int roundsFromEnv();    // TW_BENCH_ROUNDS, default 3
uint64_t sizeFromEnv(); // TW_BENCH_SIZE_MIB, default 1024, in bytes

double nowSeconds(); // monotonic

// curl's command line for a download or upload; TW_BENCH_CURL_ACTIVE=1 adds "-P 127.0.0.1"
// (curl's default is passive, our client's active).
std::vector<std::string> curlCommand(const Server& server, bool download, const std::string& remote,
                                     const std::string& local);

// The practical limit of a download here: a bare client of our own that logs in, opens one
// passive data connection and moves the file into `local` with read(2)/write(2) of 32 KiB, as
// simply as a socket-to-file copy can. Returns the seconds from connect to the final reply, or
// a negative value on any failure.
double rawDownload(const Server& server, const std::string& remote, const std::string& local);

// Runs argv (searched on PATH), waits; returns the seconds it took, or a negative value when it
// could not start or did not exit with status 0.
double runTimed(const std::vector<std::string>& argv);

// A file of pseudo-random bytes (incompressible, cheap to make), written in 1 MiB blocks.
bool makeFile(const std::string& path, uint64_t bytes);
int64_t fileSize(const std::string& path); // -1 when missing
bool sameContent(const std::string& a, const std::string& b);
void removeFile(const std::string& path);
// Writes dirty pages of earlier rounds back before a timed run, so no run pays for another's.
void settle();

double median(std::vector<double> values);

// A folder under the server's root holding `count` small files, made once (a marker file says
// it is complete). Returns its name relative to the root.
std::string makeManyFiles(const Server& server, int count);
// The server's "big.bin" of `size` bytes, made when missing or of another size (fails hard).
std::string bigFile(const Server& server, uint64_t size);
inline constexpr int kManyFiles = 100000;

// Resident set sizes of this process, KiB, from /proc/self/status.
long currentRssKiB();
long peakRssKiB();
void resetPeakRss(); // makes the peak the current size (clear_refs 5)

// One result line on stdout: "name: value".
void printFigure(const std::string& name, double value, int decimals = 2);
// A note on stderr, so stdout holds only figures.
void note(const std::string& text);
[[noreturn]] void fail(const std::string& text);

} // namespace tw::bench
