// Background: starts detached work for services (deliveries, pollers, long copies) and returns
// at once; nobody waits for, cancels or learns the outcome of submitted work. RuntimeBackground
// runs it on the elastic pool with the caller's request values; ObservedBackground ties it to
// the observability hub instead. Implementations are safe to share between threads.
#pragma once

#include <functional>
#include <memory>

namespace quoravin::services::observability {
class Observability;
}

namespace quoravin::services::background {

class ElasticPool;

using Work = std::function<void()>;

// The work wrapped to run, on whichever thread, with the caller's request values as
// `submit_correlated` carries them (taken now, on the calling thread).
Work correlated(Work work);

class Background {
  public:
    virtual ~Background() = default;

    // Starts the work and returns at once. Work that throws is logged and ends alone.
    virtual void submit(Work work) = 0;

    // Like submit, and the work runs with the caller's request values on its own thread: its
    // context, its observer (when it has one, whatever the runner itself would set) and its
    // decision list, so that work started by a request stays attributed to it.
    void submit_correlated(Work work);
};

// Runs each unit of work on the elastic pool with the caller's context and observer.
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

// Runs each unit of work on the elastic pool with the hub as its observer and the caller's
// context. Holds the hub weakly: once the hub is gone, work still runs, with no request values
// at all.
class ObservedBackground final : public Background {
  public:
    explicit ObservedBackground(std::weak_ptr<const observability::Observability> hub);
    // Uses the given pool, which must outlive this runner.
    ObservedBackground(std::weak_ptr<const observability::Observability> hub, ElasticPool& pool);

    void submit(Work work) override;

  private:
    std::weak_ptr<const observability::Observability> hub_;
    ElasticPool* pool_;
};

using BackgroundHandle = std::shared_ptr<Background>;

}  // namespace quoravin::services::background
