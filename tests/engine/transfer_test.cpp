// Downloads and uploads through the driver: byte-for-byte copies, texts, queue order, the
// failures that stop the driver, and the user's stops that finish a transfer.
#include "engine_fixture.h"
#include "fake_ftp_server.h"
#include "fake_scripts.h"
#include "vsftpd_server.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sys/resource.h>

namespace tw::engine::test {
namespace {

using tw::test::FakeFtpServer;
namespace fs = std::filesystem;

#ifdef TW_SANITIZED
// The size is odd, so no even chunk or run length divides it and the last piece of a transfer is a
// short one. The counts further down therefore round up. The sanitized build moves a smaller file
// with the same odd tail.
constexpr std::size_t kBig = 700 * 1024 + 123;
#else
// 5 MiB plus 123 bytes, 5243003 in all, large enough that a transfer reports progress many times.
constexpr std::size_t kBig = 5 * 1024 * 1024 + 123;
#endif

// `text` is `before`, a rate such as "12.50", then `after`.
bool withRate(const std::string& text, const std::string& before, const std::string& after) {
    // The 4 is the length of the shortest rate, "0.00". This test comes first because it also
    // keeps `before` and `after` from overlapping, so the length passed to substr below cannot
    // wrap around.
    if (text.size() < before.size() + after.size() + 4) return false;
    if (text.compare(0, before.size(), before) != 0) return false;
    if (text.compare(text.size() - after.size(), after.size(), after) != 0) return false;
    // What is left between the two fixed parts: "Downloading: 100%, 12.50K/s" with `before`
    // "Downloading: 100%, " and `after` "K/s" leaves "12.50".
    std::string rate = text.substr(before.size(), text.size() - before.size() - after.size());
    auto dot = rate.find('.');
    // At least one digit before the point and exactly two places after it: in "12.50" the dot is
    // at 2 and the size is 5, which gives 3. ".50" fails on the zero position, "12.5" on the
    // difference of 2.
    if (dot == std::string::npos || dot == 0 || rate.size() - dot != 3) return false;
    // A minus sign, a blank, "inf" or "nan" is turned away here. The cast is needed because
    // isdigit is undefined for negative char values.
    return std::all_of(rate.begin(), rate.end(), [](char ch) { return ch == '.' || std::isdigit(static_cast<unsigned char>(ch)); });
}

// Tests fill the queues while they are held and then call this, so one run meets all the entries
// and its order does not depend on how fast they were queued. The hold has to go first, since a
// start while held does nothing. A failed ASSERT leaves this helper, not the calling test, whose
// own checks still run.
void runQueued(Engine& e) {
    e.conn->setHoldTransfers(false);
    e.conn->startTransfersIfIdle();
    ASSERT_TRUE(e.idle());
}

TEST(Transfer, DownloadAndUploadByteForByte) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    // Different seeds and lengths, so a file delivered in place of the other, or cut to the
    // other's length, cannot compare equal.
    const std::string down = randomBytes(kBig, 1), up = randomBytes(kBig + 1000, 2);
    tw::test::writeFile(server.path("big.bin"), down);
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    // Held while both queues fill. The upload is queued second and still runs first, which the
    // waiting counts in the progress texts below depend on.
    e.conn->setHoldTransfers(true);
    e.conn->enqueueDownload("big.bin", down.size());
    tw::test::writeFile(e.uploads.file("up.bin"), up);
    e.conn->enqueueUpload("up.bin", up.size());
    // The completion text of the upload names this directory ("to /"), so it is pinned before the
    // run.
    EXPECT_EQ(e.conn->remoteUploadDir(), "/");
    runQueued(e);

    EXPECT_EQ(tw::test::readFile(e.downloads.file("big.bin")), down);
    EXPECT_EQ(tw::test::readFile(server.path("up.bin")), up);
    EXPECT_EQ(e.conn->queueCount(QueueKind::Receive), 0);
    EXPECT_EQ(e.conn->queueCount(QueueKind::Send), 0);

    // The texts give sizes in plain bytes without grouping, so to_string yields just what they
    // must contain.
    const std::string n = std::to_string(down.size()), m = std::to_string(up.size());
    auto statuses = e.view->statuses();
    auto acts = e.view->activities();
    EXPECT_TRUE(e.view->has("activity", "Downloading big.bin  (" + n + " bytes)"));
    EXPECT_TRUE(e.view->has("activity", "Uploading up.bin  (" + m + " bytes)"));
    for (const char* s : {"Attempting Get...", "Downloading...", "Download Complete!",
                          "Attempting Put...", "Uploading...", "Upload Complete!"}) {
        EXPECT_TRUE(e.view->has("status", s)) << s;
    }
    // The rate differs from run to run, so the line is checked by its fixed start and end and by
    // the form of what stands between, not as a whole.
    EXPECT_TRUE(std::any_of(acts.begin(), acts.end(), [&](auto& a) {
        return withRate(a, "Download of big.bin complete.  Received " + n + " bytes at ", "K/s");
    }));
    EXPECT_TRUE(std::any_of(acts.begin(), acts.end(), [&](auto& a) {
        return withRate(a, "Upload of up.bin to / complete.  Sent " + m + " bytes at ", "K/s");
    }));

