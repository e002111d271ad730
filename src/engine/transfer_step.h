#pragma once
// The steps a download and an upload share, for one file: opening the remote file at an
// offset, the progress texts, the ends (complete, aborted, failed, session gone).
#include "failure_report.h"
#include "gathered_output.h"
#include "transfer.h"

namespace tw::engine {

inline net::InetError cancelledTransfer() {
    return net::makeError(net::ErrorCode::Cancelled, "handle closed");
}

// Bytes per millisecond, timed in microseconds: a small file on a fast link moves in less than
// a millisecond. 0 only when no time at all was measured.
inline double rateOf(uint64_t total, uint64_t elapsedUs) {
    return elapsedUs == 0 ? 0.0
                          : static_cast<double>(total) * 1000.0 / static_cast<double>(elapsedUs);
}

// "Received 10 of 20 bytes", "Sent 10 bytes".
std::string movedText(const char* verb, uint64_t done, int64_t expected);

class Transfer::Step {
public:
    Step(Transfer& transfer, QueueKind kind, const QueueEntry& head,
         const std::shared_ptr<net::RemoteSession>& session);

    bool upload() const { return kind == QueueKind::Send; }
    // The file on `remotePath` opened on the session at `restartAt` and held as the
    // connection's file (Abort Transfer closes it).
    net::InetError open(const std::string& remotePath, net::Access access, uint64_t restartAt,
                        std::shared_ptr<net::RemoteFile>& remote);
    // "Resuming ..." when it goes on from `offset`, then `statusText`.
    void started(uint64_t offset, const char* statusText);
    // The texts and figures after a read or write of `run` bytes: `done` bytes of the file,
    // `moved` of them since `startUs`. Each 32 KiB chunk completed inside the run gets its
    // text only when the view would see it; the run's end always gets one.
    void showTransferred(uint64_t done, std::size_t run, uint64_t moved, uint64_t startUs);

    void ended(); // the progress bar, the times and the queue list
    // The entry leaves the queue with these texts: arrived, or stopped by the user.
    TransferStep finished(const std::string& statusText, const std::string& line, bool aborted);
    // A fault of this file: marked, and the driver goes on with the next one.
    TransferStep fileFailed(const std::string& reason);
    // No fault of the file: the session is gone. Nothing is marked and the driver stops; the
    // entry goes again when the connection is back.
    TransferStep sessionGone();
    // A network failure of this file: tried again after a pause (the entry stays the head,
    // unmarked), or marked once its tries are used up. The user's stop in the pause ends the
    // step as aborted.
    TransferStep retryOrFail(const net::InetError& error);
    TransferStep retryOrFail(const std::string& reason); // marked with `reason`
    // The local side refused at `where`.
    TransferStep localFailed(const std::string& where);
    // A failed call: reported, then the session gone or the file failed.
    TransferStep failed(const net::InetError& error);
    void report(const net::InetError& error);
    TransferStep afterReport(const net::InetError& error);

    Transfer& transfer;
    OperationHost& host;
    const QueueKind kind;
    const std::string path;
    const int64_t expected;
    const std::string file;
    const std::shared_ptr<net::RemoteSession> session;
    uint64_t reached = 0; // bytes of the file this attempt got to (for the tries' count)
};

} // namespace tw::engine
