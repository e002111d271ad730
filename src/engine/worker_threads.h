#pragma once
// The threads that run one connection's operations: started when first needed and kept for
// the next operation, so that a busy connection does not start and end a thread (and leave
// glibc a fresh arena) per operation. An operation goes to a thread that waits for one; a
// further thread is started only while every thread is still inside an earlier task (an
// operation that published Idle and goes on: the tail that starts the next one, the text
// reader's wait).
#include <functional>
#include <memory>

namespace tw::engine {

class WorkerThreads {
public:
    WorkerThreads();
    ~WorkerThreads(); // stop(true)
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs `task` on a thread of its own at once; throws std::system_error when none can be
    // started. The task is destroyed on that thread after it returns, before the thread waits
    // again: whatever it owns (the connection, say) is released there.
    void run(std::function<void()> task);

    // Ends the threads. Waiting ones are joined here; one still inside a task ends after it and
    // is joined by a later stop, or by this one when `joinBusy` (only when no task can still be
    // running: the tasks own what they run on). A thread never joins itself: stop called from
    // inside a thread's own task lets that thread go on its own. Later tasks start new threads.
    void stop(bool joinBusy);

    int threadCount() const; // threads started and not yet ended by stop

private:
    struct Slot;
    struct Shared;
    static void serve(std::shared_ptr<Shared> shared, std::shared_ptr<Slot> slot);
    std::shared_ptr<Shared> shared_;
};

} // namespace tw::engine