    // Progress after every chunk; uploads went first, so the download's waiting count is 0.
    auto progress = e.view->texts("progress");
    // A read returns what has arrived: at least one text per 32 KiB chunk.
    std::size_t chunks = (down.size() + kTransferChunk - 1) / kTransferChunk +
                         (up.size() + kTransferChunk - 1) / kTransferChunk;
    // Both sums round up, so a last part chunk counts as one. This is a lower bound because a
    // socket read may return less than a chunk and so add texts.
    EXPECT_GE(progress.size(), chunks);
    EXPECT_TRUE(withRate(progress.back(), "Downloading: 100%, ", "K/s, 0, big.bin")) << progress.back();
    // The first percentage depends on how much the first step moved, so the text is cut behind "%,
    // " (3 characters) and the rest compared. The 1 is the download still waiting in the other
    // queue.
    EXPECT_TRUE(progress.front().rfind("Uploading: ", 0) == 0 &&
                withRate(progress.front().substr(progress.front().find("%, ") + 3), "", "K/s, 1, up.bin"))
        << progress.front();
}

// A window that has not shown the last text yet gets one per system call's run, not one per
// chunk, and still the final figures.
TEST(Transfer, UploadsThatChangeTheDirectoryShownListItAgainAndNoOthers) {
    // The directory shown is "/"; "pub" is a folder in it.
    struct Row {
        // Shown by SCOPED_TRACE, so a failure tells which row it came from.
        const char* name;
        const char* uploadDir; // the remote upload directory
        const char* subdir;    // made below it, as by a folder upload
        // True where the upload adds a name to "/" itself: the file in the first row, the folder
        // "tree" in the second. In the other two rows the new name appears inside "pub", and what
        // "/" shows stays as it was.
        bool listedAgain;
    };
    const Row rows[] = {
        {"a file into the directory shown", "/", "", true},
        {"a folder upload into the directory shown", "/", "tree/", true},
        {"a file into a folder below it", "/pub/", "", false},
        {"a folder upload into a folder below it", "/pub/", "tree/", false},
    };
    // Each row gets a server and an engine of its own, so a file or folder left by one row cannot
    // change the listing or the upload of the next.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PyServer server;
        ASSERT_TRUE(server.server->ok());
        fs::create_directory(server.path("pub"));
        Engine e("127.0.0.1", server.port());
        ASSERT_TRUE(e.connect());
        ASSERT_EQ(e.conn->currentDirectory(), "/");
        // Connecting may already have cleared and filled the listing, so the count so far is kept
        // and the difference is judged at the end.
        const int listings = e.view->count("clearRemoteListing", "");
        tw::test::writeFile(e.uploads.file("up.txt"), "up");
        e.conn->setRemoteUploadDir(r.uploadDir);
        QueueEntry entry;
        entry.path = e.uploads.file("up.txt");
        entry.size = 2;
        // The test does not create this folder on the server. Where it is set, the upload itself
        // has to make it before the file can arrive.
        entry.subdir = r.subdir;
        ASSERT_EQ(e.conn->enqueueUploadEntries({entry}), 1);
        e.conn->startTransfersIfIdle();
        ASSERT_TRUE(e.idle());
        // The upload directory starts with "/", while the server's paths are taken relative to its
        // root, so the first character is dropped: "/pub/" and "tree/" give "pub/tree/up.txt", and
        // "/" alone gives "up.txt".
        EXPECT_EQ(tw::test::readFile(server.path(std::string(r.uploadDir).substr(1) + r.subdir +
                                                 "up.txt")),
                  "up");
        // An exact count, so a second listing after one upload fails the test as much as a missing
        // one.
        EXPECT_EQ(e.view->count("clearRemoteListing", "") - listings, r.listedAgain ? 1 : 0);
    }
}

TEST(Transfer, ABusyViewGetsOneTextPerRunAndTheLast) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    const std::string down = randomBytes(kBig, 3), up = randomBytes(kBig, 4);
    tw::test::writeFile(server.path("d.bin"), down);
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    e.conn->setHoldTransfers(true);
    // Plays the window that is still behind with its last text. It is set before the run, so the
    // very first chunk already meets it.
    e.view->wantProgress = false;
    tw::test::writeFile(e.uploads.file("u.bin"), up);
    e.conn->enqueueUpload("u.bin", up.size());
    e.conn->enqueueDownload("d.bin", down.size());
    runQueued(e);
    // Fewer texts must not mean fewer bytes, so the contents are checked before the texts are
    // counted.
    ASSERT_EQ(tw::test::readFile(e.downloads.file("d.bin")), down);
    ASSERT_EQ(tw::test::readFile(server.path("u.bin")), up);

    auto progress = e.view->texts("progress");
    // Both directions write to the same list of texts, so the uploads are counted by their
    // beginning and the downloads are what remains.
    const auto uploads = std::count_if(progress.begin(), progress.end(), [](const std::string& t) {
        return t.rfind("Uploading: ", 0) == 0;
    });
    // A local file is read in whole runs.
    EXPECT_EQ(std::size_t(uploads), (up.size() + kTransferRun - 1) / kTransferRun);
    // How much each socket read brings is not fixed, so the downloads have no exact count. The
    // number of whole chunks, rounded up, is the ceiling.
    EXPECT_LE(progress.size() - std::size_t(uploads), (down.size() + kTransferChunk - 1) / kTransferChunk);
    EXPECT_TRUE(withRate(progress.back(), "Downloading: 100%, ", "K/s, 0, d.bin")) << progress.back();
    // The figures go to the view apart from the text, as bytes done and bytes in all. The last
    // pair must be complete even though texts were skipped on the way, or a progress bar would
    // stop short of the end.
    auto figures = e.view->texts("transferProgress");
    EXPECT_NE(std::find(figures.begin(), figures.end(),
                        std::to_string(down.size()) + "/" + std::to_string(down.size())),
              figures.end());
}

