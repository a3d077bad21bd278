/*
 * Registers a secret's key in the shared set under the table's mutex and erases it when the lease
 * ends.
 */
#include "services/secretsmanager/rotation_lease.hpp"

#include "services/secretsmanager/errors.hpp"

namespace quoravin::services::secretsmanager {

bool RotationTable::holds(const Key& key) const {
    const std::lock_guard lock(mutex_);
    return keys_.contains(key);
}

RotationLease RotationLease::acquire(std::shared_ptr<RotationTable> table, Key key) {
    {
        const std::lock_guard lock(table->mutex_);
        // insert reports false for a key already there, so check and registration are one step.
        if (!table->keys_.insert(key).second) {
            throw errors::invalid_request("Rotation is already running");
        }
    }
    return RotationLease(std::move(table), std::move(key));
}

RotationLease::~RotationLease() noexcept {
    // A moved-from lease must not erase its successor's key.
    if (!table_) return;
    const std::lock_guard lock(table_->mutex_);
    table_->keys_.erase(key_);
}

}  // namespace quoravin::services::secretsmanager
