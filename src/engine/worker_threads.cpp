#include "worker_threads.h"
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tw::engine {

// One thread and the task handed to it. Shared with its thread, which may outlive the owner.
struct WorkerThreads::Slot {
    std::thread thread;
    std::condition_variable wake;
    std::function<void()> task;
    bool busy = false;   // a task was handed over and has not yet been released
    bool retire = false; // end once no task is left
};

struct WorkerThreads::Shared {
    std::mutex mutex;
    std::vector<std::shared_ptr<Slot>> slots;
};

WorkerThreads::WorkerThreads() : shared_(std::make_shared<Shared>()) {}

WorkerThreads::~WorkerThreads() { stop(true); }

void WorkerThreads::run(std::function<void()> task) {
    std::lock_guard lock(shared_->mutex);
    for (auto& slot : shared_->slots) {
        if (slot->busy || slot->retire) continue;
        slot->busy = true;
        slot->task = std::move(task);
        slot->wake.notify_one();
        return;
    }
    auto slot = std::make_shared<Slot>();
    slot->busy = true;
    slot->task = std::move(task);
    // The new thread waits for the lock before it looks at its slot.
    slot->thread = std::thread(serve, shared_, slot);
    shared_->slots.push_back(std::move(slot));
}

void WorkerThreads::stop(bool joinBusy) {
    std::vector<std::thread> ending;
    {
        std::lock_guard lock(shared_->mutex);
        const auto self = std::this_thread::get_id();
        for (auto& slot : shared_->slots) {
            slot->retire = true;
            slot->wake.notify_one();
            if (slot->thread.get_id() == self)
                slot->thread.detach(); // inside its own task: it ends when that returns
            else if (!slot->busy || joinBusy)
                ending.push_back(std::move(slot->thread));
        }
        std::erase_if(shared_->slots,
                      [](const std::shared_ptr<Slot>& slot) { return !slot->thread.joinable(); });
    }
    for (auto& thread : ending) thread.join();
}

int WorkerThreads::threadCount() const {
    std::lock_guard lock(shared_->mutex);
    return static_cast<int>(std::count_if(shared_->slots.begin(), shared_->slots.end(),
                                          [](const auto& slot) { return !slot->retire; }));
}

void WorkerThreads::serve(std::shared_ptr<Shared> shared, std::shared_ptr<Slot> slot) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        slot->wake.wait(lock, [&] { return slot->task || slot->retire; });
        if (!slot->task) return; // told to end while waiting
        std::function<void()> task = std::move(slot->task);
        slot->task = nullptr;
        lock.unlock();
        task();
        // Released before the slot is free again: the last owner of the connection may be
        // in it, whose destructor stops these threads (this one from inside its own task).
        task = nullptr;
        lock.lock();
        slot->busy = false;
        if (slot->retire) return;
    }
}

} // namespace tw::engine
