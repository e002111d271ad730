#include "bench_util.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tw::bench {

namespace {

std::string env(const char* name, const char* fallback = nullptr) {
    const char* v = std::getenv(name);
    if (v && *v)
        return v;
    if (fallback)
        return fallback;
    fail(std::string(name) + " is not set (run the benchmarks through scripts/bench)");
}

long statusField(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t len = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, len, field) == 0 && line.size() > len && line[len] == ':')
            return std::atol(line.c_str() + len + 1);
    return -1;
}

bool writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

std::string percentEncoded(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int connectTcp(const std::string& host, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
        return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// The reply's code once its last line ("NNN ") arrived, or -1. `text` gets every line.
int readReply(int fd, std::string& pending, std::string& text) {
    text.clear();
    for (;;) {
        size_t eol;
        while ((eol = pending.find("\r\n")) != std::string::npos) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 2);
            text += line + "\n";
            if (line.size() >= 4 && std::isdigit((unsigned char)line[0]) && line[3] == ' ')
                return std::atoi(line.c_str());
        }
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return -1;
        pending.append(buf, size_t(n));
    }
}

int command(int fd, std::string& pending, const std::string& line, std::string& text) {
    const std::string out = line + "\r\n";
    if (!writeAll(fd, out.data(), out.size()))
        return -1;
    return readReply(fd, pending, text);
}

} // namespace

double rawDownload(const Server& server, const std::string& remote, const std::string& local) {
    const double start = nowSeconds();
    const int ctl = connectTcp(server.host, server.port);
    if (ctl < 0)
        return -1;
    std::string pending, text;
    int data = -1, out = -1;
    bool ok = readReply(ctl, pending, text) / 100 == 2 &&
              command(ctl, pending, "USER " + server.user, text) / 100 == 3 &&
              command(ctl, pending, "PASS " + server.password, text) / 100 == 2 &&
              command(ctl, pending, "TYPE I", text) / 100 == 2 &&
              command(ctl, pending, "EPSV", text) == 229;
    if (ok) {
        const size_t bar = text.find("|||");
        data = bar == std::string::npos ? -1
                                        : connectTcp(server.host, uint16_t(std::atoi(text.c_str() + bar + 3)));
        ok = data >= 0 && command(ctl, pending, "RETR " + remote, text) / 100 == 1;
    }
    if (ok) {
        out = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char> buf(32 * 1024);
        ok = out >= 0;
        for (ssize_t n; ok && (n = ::read(data, buf.data(), buf.size())) != 0;)
            ok = n > 0 ? writeAll(out, buf.data(), size_t(n)) : errno == EINTR;
        ok = ::close(out) == 0 && ok;
        ::close(data);
        data = -1;
        ok = ok && readReply(ctl, pending, text) / 100 == 2;
        command(ctl, pending, "QUIT", text);
    }
    if (data >= 0)
        ::close(data);
    ::close(ctl);
    return ok ? nowSeconds() - start : -1;
}

std::string Server::url(const std::string& name) const {
    return "ftp://" + percentEncoded(user) + ":" + percentEncoded(password) + "@" + host + ":" +
           std::to_string(port) + "/" + name;
}

Server serverFromEnv() {
    Server s;
    s.host = env("TW_BENCH_HOST", "127.0.0.1");
    s.port = uint16_t(std::atoi(env("TW_BENCH_PORT").c_str()));
    s.user = env("TW_BENCH_USER", "anonymous");
    s.password = env("TW_BENCH_PASS", "bench@example.invalid");
    s.root = env("TW_BENCH_ROOT");
    s.work = env("TW_BENCH_WORK");
    if (s.port == 0)
        fail("TW_BENCH_PORT is not a port");
    return s;
}

