/*
 * Sets a completion's flags and wakes its waiters under one mutex, so a change cannot slip between
 * a waiter's check and its sleep.
 */
#include "services/loops/completion.hpp"

namespace quoravin::services::loops {

void Completion::finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
}

void Completion::interrupt() {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
}

void Completion::notify() const {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

bool Completion::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

}  // namespace quoravin::services::loops
