/*
 * Runs jobs on a fixed set of threads and keeps blocks in order around them. A window's user calls
 * next(), fills the block and calls submit(), then takes results with front() and gives each back
 * with release(). Blocks may finish in any order but come out in the order submitted, with at most
 * capacity_ in flight. The window's mutex guards its lists and flags, while the work on a block
 * runs outside it.
 */
#include "clients/objects/block_workers.hpp"

#include <algorithm>

namespace quoravin::clients::objects {

BlockWorkers::BlockWorkers(std::size_t threads) {
    const std::size_t count = std::max<std::size_t>(threads, 1);
    threads_.reserve(count);
    try {
        for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
    } catch (...) {
        // A throwing constructor runs no destructor, and destroying a joinable thread ends the
        // program.
        stop();  // the threads that started
        throw;
    }
}

BlockWorkers::~BlockWorkers() { stop(); }

void BlockWorkers::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a worker about to sleep cannot miss the wake-up.
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
}

std::size_t BlockWorkers::default_threads() {
    const std::size_t cores = std::thread::hardware_concurrency();
    // An unknown core count is 0 and gives 1 thread; 6 cores give 3 and 16 give 4.
    return std::clamp<std::size_t>(cores / 2, 1, 4);
}

void BlockWorkers::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
}

void BlockWorkers::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Leaves once the queue is empty, so jobs still queued at stop are run first.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

BlockWindow::BlockWindow(BlockWorkers& workers, std::size_t capacity, Work work)
    : workers_(workers), capacity_(std::max<std::size_t>(capacity, 1)), work_(std::move(work)) {}

BlockWindow::~BlockWindow() {
    std::unique_lock lock(mutex_);
    // Jobs hold this window and a slot, so both must stay until the last is done, even after
    // close().
    changed_.wait(lock, [this] {
        return std::all_of(in_flight_.begin(), in_flight_.end(),
                           [](const auto& slot) { return slot->done; });
    });
}

bool BlockWindow::full() {
    std::lock_guard lock(mutex_);
    return in_flight_.size() >= capacity_;
}

std::size_t BlockWindow::room() {
    std::lock_guard lock(mutex_);
    return capacity_ - std::min(capacity_, in_flight_.size());
}

Block* BlockWindow::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || in_flight_.size() < capacity_; });
    if (closed_) return nullptr;
    // Without a submit() in between, the same block is handed out again. A spare slot is reset
    // below in its done flag and error alone.
    if (!filling_) {
        if (spare_.empty()) {
            filling_ = std::make_unique<Slot>();
        } else {
            filling_ = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    filling_->done = false;
    filling_->block.error = nullptr;
    return &filling_->block;
}

void BlockWindow::submit() {
    Slot* slot = nullptr;
    {
        std::lock_guard lock(mutex_);
        slot = filling_.get();
        in_flight_.push_back(std::move(filling_));
        changed_.notify_all();
    }
    workers_.submit([this, slot] {
        try {
            work_(slot->block);
        } catch (...) {
            // Kept for whoever takes the block from front(); escaping the worker's thread, it
            // would end the program.
            slot->block.error = std::current_exception();
        }
        // Notified under the lock: once the window sees its last block done it may go at once.
        std::lock_guard lock(mutex_);
        slot->done = true;
        changed_.notify_all();
    });
}

Block* BlockWindow::front() {
    std::unique_lock lock(mutex_);
    // If the second block is done and the first is not, this waits. The block keeps its place in
    // the window until release().
    changed_.wait(lock,
                  [this] { return closed_ || (!in_flight_.empty() && in_flight_.front()->done); });
    if (closed_) return nullptr;
    return &in_flight_.front()->block;
}

void BlockWindow::release() {
    std::lock_guard lock(mutex_);
    // Needs a block that front() returned; next() may hand the same slot out again from here on.
    spare_.push_back(std::move(in_flight_.front()));
    in_flight_.pop_front();
    changed_.notify_all();
}

void BlockWindow::close() {
    std::lock_guard lock(mutex_);
    // Jobs already submitted still run, but front() no longer hands out their blocks.
    closed_ = true;
    changed_.notify_all();
}

}  // namespace quoravin::clients::objects