// A server that refuses PORT still serves the files; the switch is said once per session.
TEST(Transfer, RefusedActiveModeSwitchesToPassiveAndSaysSoOnce) {
    PyFtpdServer::Options o;
    // The server then turns active data connections down, so the first download has to change its
    // way of connecting before any byte can arrive.
    o.noActive = true;
    PyServer server(o);
    ASSERT_TRUE(server.server->ok());
    tw::test::writeFile(server.path("a.txt"), "alpha");
    tw::test::writeFile(server.path("b.txt"), "beta");
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    e.conn->setHoldTransfers(true);
    e.conn->enqueueDownload("a.txt", 5);
    e.conn->enqueueDownload("b.txt", 4);
    runQueued(e);
    EXPECT_EQ(tw::test::readFile(e.downloads.file("a.txt")), "alpha");
    EXPECT_EQ(tw::test::readFile(e.downloads.file("b.txt")), "beta");
    auto acts = e.view->activities();
    // Two files are fetched so that a notice repeated for the second one would show up as a count
    // of 2.
    EXPECT_EQ(std::count_if(acts.begin(), acts.end(),
                            [](const std::string& a) {
                                return a.find("switched to passive mode") != std::string::npos;
                            }),
              1);
}

TEST(Transfer, ADownloadFolderWithoutItsFinalSlashStillReceivesTheFile) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    tw::test::writeFile(server.path("song.mp3"), "la la");
    Engine e("127.0.0.1", server.port());
    e.setDownloadDir(e.downloads.path()); // no final "/"
    ASSERT_TRUE(e.connect());
    e.conn->setHoldTransfers(true);
    e.conn->enqueueDownload("song.mp3", 5);
    runQueued(e);
    EXPECT_EQ(tw::test::readFile(e.downloads.file("song.mp3")), "la la");
    // Where directory and name would end up if they were joined without a slash: "/tmp/in" and
    // "song.mp3" would make "/tmp/insong.mp3", a file beside the folder and not in it.
    EXPECT_FALSE(fs::exists(e.downloads.path() + "song.mp3"));
}

// The rate of `text` (`before`, a rate, then `after`), or -1 when it is not of that form.
double rateIn(const std::string& text, const std::string& before, const std::string& after) {
    // No rate that withRate lets through is negative, so -1 cannot be mistaken for one. A check
    // for more than 0 thus fails on a wrong text as well as on a zero rate. The form has to be
    // tested before stod, which throws on text that is not a number.
    if (!withRate(text, before, after)) return -1;
    return std::stod(text.substr(before.size(), text.size() - before.size() - after.size()));
}

// Rates are timed in microseconds: with the millisecond clock frozen (no millisecond ever
// passes, as for a small file on a fast link) every text still gives the real rate.
TEST(Transfer, RatesWithinAMillisecondSizeZeroAndGrownFiles) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    tw::test::writeFile(server.path("empty"), "");
    tw::test::writeFile(server.path("f"), std::string(40000, 'f'));
    tw::test::writeFile(server.path("grown"), std::string(1500, 'g'));
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    ManualClock clock;
    // The clock is put in after the login and is not advanced by this test, so a rate taken from
    // it would have an elapsed time of zero.
    e.conn->setClock(clock.fn());
    e.conn->setHoldTransfers(true);
    // No data at all: the transfer still has to create the local file and report a rate without
    // dividing by a time or a size of zero.
    e.conn->enqueueDownload("empty", 0);
    e.conn->enqueueDownload("f", 0);        // no percentage without a size
    e.conn->enqueueDownload("grown", 1000); // listed smaller than it is now
    tw::test::writeFile(e.uploads.file("upme.bin"), std::string(40000, 'u'));
    e.conn->enqueueUpload("upme.bin", 40000);
    // Downloads go first, which fixes the waiting counts checked below. They cover both queues: 2
    // behind "f" (one download, one upload), 1 behind "grown", 0 behind the upload.
    e.conn->setSendQueueFirst(false);
    runQueued(e);
    EXPECT_TRUE(e.view->has("activity", "Download of empty complete.  Received 0 bytes at 0.00K/s"));
    EXPECT_TRUE(fs::exists(e.downloads.file("empty")));
    EXPECT_EQ(fs::file_size(e.downloads.file("empty")), 0u);
    auto progress = e.view->texts("progress");
    ASSERT_FALSE(progress.empty());
    // Searches from the end, as the last text carries the final figures. The name is passed with
    // its ", " so that "f" cannot match the tail of a longer name. With no match the empty string
    // makes rateIn return -1, and the check fails.
    auto lastOf = [&](const std::string& end) { // the last progress text of that file
        for (auto it = progress.rbegin(); it != progress.rend(); ++it)
            if (it->size() > end.size() && it->compare(it->size() - end.size(), end.size(), end) == 0)
                return *it;
        return std::string();
    };
    // The size was queued as 0, so the rate follows "Downloading: " at once, with no percentage
    // between.
    EXPECT_GT(rateIn(lastOf(", f"), "Downloading: ", "K/s, 2, f"), 0) << lastOf(", f");
    // The percentage is taken from the listed size and not capped: 1500 bytes received of 1000
    // listed give 150%.
    EXPECT_GT(rateIn(lastOf(", grown"), "Downloading: 150%, ", "K/s, 1, grown"), 0) << lastOf(", grown");
    EXPECT_GT(rateIn(lastOf(", upme.bin"), "Uploading: 100%, ", "K/s, 0, upme.bin"), 0)
        << lastOf(", upme.bin");
    auto acts = e.view->activities();
    // The rate in the first completion line that starts this way, or -1 if there is none, which
    // fails the checks below just as a zero rate does.
    auto completion = [&](const std::string& before) {
        for (const auto& a : acts)
            if (a.rfind(before, 0) == 0) return rateIn(a, before, "K/s");
        return -1.0;
    };
    EXPECT_GT(completion("Download of f complete.  Received 40000 bytes at "), 0);
    EXPECT_GT(completion("Download of grown complete.  Received 1500 bytes at "), 0);
    EXPECT_GT(completion("Upload of upme.bin to / complete.  Sent 40000 bytes at "), 0);
}

