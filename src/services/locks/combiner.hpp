// Combiner: lets the threads that change one named thing (a bucket, a service's state) hand their
// changes to one of them, which runs a whole queue of them as one batch while the others wait for
// their results (flat combining): one thread takes the thing's lock once for many changes, and
// the waiters are woken only when their own batch is through. Batches of one name run one at a
// time, in queue order; batches of different names run at once. Safe to share between threads;
// its lock is a leaf, never held while a batch runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::services::locks {

template <class Item>
class Combiner {
  public:
    // At most this many items share one batch, so that no waiter queues behind an unbounded
    // batch.
    explicit Combiner(std::size_t limit) : limit_(limit) {}
    Combiner(const Combiner&) = delete;
    Combiner& operator=(const Combiner&) = delete;

    // Queues `item` under `name` and returns once a batch that held it ran. While no batch of the
    // name runs, this thread runs the next one: `run(name, items)` with the queued items in queue
    // order, its own among them or behind them. `run` answers each item through the item itself;
    // when it throws, every item of that batch throws the same exception from `submit`.
    template <class Run>
    void submit(std::string_view name, Item& item, Run&& run);

    // How many items wait under `name` for a batch that has not started. For tests.
    std::size_t waiting(std::string_view name) const {
        std::lock_guard lock(mutex_);
        const auto found = lanes_.find(name);
        return found == lanes_.end() ? 0 : found->second->queue.size();
    }

  private:
    struct Entry {
        Item* item = nullptr;
        bool done = false;
        std::exception_ptr failure;
        std::condition_variable wake;  // its batch is through, or it is first in the queue
    };
    struct Lane {
        std::deque<Entry*> queue;
        bool running = false;
        std::size_t members = 0;  // entries queued or waiting, which keep the lane alive
    };

    std::size_t limit_;
    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Lane>, std::less<>> lanes_;
};

template <class Item>
template <class Run>
void Combiner<Item>::submit(std::string_view name, Item& item, Run&& run) {
    Entry entry;
    entry.item = &item;
    std::unique_lock lock(mutex_);
    auto found = lanes_.find(name);
    if (found == lanes_.end()) {
        found = lanes_.emplace(std::string(name), std::make_unique<Lane>()).first;
    }
    Lane& lane = *found->second;
    ++lane.members;
    lane.queue.push_back(&entry);
    while (!entry.done) {
        if (lane.running) {
            entry.wake.wait(lock);
            continue;
        }
        lane.running = true;
        const auto taken = static_cast<std::ptrdiff_t>(std::min(lane.queue.size(), limit_));
        std::vector<Entry*> batch(lane.queue.begin(), lane.queue.begin() + taken);
        lane.queue.erase(lane.queue.begin(), lane.queue.begin() + taken);
        lock.unlock();
        std::vector<Item*> items;
        items.reserve(batch.size());
        for (const Entry* each : batch) items.push_back(each->item);
        std::exception_ptr failure;
        try {
            run(name, items);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        lane.running = false;
        // The first of those still queued runs the next batch; the batch's own waiters go.
        if (!lane.queue.empty()) lane.queue.front()->wake.notify_one();
        for (Entry* each : batch) {
            each->failure = failure;
            each->done = true;
            if (each != &entry) each->wake.notify_one();
        }
    }
    if (--lane.members == 0) lanes_.erase(found);
    lock.unlock();
    if (entry.failure) std::rethrow_exception(entry.failure);
}

}  // namespace quoravin::services::locks