std::vector<std::string> curlCommand(const Server& server, bool download, const std::string& remote,
                                     const std::string& local) {
    std::vector<std::string> argv = {"curl", "-s", "-S"};
    if (env("TW_BENCH_CURL_ACTIVE", "0") == "1") {
        argv.push_back("-P");
        argv.push_back(server.host);
    }
    argv.push_back(download ? "-o" : "-T");
    argv.push_back(local);
    argv.push_back(server.url(remote));
    return argv;
}

std::vector<std::string> lftpCommand(const Server& server, bool download, const std::string& remote,
                                     const std::string& local) {
    const std::string job =
        download ? "get " + remote + " -o " + local : "put " + local + " -o " + remote;
    return {"lftp", "-c",
            "set cmd:fail-exit yes; set net:max-retries 1; open -u " + server.user + "," +
                server.password + " -p " + std::to_string(server.port) + " " + server.host + "; " +
                job};
}

int roundsFromEnv() {
    int n = std::atoi(env("TW_BENCH_ROUNDS", "3").c_str());
    return n < 1 ? 1 : n;
}

uint64_t sizeFromEnv() {
    long long mib = std::atoll(env("TW_BENCH_SIZE_MIB", "1024").c_str());
    return uint64_t(mib < 1 ? 1 : mib) << 20;
}

double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double runTimed(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const double start = nowSeconds();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double took = nowSeconds() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return took;
}

bool makeFile(const std::string& path, uint64_t bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    std::vector<uint64_t> block((1 << 20) / sizeof(uint64_t));
    uint64_t x = 0x9E3779B97F4A7C15ull;
    bool ok = true;
    for (uint64_t done = 0; ok && done < bytes;) {
        for (auto& w : block) { // xorshift64
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        size_t n = size_t(std::min<uint64_t>(bytes - done, block.size() * sizeof(uint64_t)));
        ok = writeAll(fd, reinterpret_cast<const char*>(block.data()), n);
        done += n;
    }
    return ::close(fd) == 0 && ok;
}

int64_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

bool sameContent(const std::string& a, const std::string& b) {
    if (fileSize(a) != fileSize(b))
        return false;
    std::FILE* fa = std::fopen(a.c_str(), "rb");
    std::FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa && fb;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (same) {
        size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0)
            same = false;
        if (na == 0)
            break;
    }
    if (fa)
        std::fclose(fa);
    if (fb)
        std::fclose(fb);
    return same;
}

void removeFile(const std::string& path) {
    ::unlink(path.c_str());
}

void settle() {
    ::sync();
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

std::string bigFile(const Server& server, uint64_t size) {
    const std::string path = server.root + "/big.bin";
    if (fileSize(path) != int64_t(size) && !makeFile(path, size))
        fail("cannot make " + path);
    return path;
}

std::string makeManyFiles(const Server& server, int count) {
    const std::string name = "many" + std::to_string(count);
    const std::string dir = server.root + "/" + name;
    const std::string done = server.work + "/" + name + ".done";
    if (fileSize(done) >= 0)
        return name;
    ::mkdir(dir.c_str(), 0755);
    char file[64];
    for (int i = 0; i < count; ++i) {
        std::snprintf(file, sizeof file, "/file_%06d.txt", i);
        int fd = ::open((dir + file).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            fail("cannot make " + dir + file);
        ::close(fd);
    }
    int fd = ::open(done.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0)
        ::close(fd);
    return name;
}

long currentRssKiB() {
    return statusField("VmRSS");
}
long peakRssKiB() {
    return statusField("VmHWM");
}

void resetPeakRss() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

void printFigure(const std::string& name, double value, int decimals) {
    std::printf("%s: %.*f\n", name.c_str(), decimals, value);
    std::fflush(stdout);
}

void note(const std::string& text) {
    std::fprintf(stderr, "  %s\n", text.c_str());
    std::fflush(stderr);
}

void fail(const std::string& text) {
    std::fprintf(stderr, "bench: %s\n", text.c_str());
    std::exit(1);
}

} // namespace tw::bench
