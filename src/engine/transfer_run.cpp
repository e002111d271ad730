/*
 * Tallies how the transfers of a run ended, separately for each queue, and words the closing
 * report. The driver calls step() after a transfer, which reads the outcome from what the queue
 * then holds, and end() once nothing is left to do. Neither locks, so the caller must hold the
 * mutex guarding the queues.
 */
#include "transfer_run.h"
#include <algorithm>

namespace tw::engine {

namespace {

std::string runEndText(QueueKind kind, int done, int failed, int aborted) {
    const int total = done + failed + aborted;
    std::string text = kind == QueueKind::Receive ? "Download finished: " : "Upload finished: ";
    text += std::to_string(done) + " of " + std::to_string(total) + (total == 1 ? " file" : " files");
    text += ", " + std::to_string(failed) + " failed";
    if (aborted > 0) text += ", " + std::to_string(aborted) + " aborted";
    text += kind == QueueKind::Receive ? " (see Recv Queue)" : " (see Send Queue)";
    return text;
}

} // namespace

void TransferRun::step(QueueKind kind, const std::vector<QueueEntry>& queue,
                       const std::string& path, bool aborted) {
    Tally& tally = tally_[kind == QueueKind::Receive ? 0 : 1];
    auto it = std::find_if(queue.begin(), queue.end(),
                           [&](const QueueEntry& e) { return e.path == path; });
    // An entry still queued without a failure mark counts nowhere yet, as it is still to do.
    if (it == queue.end()) {
        ++(aborted ? tally.aborted : tally.done);
    } else if (it->failed()) {
        // Keeps the path, not a number, so end() can recheck it.
        tally.failed.insert(path);
    }
}

std::vector<std::string> TransferRun::end(const std::vector<QueueEntry>& receiveQueue,
                                          const std::vector<QueueEntry>& sendQueue) {
    std::vector<std::string> lines;
    for (QueueKind kind : {QueueKind::Receive, QueueKind::Send}) {
        Tally& tally = tally_[kind == QueueKind::Receive ? 0 : 1];
        const auto& queue = kind == QueueKind::Receive ? receiveQueue : sendQueue;
        // Failures since retried or removed drop out, and marks from earlier runs don't count.
        int failed = 0;
        for (const auto& e : queue)
            if (e.failed() && tally.failed.count(e.path)) ++failed;
        // Without remaining failures there is no line; 4 done and 1 failed give "4 of 5 files, 1
        // failed".
        if (failed > 0) lines.push_back(runEndText(kind, tally.done, failed, tally.aborted));
        tally = Tally{};
    }
    return lines;
}

} // namespace tw::engine