TEST(Queue, SendQueuePriorityAndHoldDecideTheOrder) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    for (const char* f : {"d1", "d2"}) tw::test::writeFile(server.path(f), f);
    // The same four files run under both settings, with a new engine each time so that no queue or
    // flag carries over.
    for (bool sendFirst : {true, false}) {
        Engine e("127.0.0.1", server.port());
        ASSERT_TRUE(e.connect());
        e.conn->setHoldTransfers(true);
        // Set before anything is queued. Within one kind the entries keep the order they were
        // queued in, so the setting only decides which kind goes first.
        e.conn->setSendQueueFirst(sendFirst);
        for (const char* f : {"u1", "u2"}) {
            tw::test::writeFile(e.uploads.file(f), f);
            e.conn->enqueueUpload(f, 2);
        }
        e.conn->enqueueDownload("d1", 2);
        e.conn->enqueueDownload("d2", 2);
        e.conn->startTransfersIfIdle(); // held: nothing starts
        EXPECT_EQ(e.conn->getState(), ConnectionState::Idle);
        EXPECT_EQ(e.conn->activeWorkers(), 0);
        EXPECT_EQ(e.conn->queueCount(QueueKind::Send), 2);
        // Drops the lines of the connect and of the held start, so the order below is read from
        // this run alone.
        e.view->clear();
        runQueued(e);
        std::vector<std::string> order;
        // The lines that announce a start give the order in which files were taken. Cutting at the
        // two blanks before the size turns "Uploading u1  (2 bytes)" into "Uploading u1".
        for (const auto& a : e.view->activities())
            if (a.rfind("Downloading ", 0) == 0 || a.rfind("Uploading ", 0) == 0)
                order.push_back(a.substr(0, a.find("  (")));
        std::vector<std::string> want = sendFirst
            ? std::vector<std::string>{"Uploading u1", "Uploading u2", "Downloading d1", "Downloading d2"}
            : std::vector<std::string>{"Downloading d1", "Downloading d2", "Uploading u1", "Uploading u2"};
        EXPECT_EQ(order, want);
    }
}

TEST(Queue, HoldCheckedDuringAFileStopsAfterIt) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    tw::test::writeFile(server.path("a"), "a");
    tw::test::writeFile(server.path("b"), "b");
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    e.conn->setHoldTransfers(true);
    e.conn->enqueueDownload("a", 1);
    e.conn->enqueueDownload("b", 1);
    // The hook is in place before the run starts. It sets the hold once "a" has been taken from
    // the queue and before its data moves, so the file in hand must finish and the next must not
    // begin.
    e.view->setHook([&e](const Call& c) {
        if (c.op == "status" && c.text == "Attempting Get...") e.conn->setHoldTransfers(true);
    });
    runQueued(e);
    // The name was queued as "b" and comes back as a full path, joined to the directory the
    // session is in.
    EXPECT_EQ(e.conn->queuePaths(QueueKind::Receive), std::vector<std::string>{"/b"});
    EXPECT_EQ(tw::test::readFile(e.downloads.file("a")), "a");
}

TEST(Queue, ChangesDuringATransferAreServedInTheSameRun) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    // Large enough to report progress while most of the file is still to come, so the changes made
    // by the hook fall inside the transfer.
    const std::string data = randomBytes(200000, 7);
    tw::test::writeFile(server.path("d1"), data);
    tw::test::writeFile(server.path("d2"), "2");
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    e.conn->setHoldTransfers(true);
    e.conn->enqueueDownload("d1", data.size());
    e.conn->enqueueDownload("d2", 1);
    // Written before the run, so the hook has nothing to do but queue it.
    tw::test::writeFile(e.uploads.file("late"), "late");
    // During d1: the user removes d1 from the queue view and queues an upload.
    auto once = std::make_shared<std::atomic<bool>>(false);
    // An atomic cannot be copied, so the flag sits behind a shared pointer: the lambda stays
    // copyable and its copies share one flag.
    Connection* conn = e.conn.get();
    e.view->setHook([once, conn](const Call& c) {
        // The kind of call is tested first, so other calls do not use the flag up. exchange
        // returns the old value: false for the first progress text, which goes on, and true for
        // later ones, which return.
        if (c.op != "progress" || once->exchange(true)) return;
        conn->removeQueueEntry(QueueKind::Receive, "/d1");
        conn->enqueueUpload("late", 4);
    });
    runQueued(e);
    // d1 was not stopped; its removal at the end found nothing; the upload went before d2.
    EXPECT_EQ(tw::test::readFile(e.downloads.file("d1")), data);
    std::vector<std::string> order;
    for (const auto& a : e.view->activities())
        if (a.rfind("Downloading ", 0) == 0 || a.rfind("Uploading ", 0) == 0)
            order.push_back(a.substr(0, a.find("  (")));
    // Shows that the queues are looked at again after each file: the upload did not exist when the
    // run began, and it still goes ahead of the download that was already waiting.
    EXPECT_EQ(order, (std::vector<std::string>{"Downloading d1", "Uploading late", "Downloading d2"}));
    EXPECT_EQ(tw::test::readFile(server.path("late")), "late");
    EXPECT_EQ(e.conn->queueCount(QueueKind::Receive), 0);
    EXPECT_EQ(e.conn->queueCount(QueueKind::Send), 0);
}

