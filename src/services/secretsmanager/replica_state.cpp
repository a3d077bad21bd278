/*
 * Runs replica work through a stored commit function under one mutex; once close has cleared that
 * function, later calls return without effect.
 */
#include "services/secretsmanager/replica_state.hpp"

#include <spdlog/spdlog.h>

namespace quoravin::services::secretsmanager::replication {

void ReplicaState::job(const ReplicaWork& work) {
    std::lock_guard lock(mutex_);
    if (!commit_) return;
    try {
        commit_([&](Book::Change& change) { apply(change, work); });
    } catch (const AwsError& error) {
        // An AwsError ends here as a warning, whereas fail lets it reach its caller.
        spdlog::warn("Secret replication failed: {}", error.to_string());
    }
}

void ReplicaState::fail(const Upsert& upsert) {
    std::lock_guard lock(mutex_);
    if (!commit_) return;
    commit_([&](Book::Change& change) { replication::fail(change, upsert); });
}

void ReplicaState::close() {
    std::lock_guard lock(mutex_);
    commit_ = nullptr;
}

}  // namespace quoravin::services::secretsmanager::replication
