// Lists a folder of 100,000 files with the internet client alone and with curl (LIST of the same
// folder into a file) in the same rounds. Connect and login count on both sides.
#include "bench_util.h"
#include "ftp/ftp_client.h"

#include <cstdio>

using namespace tw;
using namespace tw::bench;

namespace {

// Each call runs one complete client session and returns its length in seconds; main pairs it with
// a curl run of the same folder in every round and prints the medians and their ratio. An error or
// a wrong entry count goes to fail, and the steps after each check rely on fail not returning.
double ourList(const Server& server, const std::string& dir, int expected) {
    const double start = nowSeconds();
    auto internet = ftp::InternetSession::open();
    std::shared_ptr<ftp::FtpSession> ftp;
    auto err = ftp::FtpSession::connect(internet, server.host, server.port, server.user,
                                         server.password, ftp);
    if (err)
        fail("connect: error " + std::to_string(net::codeNumber(err.code)));
    if ((err = ftp->setCurrentDirectory(dir)))
        fail("CWD " + dir + ": error " + std::to_string(net::codeNumber(err.code)));
    std::shared_ptr<ftp::FtpFind> find;
    ftp::FindData entry;
    // A successful findFirst already delivers an entry, so the loop counts before it asks for the
    // next. With three entries, next succeeds twice and its third call ends the loop at count 3.
    err = ftp->findFirst(find, entry);
    int count = 0;
    while (!err) {
        ++count;
        err = find->next(entry);
    }
    // Any error ends the loop, but only NoMoreFiles means the listing was read to its end.
    if (err.code != net::ErrorCode::NoMoreFiles)
        fail("listing: error " + std::to_string(net::codeNumber(err.code)) + " " +
             ftp->lastResponseInfo());
    find->close();
    ftp->close();
    internet->close();
    // The clock stops after the closes, so teardown is timed but the count check is not.
    const double took = nowSeconds() - start;
    if (count != expected)
        fail("listing gave " + std::to_string(count) + " entries, expected " +
             std::to_string(expected));
    return took;
}

} // namespace

int main() {
    const Server server = serverFromEnv();
    const int rounds = roundsFromEnv();
    const std::string dir = makeManyFiles(server, kManyFiles);
    const std::string out = server.work + "/curl_list.txt";

    std::vector<double> ours, curls;
    for (int r = 0; r < rounds; ++r) {
        for (int step = 0; step < 2; ++step) {
            // True at step 0 of even rounds and step 1 of odd ones, so the side that goes first
            // alternates.
            if ((step == 0) == (r % 2 == 0)) {
                ours.push_back(ourList(server, dir, kManyFiles));
            } else {
                // The trailing slash makes curl list the directory instead of fetching a file of
                // that name.
                double t = runTimed(curlCommand(server, true, dir + "/", out));
                if (t < 0)
                    fail("curl listing failed");
                curls.push_back(t);
                removeFile(out);
            }
        }
        char line[120];
        std::snprintf(line, sizeof line, "round %d: list %.3f s vs curl %.3f s", r + 1, ours.back(),
                      curls.back());
        note(line);
    }
    const double o = median(ours), c = median(curls);
    printFigure("inet_list_100k_s", o, 3);
    printFigure("curl_list_100k_s", c, 3);
    printFigure("inet_list_100k_vs_curl", o / c); // a time ratio: lower is better
    return 0;
}
