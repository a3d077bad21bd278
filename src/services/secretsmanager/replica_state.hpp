// ReplicaState: what a replica job reaches its secret catalog through, so that work the region
// link holds can run after the request that made it, and does nothing once the service is gone.
// Made and closed by one SecretsManager; shared with the jobs the link keeps; thread-safe.
#pragma once

#include <functional>
#include <mutex>

#include "services/secretsmanager/book.hpp"
#include "services/secretsmanager/replication.hpp"

namespace quoravin::services::secretsmanager::replication {

class ReplicaState {
  public:
    // `commit` runs its body as one durable change of the catalog (throws its AwsError).
    using Body = std::function<void(Book::Change&)>;
    explicit ReplicaState(std::function<void(const Body&)> commit) : commit_(std::move(commit)) {}

    // The job of one work item: its checked effect as one change; a failure is logged as
    // "Secret replication failed" and the effect is lost.
    void job(const ReplicaWork& work);
    // The replica of a dropped copy marked Failed; throws the commit's AwsError.
    void fail(const Upsert& upsert);
    // After this, jobs do nothing; waits for a job under way.
    void close();

  private:
    std::mutex mutex_;
    std::function<void(const Body&)> commit_;
};

}  // namespace quoravin::services::secretsmanager::replication
