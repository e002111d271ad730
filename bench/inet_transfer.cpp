// Downloads and uploads one large file on loopback with the internet client alone, in 32 KiB
// calls to and from a real local file, and with curl (and lftp, for reference) against the same
// server in the same round.
// The order alternates per round so neither side always meets a warmer cache.
#include "bench_util.h"
#include "ftp/ftp_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace tw;
using namespace tw::bench;

namespace {

// Times whole-file transfers and turns the median times into MiB/s figures and ratios. Each round
// runs the downloads first, then the uploads, and every run follows the same path: settle,
// transfer, check the result, remove it. The times gather in one vector per client and direction,
// while the peak memory and the passive flag are shared by all runs of our own client. A failed
// step or check goes to fail, which the following code relies on not to return.
constexpr size_t kChunk = 32768;

// The session may be null, as when connecting failed before one was handed out; the last reply is
// then left out.
std::string describe(const net::InetError& e, const std::shared_ptr<ftp::FtpSession>& ftp) {
    std::string s = "error " + std::to_string(net::codeNumber(e.code));
    if (!e.detail.empty())
        s += " (" + e.detail + ")";
    if (ftp)
        s += ", last reply: " + ftp->lastResponseInfo();
    return s;
}

// Connect, log in, transfer, end: the whole of what a user waits for, as curl's time is.
double ourTransfer(const Server& server, ftp::Access access, const std::string& remote,
                   const std::string& local, bool* passiveSeen = nullptr) {
    // The clock covers opening and closing the local file as well as the session, because a
    // command-line client's time includes those too.
    const double start = nowSeconds();
    auto internet = ftp::InternetSession::open();
    std::shared_ptr<ftp::FtpSession> ftp;
    auto err = ftp::FtpSession::connect(internet, server.host, server.port, server.user,
                                         server.password, ftp);
    if (err)
        fail("connect: " + describe(err, ftp));
    std::shared_ptr<ftp::FtpFile> file;
    err = ftp->openFile(remote, access, ftp::TransferType::Binary, file);
    if (err)
        fail("open " + remote + ": " + describe(err, ftp));
    // The direction decides how the local file is opened: a download creates or truncates it, an
    // upload only reads it.
    const bool download = access == ftp::Access::Read;
    int fd = download ? ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                      : ::open(local.c_str(), O_RDONLY);
    if (fd < 0)
        fail("cannot open " + local);
    std::vector<char> buffer(kChunk);
    for (;;) {
        if (download) {
            size_t got = 0;
            err = file->read(buffer.data(), kChunk, got);
            if (err)
                fail("read: " + describe(err, ftp));
            // A read that succeeds with zero bytes marks the end of the remote file.
            if (got == 0)
                break;
            // write may accept less than it was given. If 32768 bytes arrived and it takes 20000,
            // off becomes 20000 and the next call offers the remaining 12768.
            for (size_t off = 0; off < got;) {
                ssize_t w = ::write(fd, buffer.data() + off, got - off);
                // An interrupted call wrote nothing, so it is repeated with off unchanged.
                if (w < 0 && errno == EINTR)
                    continue;
                // Zero counts as a failure too, since retrying without progress could loop
                // forever.
                if (w <= 0)
                    fail("local write failed");
                off += size_t(w);
            }
        } else {
            ssize_t n = ::read(fd, buffer.data(), kChunk);
            // Goes back to the outer loop and reads again; nothing has been taken from the file
            // yet.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail("local read failed");
            if (n == 0)
                break;
            // The session may also take only part of a block, so the rest is offered again before
            // the next local read reuses the buffer.
            for (size_t off = 0; off < size_t(n);) {
                size_t written = 0;
                err = file->write(buffer.data() + off, size_t(n) - off, written);
                if (err)
                    fail("write: " + describe(err, ftp));
                off += written;
            }
        }
    }
    // Asked while the session is still open, after the transfer has settled which mode was used.
    if (passiveSeen)
        *passiveSeen = ftp->isPassive();
    // Only an upload needs finish: its outcome is checked here, before the closes, so an error at
    // the end of the transfer is not counted as a good time.
    if (!download) {
        err = file->finish();
        if (err)
            fail("finish: " + describe(err, ftp));
    }
    // close can report a write error that earlier write calls did not, so its result is checked.
    if (::close(fd) != 0)
        fail("local close failed");
    file->close();
    ftp->close();
    internet->close();
    return nowSeconds() - start;
}

double curlTransfer(const Server& server, bool download, const std::string& remote,
                    const std::string& local) {
    // Settling comes before runTimed, so the wait is not part of the measured time.
    settle();
    double t = runTimed(curlCommand(server, download, remote, local));
    if (t < 0)
        fail(std::string("curl ") + (download ? "download" : "upload") + " failed");
    return t;
}

double lftpTransfer(const Server& server, bool download, const std::string& remote,
                    const std::string& local) {
    settle();
    double t = runTimed(lftpCommand(server, download, remote, local));
    if (t < 0)
        fail(std::string("lftp ") + (download ? "download" : "upload") + " failed");
    return t;
}

void check(const std::string& what, const std::string& path, const std::string& source,
           uint64_t size, bool fullCompare) {
    // The size is compared on every call; the costlier comparison of contents runs only on
    // request, and only once the size is right.
    if (fileSize(path) != int64_t(size))
        fail(what + ": size " + std::to_string(fileSize(path)) + ", expected " +
             std::to_string(size));
    if (fullCompare && !sameContent(path, source))
        fail(what + ": content differs");
}

} // namespace

