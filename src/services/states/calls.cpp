/*
 * Admits work for each principal under one mutex and hands it to the runner once that mutex is
 * released. A submit either raises the principal's count and launches, or parks the work in the
 * principal's list, with keys_ remembering its place there. When launched work finishes, its
 * wrapper calls ended, which passes the turn to the front of the list or gives it back. keys_ and
 * the lists change together under the mutex, so each waiting key has one list node.
 */
#include "services/states/calls.hpp"

#include <algorithm>

namespace quoravin::services::states::calls {

CallQueue::CallQueue(std::shared_ptr<background::Background> runner, std::size_t per_principal)
    : runner_(std::move(runner)), per_principal_(std::max<std::size_t>(per_principal, 1)) {}

void CallQueue::submit(std::string principal, std::string key, background::Work work) {
    {
        const std::lock_guard lock(mutex_);
        if (stopped_) return;
        // A key that waits again loses its place: the old node goes and the new work joins the
        // back of the line, perhaps under another principal.
        if (const auto known = keys_.find(key); known != keys_.end()) {
            const auto turns = principals_.find(known->second.first);
            turns->second.waiting.erase(known->second.second);
            keys_.erase(known);
            forget_if_idle(turns);
        }
        auto& turns = principals_[principal];
        if (turns.under_way >= per_principal_) {
            turns.waiting.emplace_back(key, std::move(work));
            // A list iterator stays valid while other nodes come and go, so take can later erase
            // this one directly.
            keys_.emplace(std::move(key),
                          std::pair{std::move(principal), std::prev(turns.waiting.end())});
            return;
        }
        ++turns.under_way;
    }
    // Called with the mutex released, since the work's end locks it again in ended.
    launch(std::move(principal), std::move(work));
}

bool CallQueue::take(std::string_view key) {
    const std::lock_guard lock(mutex_);
    const auto known = keys_.find(key);
    if (known == keys_.end()) return false;
    const auto turns = principals_.find(known->second.first);
    turns->second.waiting.erase(known->second.second);
    keys_.erase(known);
    forget_if_idle(turns);
    return true;
}

void CallQueue::stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    keys_.clear();
    // A principal with calls under way keeps its entry, because ended still has to find the count
    // and lower it.
    for (auto turns = principals_.begin(); turns != principals_.end();) {
        turns->second.waiting.clear();
        turns = turns->second.under_way == 0 ? principals_.erase(turns) : std::next(turns);
    }
}

std::size_t CallQueue::under_way(std::string_view principal) const {
    const std::lock_guard lock(mutex_);
    const auto turns = principals_.find(principal);
    return turns == principals_.end() ? 0 : turns->second.under_way;
}

std::size_t CallQueue::waiting() const {
    const std::lock_guard lock(mutex_);
    return keys_.size();
}

void CallQueue::launch(std::string principal, background::Work work) {
    // The captured shared pointer keeps the queue alive until the work has ended its turn.
    runner_->submit(
        [self = shared_from_this(), principal = std::move(principal), work = std::move(work)] {
            try {
                work();
            } catch (...) {
                self->ended(principal);
                throw;
            }
            self->ended(principal);
        });
}

void CallQueue::ended(const std::string& principal) {
    background::Work next;
    {
        const std::lock_guard lock(mutex_);
        const auto turns = principals_.find(principal);
        if (turns == principals_.end()) return;
        auto& waiting = turns->second.waiting;
        // With a limit of 2, two calls under way and none waiting, an end lowers the count to 1;
        // with one waiting, the count stays 2 and that one is launched.
        if (waiting.empty()) {
            --turns->second.under_way;
            forget_if_idle(turns);
            return;
        }
        // The turn passes on: the count under way stays.
        keys_.erase(waiting.front().first);
        // The key had to leave keys_ first, as its text lives in the node that pop_front destroys.
        next = std::move(waiting.front().second);
        waiting.pop_front();
    }
    launch(principal, std::move(next));
}

void CallQueue::forget_if_idle(models::TextMap<Turns>::iterator turns) {
    if (turns->second.under_way == 0 && turns->second.waiting.empty()) principals_.erase(turns);
}

}  // namespace quoravin::services::states::calls
