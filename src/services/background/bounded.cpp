/*
 * Posts work to the shared elastic pool and waits on a condition variable until it has ended or
 * the limit has passed. The state of each call is held by a shared_ptr in both the caller and the
 * task, so a task that ends late still has a valid place to report to.
 */
#include "services/background/bounded.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "services/background/elastic_pool.hpp"

namespace quoravin::services::background {

namespace {

// Shared by the caller and the thread running the work: the caller may stop waiting first.
struct Call {
    std::mutex mutex;
    std::condition_variable finished;
    Bounded outcome;
};

}  // namespace

Bounded run_bounded(std::function<void()> work, std::chrono::nanoseconds limit) {
    auto call = std::make_shared<Call>();
    ElasticPool::shared().post([call, work = std::move(work)] {
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(call->mutex);
        // The outcome is set under the lock and before the notify, so the waiting caller sees both
        // members together.
        call->outcome = {true, failure};
        call->finished.notify_all();
    });
    std::unique_lock lock(call->mutex);
    // The predicate covers work that ended before the wait began, whose notify would otherwise be
    // missed.
    call->finished.wait_for(lock, limit, [&] { return call->outcome.finished; });
    return call->outcome;
}

std::size_t run_side_by_side(std::vector<std::function<void()>> work,
                             std::chrono::nanoseconds limit) {
    struct Group {
        std::mutex mutex;
        std::condition_variable finished;
        std::size_t ended = 0;
    };
    auto group = std::make_shared<Group>();
    const auto total = work.size();
    for (auto& unit : work) {
        ElasticPool::shared().post([group, unit = std::move(unit)] {
            try {
                unit();
            } catch (...) {
            }
            std::lock_guard lock(group->mutex);
            ++group->ended;
            group->finished.notify_all();
        });
    }
    std::unique_lock lock(group->mutex);
    group->finished.wait_for(lock, limit, [&] { return group->ended == total; });
    return group->ended;
}

}  // namespace quoravin::services::background