int main() {
    const Server server = serverFromEnv();
    const uint64_t size = sizeFromEnv();
    const int rounds = roundsFromEnv();
    // Size in MiB, the numerator of every speed below: 1073741824 bytes give 1024.
    const double mib = double(size) / (1 << 20);

    const std::string source = bigFile(server, size);
    const std::string localOurs = server.work + "/inet_down.bin";
    const std::string localCurl = server.work + "/curl_down.bin";
    const std::string localLftp = server.work + "/lftp_down.bin";

    std::vector<double> ourDown, curlDown, ourUp, curlUp, lftpDown, lftpUp, rawDown;
    long peakKiB = 0;
    bool passive = false;
    // Wraps each run of our client. The peak is reset after settling, so it covers this transfer
    // alone, and peakKiB keeps the highest of all runs. passive is overwritten each time and ends
    // up describing the last transfer.
    auto ours = [&](ftp::Access access, const std::string& remote, const std::string& local) {
        settle();
        resetPeakRss();
        double t = ourTransfer(server, access, remote, local, &passive);
        peakKiB = std::max(peakKiB, peakRssKiB());
        return t;
    };

    for (int r = 0; r < rounds; ++r) {
        const bool oursFirst = r % 2 == 0;
        // Contents are compared in the first round only, and only for our client; later rounds and
        // the other clients are checked by size.
        const bool verify = r == 0;
        for (int step = 0; step < 2; ++step) {
            // Even rounds start with our client and odd rounds with curl; the upload loop below
            // uses the same order.
            if ((step == 0) == oursFirst) {
                ourDown.push_back(ours(ftp::Access::Read, "big.bin", localOurs));
                check("download", localOurs, source, size, verify);
                // Removing the copy makes the next round create the file anew and keeps disk use
                // down.
                removeFile(localOurs);
            } else {
                curlDown.push_back(curlTransfer(server, true, "big.bin", localCurl));
                check("curl download", localCurl, source, size, false);
                removeFile(localCurl);
            }
        }
        // lftp third, and the bare reader, the limit, last.
        lftpDown.push_back(lftpTransfer(server, true, "big.bin", localLftp));
        check("lftp download", localLftp, source, size, false);
        removeFile(localLftp);
        settle();
        // The time is stored first and tested afterwards; a negative one marks a failed download
        // and ends the run before any median is taken.
        rawDown.push_back(rawDownload(server, "big.bin", localLftp));
        if (rawDown.back() < 0)
            fail("the raw reader's download failed");
        check("raw download", localLftp, source, size, false);
        removeFile(localLftp);
        for (int step = 0; step < 2; ++step) {
            if ((step == 0) == oursFirst) {
                ourUp.push_back(ours(ftp::Access::Write, "pub/up_inet.bin", source));
                // The upload is inspected directly in the server's folder on this machine, without
                // another transfer.
                check("upload", server.root + "/pub/up_inet.bin", source, size, verify);
                removeFile(server.root + "/pub/up_inet.bin");
            } else {
                curlUp.push_back(curlTransfer(server, false, "pub/up_curl.bin", source));
                check("curl upload", server.root + "/pub/up_curl.bin", source, size, false);
                removeFile(server.root + "/pub/up_curl.bin");
            }
        }
        lftpUp.push_back(lftpTransfer(server, false, "pub/up_lftp.bin", source));
        check("lftp upload", server.root + "/pub/up_lftp.bin", source, size, false);
        removeFile(server.root + "/pub/up_lftp.bin");
        char line[240];
        std::snprintf(line, sizeof line,
                      "round %d: download %.0f vs curl %.0f, lftp %.0f MiB/s; upload %.0f vs "
                      "curl %.0f, lftp %.0f MiB/s",
                      r + 1, mib / ourDown.back(), mib / curlDown.back(), mib / lftpDown.back(),
                      mib / ourUp.back(), mib / curlUp.back(), mib / lftpUp.back());
        note(line);
    }

    note(std::string("our data connections were ") + (passive ? "passive" : "active"));
    // The median is taken over times and then turned into a speed: 1024 MiB with times of 2, 4 and
    // 8 s gives 256 MiB/s.
    const double od = mib / median(ourDown), cd = mib / median(curlDown);
    const double ou = mib / median(ourUp), cu = mib / median(curlUp);
    printFigure("inet_download_mib_s", od, 0);
    printFigure("curl_download_mib_s", cd, 0);
    // A ratio of speeds, so above 1 means our client was faster: 300 against 240 MiB/s gives 1.25.
    printFigure("inet_download_vs_curl", od / cd);
    printFigure("inet_upload_mib_s", ou, 0);
    printFigure("curl_upload_mib_s", cu, 0);
    printFigure("inet_upload_vs_curl", ou / cu);
    printFigure("inet_peak_rss_mib", double(peakKiB) / 1024, 1);
    const double ld = mib / median(lftpDown), lu = mib / median(lftpUp);
    printFigure("lftp_download_mib_s", ld, 0);
    printFigure("inet_download_vs_lftp", od / ld);
    printFigure("lftp_upload_mib_s", lu, 0);
    printFigure("inet_upload_vs_lftp", ou / lu);
    // The bare reader serves as the upper reference, so the ratio below shows how much of its
    // speed our client reaches.
    const double rd = mib / median(rawDown);
    printFigure("inet_raw_download_mib_s", rd, 0);
    printFigure("inet_download_vs_raw", od / rd);
    return 0;
}
