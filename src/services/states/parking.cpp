/*
 * Holds delayed work in two maps that change together under one mutex: one ordered by deadline for
 * the thread, the other finding a key's deadline for replacing or taking it out. The thread sleeps
 * until the earliest deadline, moves out what is due and submits it to the background runner.
 * Parking something earlier, or stopping, signals the current wake object to cut the sleep short.
 * Once stopped, the queue cannot be started again.
 */
#include "services/states/parking.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace quoravin::services::states::parking {

namespace {

// The longest the thread waits with nothing due, so that no deadline is out of a clock's range.
constexpr std::chrono::nanoseconds idle_wait = std::chrono::hours(1);

}  // namespace

ParkingQueue::ParkingQueue(loops::PaceHandle pace,
                           std::shared_ptr<background::Background> background)
    : pace_(std::move(pace)),
      background_(std::move(background)),
      wake_(std::make_shared<loops::Completion>()) {}

ParkingQueue::~ParkingQueue() { stop(); }

void ParkingQueue::start() {
    const std::lock_guard lock(mutex_);
    if (thread_.joinable() || stopped_) return;
    thread_ = std::thread([this] { loop(); });
}

void ParkingQueue::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        due_.clear();
        deadlines_.clear();
        wake_->interrupt();
    }
    // Joined with the mutex released, since the loop needs it to see stopped_. A thread cannot
    // join itself, hence the id check.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ParkingQueue::park(std::string key, std::chrono::nanoseconds deadline, background::Work work) {
    const std::lock_guard lock(mutex_);
    if (stopped_) return;
    if (const auto found = deadlines_.find(key); found != deadlines_.end()) {
        // The ordered map is keyed by deadline and key together, so the old deadline is needed to
        // find the entry.
        due_.erase({found->second, key});
        deadlines_.erase(found);
    }
    // With 10 s the earliest, parking 5 s wakes the thread and 15 s does not, as it is reached
    // after the earlier one.
    const bool first = due_.empty() || deadline < due_.begin()->first.first;
    // The key is copied here before the next line moves it.
    deadlines_.emplace(key, deadline);
    due_.emplace(std::pair{deadline, std::move(key)}, std::move(work));
    if (first) wake_->finish();
}

bool ParkingQueue::take(std::string_view key) {
    const std::lock_guard lock(mutex_);
    const auto found = deadlines_.find(key);
    if (found == deadlines_.end()) return false;
    due_.erase({found->second, std::string(key)});
    deadlines_.erase(found);
    return true;
}

std::size_t ParkingQueue::size() const {
    const std::lock_guard lock(mutex_);
    return due_.size();
}

void ParkingQueue::loop() {
    for (;;) {
        std::shared_ptr<loops::Completion> wake;
        std::chrono::nanoseconds deadline = pace_->now() + idle_wait;
        {
            const std::lock_guard lock(mutex_);
            if (stopped_) return;
            // Renewing the wake object and reading the earliest deadline under one lock loses no
            // signal: a park before this is seen in due_, and a later one signals the new object.
            wake_ = std::make_shared<loops::Completion>();
            wake = wake_;
            if (!due_.empty()) deadline = std::min(deadline, due_.begin()->first.first);
        }
        pace_->wait_until(deadline, *wake);
        if (pace_->stopping()) {
            // The process stops: what waits is dropped, as the walks under way end Interrupted.
            const std::lock_guard lock(mutex_);
            stopped_ = true;
            due_.clear();
            deadlines_.clear();
            return;
        }
        std::vector<background::Work> ready;
        {
            const std::lock_guard lock(mutex_);
            const auto now = pace_->now();
            // A wake may come before anything is due, and then nothing is taken. From here take
            // returns false for an extracted key.
            while (!due_.empty() && due_.begin()->first.first <= now) {
                auto node = due_.extract(due_.begin());
                deadlines_.erase(node.key().second);
                ready.push_back(std::move(node.mapped()));
            }
        }
        // Submitted without the lock, so code reached from here can call park or take.
        for (auto& work : ready) background_->submit(std::move(work));
    }
}

}  // namespace quoravin::services::states::parking
