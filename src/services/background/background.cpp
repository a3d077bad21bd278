#include "services/background/background.hpp"

#include <utility>

#include "services/background/elastic_pool.hpp"
#include "services/observability/context.hpp"

namespace quoravin::services::background {

namespace observability = services::observability;

namespace {

// Wraps the work so that it runs inside a scope of the context taken now, on the caller's thread.
Work with_callers_context(Work work) {
    return [context = observability::context(), work = std::move(work)]() mutable {
        observability::ContextScope scope(std::move(context));
        work();
    };
}

}  // namespace

void Background::submit_correlated(Work work) {
    submit(with_callers_context(std::move(work)));
}

RuntimeBackground::RuntimeBackground() : pool_(&ElasticPool::shared()) {}

RuntimeBackground::RuntimeBackground(ElasticPool& pool) : pool_(&pool) {}

void RuntimeBackground::submit(Work work) {
    pool_->post(with_callers_context(std::move(work)));
}

}  // namespace quoravin::services::background