// While it lives, this process's writes past `bytes` of a file fail, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // By default this signal ends the process, which would take the whole test program down,
        // so it is ignored before the limit is lowered. The previous handler is kept for the
        // destructor.
        oldSignal_ = std::signal(SIGXFSZ, SIG_IGN); // a write past it fails with EFBIG instead
        rlimit limit = old_;
        // Only the soft limit is lowered. The hard one stays, so a process without privileges may
        // raise the soft limit again when this object goes.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The reverse order of the constructor: the limit is lifted while the signal is still ignored,
    // so no write between the two steps can end the process.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldSignal_);
    }
    // A copy would put the old limit back when it died, while the first object still counted on
    // the lower one.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    // Both limits as they were found, written back unchanged at the end.
    rlimit old_{};
    void (*oldSignal_)(int) = SIG_DFL;
};

// One way for a file to fail. Texts and paths may hold <uploads> and <downloads>, since the table
// is built before the engine whose folders they stand for.
struct FailCase {
    std::string name;
    // Runs on a connected engine with the queues held. It queues the entry that is to fail and
    // brings about the cause.
    std::function<void(Engine&, PyServer&)> setup;
    std::vector<std::pair<std::string, std::string>> expected; // op, text
    std::string failedPath;   // the entry marked, behind the one still to do
    // Compared as a beginning only, because the wording a server puts behind its code, as in "550
    // ", is its own.
    std::string reasonStart;  // how its mark begins
    // The queue in which the marked entry is expected afterwards.
    QueueKind kind;
};

// A file that fails on its own is marked and moved behind the rest; the driver goes on.
TEST(Transfer, AFailedFileIsMarkedAndTheDriverGoesOn) {
    // Outside the cases because one case's setup switches it on and the loop switches it off: the
    // limit has to outlast the setup and cover the run, but not reach the next case.
    std::optional<FileSizeLimit> diskFull;
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    tw::test::writeFile(server.path("ok"), "fine");
    // Twice the size of the limit set in the disk full case, so the write fails with part of the
    // file already stored.
    tw::test::writeFile(server.path("full"), std::string(100000, 'x'));
    const std::vector<FailCase> cases = {
        {"vanished remote file",
         [](Engine& e, PyServer&) { e.conn->enqueueDownload("gone", 3); },
         {{"status", "Get failed: See Activity"}},
         "/gone", "550 ", QueueKind::Receive},
        {"missing download directory",
         [](Engine& e, PyServer&) {
             e.setDownloadDir(e.downloads.path() + "/nosuch/");
             e.conn->enqueueDownload("full", 100000);
         },
         {{"status", "Get failed: Unable to write local file"}},
         "/full", "Unable to write local file", QueueKind::Receive},
        {"disk full",
         [&diskFull](Engine& e, PyServer&) {
             // The first 50000 of the 100000 bytes can be written, so the failure comes in the
             // middle of the data and not when the file is opened.
             diskFull.emplace(50000);
             e.conn->enqueueDownload("full", 100000);
         },
         {{"status", "Get failed: Unable to write local file"},
          {"activity", "Get failed: Unable to write to <downloads>/full"}},
         "/full", "Unable to write local file", QueueKind::Receive},
        {"vanished local file",
         [](Engine& e, PyServer&) {
             tw::test::writeFile(e.uploads.file("gone.bin"), "x");
             e.conn->enqueueUpload("gone.bin", 1);
             // Removed after queueing, so the entry is accepted and the failure shows when the run
             // comes to open the file.
             fs::remove(e.uploads.file("gone.bin"));
         },
         {{"status", "Put failed: Unable to read local file"}},
         "<uploads>/gone.bin", "Unable to read local file", QueueKind::Send},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is shared, but each case has its own engine, and with it empty queues and
        // empty folders.
        Engine e("127.0.0.1", server.port());
        ASSERT_TRUE(e.connect());
        e.conn->setHoldTransfers(true);
        c.setup(e, server);
        // Compared by name, so renaming that case means changing this line too. With the folder
        // missing "ok" would fail as well, and two marked entries would break the count of one
        // below.
        const bool okToo = c.name != "missing download directory"; // nothing could arrive
        if (okToo) e.conn->enqueueDownload("ok", 4);
        runQueued(e);
        // Lifted as soon as the run is over, before later cases write their files. Does nothing in
        // the cases that did not set a limit.
        diskFull.reset();
        // Puts this engine's folders in for the tags. The text is taken by value, so the table
        // stays as it was, and the first occurrence of each tag is replaced.
        auto fill = [&](std::string t) {
            for (auto [tag, dir] : {std::pair{"<uploads>", e.uploads.path()},
                                    std::pair{"<downloads>", e.downloads.path()}})
                if (auto at = t.find(tag); at != std::string::npos) t.replace(at, strlen(tag), dir);
            return t;
        };
        for (const auto& [op, text] : c.expected)
            EXPECT_TRUE(e.view->has(op, fill(text))) << op << ": " << fill(text);
        // The file behind the failed one arrived; the failed one waits, marked, for the user.
        if (okToo) {
            EXPECT_EQ(tw::test::readFile(e.downloads.file("ok")), "fine");
        }
        auto entries = e.conn->queueEntries(c.kind);
        // One entry means that "ok" has left the queue and the failed one was neither dropped nor
        // added twice. It also has to hold before entries[0] is read.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].path, fill(c.failedPath));
        EXPECT_EQ(entries[0].failure.rfind(c.reasonStart, 0), 0u) << entries[0].failure;
        EXPECT_EQ(e.conn->getState(), ConnectionState::Idle);
        EXPECT_FALSE(e.view->has("status", "Upload Complete!"));
        // A download that broke off must not leave a file under its real name, where it would pass
        // for a whole one.
        EXPECT_FALSE(fs::exists(e.downloads.file("full")));
    }
}

