#include "clients/objects/sync_group.hpp"

namespace quoravin::clients::objects {

void SyncGroup::sync() {
    std::unique_lock lock(mutex_);
    if (!next_) next_ = std::make_shared<Round>();
    const std::shared_ptr<Round> mine = next_;
    ++waiting_;
    // A round not done is either the one running or the next one: when none runs, it is ours to
    // start.
    while (!mine->done) {
        if (running_) {
            mine->changed.wait(lock);
            continue;
        }
        running_ = true;
        next_.reset();  // whoever comes now needs a round that starts after this one
        waiting_ = 0;
        lock.unlock();
        std::exception_ptr failure;
        try {
            sync_();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        mine->failure = failure;
        mine->done = true;
        running_ = false;
        ++rounds_;
        mine->changed.notify_all();
        if (next_) next_->changed.notify_one();  // one of them starts the next round
    }
    if (mine->failure) std::rethrow_exception(mine->failure);
}

}  // namespace quoravin::clients::objects
