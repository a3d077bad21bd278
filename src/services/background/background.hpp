// Background: starts detached work for services (deliveries, pollers, long copies) and returns
// at once; nobody waits for, cancels or learns the outcome of submitted work. RuntimeBackground
// runs it on the elastic pool. Implementations are safe to share between threads.
#pragma once

#include <functional>
#include <memory>

namespace quoravin::services::background {

class ElasticPool;

using Work = std::function<void()>;

class Background {
public:
    virtual ~Background() = default;

    // Starts the work and returns at once. Work that throws is logged and ends alone.
    virtual void submit(Work work) = 0;

    // Like submit, and the work sees the caller's request context on its own thread, whatever
    // the runner itself would set.
    void submit_correlated(Work work);
};

// Runs each unit of work on the elastic pool with the caller's request context.
class RuntimeBackground final : public Background {
public:
    // Uses the process-wide pool.
    RuntimeBackground();
    // Uses the given pool, which must outlive this runner.
    explicit RuntimeBackground(ElasticPool& pool);

    void submit(Work work) override;

private:
    ElasticPool* pool_;
};

using BackgroundHandle = std::shared_ptr<Background>;

}  // namespace quoravin::services::background