// A run in which files failed ends saying so, not on the last file's success; a run without
// failures (a retry that worked among them) ends as always.
TEST(Transfer, ARunWithFailuresEndsSayingSo) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    // 2 MiB, so that the abort sent from a progress text further down comes well before the end of
    // the file.
    const std::string big = randomBytes(2 * 1024 * 1024, 3);
    tw::test::writeFile(server.path("big"), big);
    tw::test::writeFile(server.path("ok1"), "1");
    tw::test::writeFile(server.path("ok2"), "2");
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    e.conn->setHoldTransfers(true);
    e.conn->setSendQueueFirst(false);
    e.conn->enqueueDownload("ok1", 1);
    // The server has no such file. It stands between two good ones, so the last file of the run is
    // a success and the closing text must still tell of the failure.
    e.conn->enqueueDownload("gone", 3);
    e.conn->enqueueDownload("ok2", 1);
    runQueued(e);
    EXPECT_EQ(e.view->statuses().back(), "Download finished: 2 of 3 files, 1 failed (see Recv Queue)");
    EXPECT_TRUE(e.view->has("activity", "Download finished: 2 of 3 files, 1 failed (see Recv Queue)"));

    // Both queues, and a file the user stopped: each queue says what became of its files.
    e.view->clear();
    // The entry "gone" of the first run is still in the queue with its mark. The sum below says 2
    // files, "big" and "gone2", so a marked entry is neither tried nor counted again.
    e.conn->setHoldTransfers(true);
    e.conn->enqueueDownload("big", big.size());
    e.conn->enqueueDownload("gone2", 3);
    tw::test::writeFile(e.uploads.file("u1"), "u");
    tw::test::writeFile(e.uploads.file("vanished"), "v");
    e.conn->enqueueUpload("u1", 1);
    e.conn->enqueueUpload("vanished", 1);
    fs::remove(e.uploads.file("vanished"));
    Connection* conn = e.conn.get();
    e.view->setHook([conn](const Call& c) {
        // The progress text ends in the file's name, so this aborts "big" and leaves the other
        // transfers alone.
        if (c.op == "progress" && c.text.find(", big") != std::string::npos) conn->abortTransfer();
    });
    runQueued(e);
    e.view->setHook({});
    EXPECT_TRUE(e.view->has("status", "Download aborted"));
    // A stopped file is counted apart from a failed one: "big" was aborted and "gone2" failed,
    // which makes 0 of 2. Of the uploads "u1" arrived and "vanished" failed, which makes 1 of 2.
    EXPECT_EQ(e.view->statuses().back(),
              "Download finished: 0 of 2 files, 1 failed, 1 aborted (see Recv Queue); "
              "Upload finished: 1 of 2 files, 1 failed (see Send Queue)");

    // The next run has no failures of its own: the marks left from before do not count.
    e.view->clear();
    e.conn->setHoldTransfers(true);
    e.conn->enqueueDownload("ok1", 1);
    runQueued(e);
    EXPECT_EQ(e.view->statuses().back(), "Download Complete!");
    // A retry that works: a run without failures.
    tw::test::writeFile(server.path("gone"), "now");
    e.view->clear();
    // The entry is named by its full path. No start call follows, only the wait: the retry clears
    // the mark and sets the run going itself, as the hold is already off.
    e.conn->retryQueueEntries(QueueKind::Receive, {"/gone"});
    ASSERT_TRUE(e.idle());
    EXPECT_EQ(tw::test::readFile(e.downloads.file("gone")), "now");
    EXPECT_EQ(e.view->statuses().back(), "Download Complete!");
    // A run without failures must not be summed up with a "0 failed".
    EXPECT_FALSE(e.view->has("activity", "Download finished: 1 of 1 file, 0 failed (see Recv Queue)"));
}

TEST(Transfer, LocalFailureTextsNameThePath) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    tw::test::writeFile(server.path("ok"), "fine");
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    e.conn->setHoldTransfers(true);
    // The folder does not exist and is not created, so opening the local file is what fails.
    e.setDownloadDir(e.downloads.path() + "/nosuch/");
    e.conn->enqueueDownload("ok", 4);
    tw::test::writeFile(e.uploads.file("gone.bin"), "x");
    e.conn->enqueueUpload("gone.bin", 1);
    fs::remove(e.uploads.file("gone.bin"));
    runQueued(e); // the upload fails first; the download is tried after it
    // The status line gives only the kind of failure. The activity line has to give the full local
    // path, from which the user can tell which folder is at fault.
    EXPECT_TRUE(e.view->has("activity", "Put failed: Unable to read from " + e.uploads.file("gone.bin")));
    EXPECT_TRUE(e.view->has("activity", "Get failed: Unable to write to " + e.downloads.path() + "/nosuch/ok"));
}

TEST(Transfer, HostileRemoteNamesNeverWriteOutsideTheDownloadDirectory) {
    PyServer server;
    ASSERT_TRUE(server.server->ok());
    fs::create_directory(server.path("d"));
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    // One level below the folder the fixture made, so a name that climbs out with ".." lands in a
    // place the last check can look at.
    const std::string dir = e.downloads.path() + "/in/";
    fs::create_directory(dir);
    e.setDownloadDir(dir);
    // Two names that are directories everywhere, one that hides ".." behind a backslash, and one
    // that ends in a slash and so has no file name.
    for (const std::string& name : {std::string(".."), std::string("."), std::string("x\\.."),
                                    std::string("d/")}) {
        SCOPED_TRACE(name);
        e.conn->setHoldTransfers(true);
        e.view->clear();
        e.conn->enqueueDownload(name, 1);
        runQueued(e);
        // The local name is what follows the last separator, and a backslash counts as one:
        // "x\\.." leaves "..". Without a backslash find_last_of gives npos, which plus 1 is 0, so
        // the whole name stays. "d/" leaves nothing.
        std::string local = name == "d/" ? "" : name.substr(name.find_last_of('\\') + 1);
        EXPECT_TRUE(e.view->has("activity", "Get failed: Unable to write to " + dir + local));
        EXPECT_EQ(e.conn->queueCount(QueueKind::Receive), 1);
        // The failed entry stays in the queue, so it is cleared here and the next name again finds
        // a count of 1.
        e.conn->freeLists(true);
    }
    EXPECT_TRUE(fs::is_empty(dir));
    // The folder above holds one entry, "in" itself, so nothing was written beside it either.
    EXPECT_EQ(std::distance(fs::directory_iterator(e.downloads.path()), fs::directory_iterator()), 1);
}

