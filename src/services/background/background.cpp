#include "services/background/background.hpp"

#include <optional>
#include <utility>

#include "services/background/elastic_pool.hpp"
#include "services/context/context.hpp"

namespace quoravin::services::background {

namespace observability = services::observability;
namespace slots = services::context;

using Observer = std::shared_ptr<const observability::Observability>;

namespace {

// Runs the work inside the request scopes, nested as a request nests them: the observer (when
// there is one) outermost, then the context, then the decision list (when there is one).
void run_within(const Observer& observer, slots::RequestContext context,
                std::shared_ptr<slots::DecisionList> decisions, Work& work) {
    std::optional<slots::ObserverScope> observe;
    if (observer) observe.emplace(observer);
    slots::ContextScope scope(std::move(context));
    std::optional<slots::DecisionScope> decide;
    if (decisions) decide.emplace(std::move(decisions));
    work();
}

}  // namespace

Work correlated(Work work) {
    // Taken now, on the caller's thread: the thread that runs the work has none of them.
    return [context = slots::context(), observer = slots::observer(),
            decisions = slots::decision_list(), work = std::move(work)]() mutable {
        run_within(observer, std::move(context), std::move(decisions), work);
    };
}

void Background::submit_correlated(Work work) { submit(correlated(std::move(work))); }

RuntimeBackground::RuntimeBackground() : pool_(&ElasticPool::shared()) {}

RuntimeBackground::RuntimeBackground(ElasticPool& pool) : pool_(&pool) {}

void RuntimeBackground::submit(Work work) {
    pool_->post([context = slots::context(), observer = slots::observer(),
                 work = std::move(work)]() mutable {
        run_within(observer, std::move(context), nullptr, work);
    });
}

ObservedBackground::ObservedBackground(std::weak_ptr<const observability::Observability> hub)
    : ObservedBackground(std::move(hub), ElasticPool::shared()) {}

ObservedBackground::ObservedBackground(std::weak_ptr<const observability::Observability> hub,
                                       ElasticPool& pool)
    : hub_(std::move(hub)), pool_(&pool) {}

void ObservedBackground::submit(Work work) {
    auto hub = hub_.lock();
    if (!hub) {
        pool_->post(std::move(work));
        return;
    }
    pool_->post(
        [hub = std::move(hub), context = slots::context(),
         work = std::move(work)]() mutable { run_within(hub, std::move(context), nullptr, work); });
}

}  // namespace quoravin::services::background
