#pragma once
// What the driver's run did, per queue. A run lasts until nothing is left to do (across
// holds, drops and relistings); its end says so when files of it failed and are still marked.
#include "connection_view.h"
#include "engine_values.h"
#include <set>
#include <string>
#include <vector>

namespace tw::engine {

class TransferRun {
public:
    // After a step on the entry at `path` of `queue` (its kind's): a marked entry failed; a
    // removed one arrived, or the user stopped it (`aborted`); one still to do waits for the
    // session to come back.
    void step(QueueKind kind, const std::vector<QueueEntry>& queue, const std::string& path,
              bool aborted);
    // The lines that end the run, none when all its files arrived; the run starts again. A
    // failure counts while its entry is still marked: one the user retried (or removed) is no
    // failure of the run any more.
    std::vector<std::string> end(const std::vector<QueueEntry>& receiveQueue,
                                 const std::vector<QueueEntry>& sendQueue);

private:
    struct Tally {
        int done = 0, aborted = 0;
        std::set<std::string> failed;
    };
    Tally tally_[2]; // Receive, Send
};

} // namespace tw::engine