// 426 is a cut data connection: tried again by itself, and marked with the server's words once
// the tries are used up. A dropped control connection is the session's: it is logged in again,
// and when the server turns that away the entry stays unmarked at the head for the next session.
// Either way the part file holds exactly what came and no file appears under the real name.
TEST(TransferFaults, DroppedMidDownloadOr426AfterAllDataFailTheStep) {
    const std::string data = randomBytes(100000, 3);
    const std::string cut = "426 Connection closed; transfer aborted.\r\n";
    struct Case {
        std::string name;
        // Scripts what the server does after the data has been sent, the point at which the two
        // cases part.
        std::function<void(FakeFtpServer&)> end;
        std::string activity, status;
    };
    const std::vector<Case> cases = {
        {"426 after all data",
         [&](FakeFtpServer& s) {
             s.closeData().send(cut);
             // A part as long as the file leaves nothing to resume: each try again fetches it
             // whole, and meets the same 426.
             for (int i = 0; i < kFileRetries; ++i)
                 s.reply("PORT", "200 ok\r\n")
                     .expect("RETR")
                     .send("150 sending\r\n")
                     .connectData()
                     .sendData(data)
                     .closeData()
                     .send(cut);
             s.silent();
         },
         "426 Connection closed; transfer aborted.", "Get failed: See Activity"},
        {"control dropped mid-download",
         [](FakeFtpServer& s) {
             // The data came first; the reconnect is turned away.
             s.pause(500).acceptControl().send("421 Too many users.\r\n").closeControl();
         },
         "Reconnect given up", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpServer server;
        scriptConnected(server);
        scriptRetrStart(server);
        // Decides how much data is sent and which outcome is checked, and it goes by the case's
        // name, so both have to change together.
        const bool lost = c.name != "426 after all data";
        server.sendData(lost ? data.substr(0, 50000) : data);
        c.end(server);
        server.start();
        Engine e("127.0.0.1", server.port());
        ASSERT_TRUE(e.connect());
        e.conn->setHoldTransfers(true);
        e.conn->enqueueDownload("f.bin", data.size());
        runQueued(e);
        const auto acts = e.view->activities();
        EXPECT_TRUE(e.view->has("activity", c.activity)) << ::testing::PrintToString(acts);
        if (!lost) {
            EXPECT_TRUE(e.view->has("status", c.status));
            // The first try and each further one log the reply once. With three further tries, as
            // the next text has it, that makes 4 lines.
            EXPECT_EQ(e.view->count("activity", "426 Connection closed; transfer aborted."),
                      kFileRetries + 1);
            EXPECT_TRUE(e.view->has("activity", "Retrying f.bin (3 of 3) after a network failure"));
            // The reply concerned the data connection, so the session itself must still be in use
            // after the last try.
            EXPECT_TRUE(e.conn->connected());
        } else {
            auto st = e.view->statuses();
            // How a lost connection is worded can differ, so only the beginning of the status is
            // checked.
            EXPECT_TRUE(std::any_of(st.begin(), st.end(), [](auto& s) { return s.rfind("Get failed: ", 0) == 0; }));
            EXPECT_FALSE(e.conn->connected());
        }
        EXPECT_FALSE(e.view->has("status", "Download Complete!"));
        EXPECT_EQ(e.conn->queuePaths(QueueKind::Receive), std::vector<std::string>{"/f.bin"});
        // An empty mark leaves the entry to be taken by the next run, while the server's words
        // keep it waiting for the user.
        EXPECT_EQ(e.conn->queueEntries(QueueKind::Receive)[0].failure,
                  lost ? "" : "426 Connection closed; transfer aborted.");
        EXPECT_EQ(e.conn->getState(), ConnectionState::Idle);
        EXPECT_FALSE(e.conn->hasFileHandle());
        EXPECT_FALSE(fs::exists(e.downloads.file("f.bin")));
        const std::string part = tw::test::readFile(e.downloads.file(".f.bin.part"));
        // Compared inside EXPECT_TRUE with the size as message, so that a difference does not
        // print 100000 random bytes.
        EXPECT_TRUE(part == (lost ? data.substr(0, 50000) : data)) << part.size();
        EXPECT_TRUE(server.problems().empty()) << server.problems().front();
    }
}

TEST(TransferFaults, UploadRefusedByTheFinalReplyFailsTheStep) {
    FakeFtpServer server;
    scriptConnected(server);
    scriptStorStart(server);
    // The server takes all the data before it refuses, so sending goes without error and the final
    // reply alone decides that the upload failed.
    server.readData()
        .send("552 Exceeded storage allocation.\r\n")
        .silent();
    server.start();
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    e.conn->setHoldTransfers(true);
    const std::string data = randomBytes(70000, 4);
    tw::test::writeFile(e.uploads.file("u.bin"), data);
    e.conn->enqueueUpload("u.bin", data.size());
    runQueued(e);
    EXPECT_EQ(server.dataReceived(), data);
    EXPECT_TRUE(e.view->has("activity", "552 Exceeded storage allocation."));
    EXPECT_TRUE(e.view->has("status", "Put failed: See Activity"));
    EXPECT_FALSE(e.view->has("status", "Upload Complete!"));
    // Stops the test here if the entry is gone, as the next line reads the first element.
    ASSERT_EQ(e.conn->queueCount(QueueKind::Send), 1);
    EXPECT_EQ(e.conn->queueEntries(QueueKind::Send)[0].failure, "552 Exceeded storage allocation.");
}

TEST(TransferFaults, AbortDuringABlockedReadFinishesTheFileAndGoesOn) {
    FakeFtpServer server;
    scriptConnected(server);
    scriptRetrStart(server);
    // The server sends 40000 of the 100000 bytes and falls silent for 2.5 s with the connection
    // open, so the client sits in a read when the abort comes. The closed connection and the 426
    // then answer the stopped transfer.
    server.sendData(std::string(40000, 'a')).pause(2500).closeData().send("426 aborted\r\n");
    // The next download runs over the same control connection, so its commands must meet replies
    // of their own and not what was left over from the aborted one.
    scriptRetrStart(server, false);
    server.sendData("next").closeData().send("226 done\r\n").silent();
    server.start();
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    e.conn->setHoldTransfers(true);
    // Lies under the real name of the file about to be aborted, to show that a partial download
    // does not replace it.
    tw::test::writeFile(e.downloads.file("first"), "an earlier good copy");
    e.conn->enqueueDownload("first", 100000);
    e.conn->enqueueDownload("second", 4);
    e.conn->setHoldTransfers(false);
    // Started by hand, since runQueued would wait for the end of the run and the abort has to come
    // in the middle.
    e.conn->startTransfersIfIdle();
    ASSERT_TRUE(e.view->waitFor([&] { return e.view->has("transferProgress", "40000/100000"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // blocked in the next read
    e.conn->abortTransfer();
    ASSERT_TRUE(e.idle());
    EXPECT_TRUE(e.view->has("activity", "Aborting transfer..."));
    EXPECT_TRUE(e.view->has("status", "Download aborted"));
    EXPECT_TRUE(e.view->has("activity", "Download of first aborted.  Received 40000 of 100000 bytes"));
    // Every byte that came stays, in the part file; the earlier copy is untouched.
    EXPECT_EQ(tw::test::readFile(e.downloads.file(".first.part")), std::string(40000, 'a'));
    EXPECT_EQ(tw::test::readFile(e.downloads.file("first")), "an earlier good copy");
    EXPECT_EQ(tw::test::readFile(e.downloads.file("second")), "next");
    // An aborted file leaves the queue, unlike a failed one, which stays there with a mark.
    EXPECT_EQ(e.conn->queueCount(QueueKind::Receive), 0);
    EXPECT_TRUE(server.problems().empty());
}

TEST(TransferFaults, CloseDuringATransferEndsItAndCompletesOnceIdle) {
    FakeFtpServer server;
    scriptConnected(server);
    scriptRetrStart(server);
    // All 40000 bytes arrive, but the data connection stays open and no final reply comes, so the
    // transfer is not over when the close is asked for.
    server.sendData(std::string(40000, 'a')).pause(3000).silent();
    server.start();
    Engine e("127.0.0.1", server.port());
    ASSERT_TRUE(e.connect());
    e.conn->setHoldTransfers(true);
    e.conn->enqueueDownload("first", 40000);
    e.conn->enqueueDownload("second", 4);
    e.conn->setHoldTransfers(false);
    e.conn->startTransfersIfIdle();
    ASSERT_TRUE(e.view->waitFor([&] { return e.view->has("transferProgress", "40000/40000"); }));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(e.conn->requestClose(false));
    ASSERT_TRUE(e.idle());
    // The server would stay silent for 3 s, so an end within 2 s shows that the close broke the
    // waiting read off and did not sit it out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Every byte is there and the file still counts as aborted: without the end of the data and
    // the final reply it is not known to be whole.
    EXPECT_TRUE(e.view->has("activity", "Download of first aborted.  Received 40000 of 40000 bytes"));
    EXPECT_EQ(e.view->count("status", "Attempting Get..."), 1); // the second never starts
    // The close has two steps: the request stops the transfer, and this call completes it once the
    // engine is idle. The entry that was still waiting is gone from the queue afterwards.
    EXPECT_TRUE(e.conn->finishClose());
    EXPECT_EQ(e.conn->queueCount(QueueKind::Receive), 0);
}

TEST(Transfer, VsftpdDownloadAndUploadInPub) {
    tw::test::VsftpdServer server;
    ASSERT_TRUE(server.ok()) << server.log();
    const std::string data = randomBytes(200000, 5);
    tw::test::writeFile(server.pubDir() + "/v.bin", data);
    Engine e("127.0.0.1", server.port(), tw::test::VsftpdServer::kUser,
             tw::test::VsftpdServer::kPassword);
    // Set before connecting, so the session starts in this folder and both bare names below refer
    // to it.
    e.conn->defaultDir = server.pubPath();
    ASSERT_TRUE(e.connect());
    e.conn->setHoldTransfers(true);
    e.conn->enqueueDownload("v.bin", data.size());
    // One byte longer than the download, so the two files cannot be taken for each other.
    tw::test::writeFile(e.uploads.file("w.bin"), data + "w");
    e.conn->enqueueUpload("w.bin", data.size() + 1);
    runQueued(e);
    EXPECT_EQ(tw::test::readFile(e.downloads.file("v.bin")), data);
    EXPECT_EQ(tw::test::readFile(server.pubDir() + "/w.bin"), data + "w");
}

} // namespace
} // namespace tw::engine::test
