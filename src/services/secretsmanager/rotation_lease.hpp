// RotationLease: the guard that lets one RotateSecret of a secret run at a time. The service
// object owns the table of running rotations and shares it with every lease; a lease holds its
// key in the table from `acquire` until it is destroyed, on every path. Safe from any thread;
// the table's mutex is a leaf, held only while the set is read or changed.
#pragma once

#include <memory>
#include <mutex>
#include <set>

#include "services/secretsmanager/secret.hpp"

namespace quoravin::services::secretsmanager {

// The keys of the secrets whose rotation is running.
class RotationTable {
  public:
    // Whether a rotation of the secret under `key` is running.
    bool holds(const Key& key) const;

  private:
    friend class RotationLease;
    mutable std::mutex mutex_;
    std::set<Key, KeyOrder> keys_;
};

class RotationLease {
  public:
    // Puts `key` in `table` and returns its lease. Throws "InvalidRequestException" "Rotation is
    // already running" (400) when the key is there already.
    static RotationLease acquire(std::shared_ptr<RotationTable> table, Key key);

    RotationLease(RotationLease&& other) noexcept = default;
    RotationLease& operator=(RotationLease&&) = delete;
    RotationLease(const RotationLease&) = delete;
    RotationLease& operator=(const RotationLease&) = delete;
    // Takes the key out of the table.
    ~RotationLease() noexcept;

  private:
    RotationLease(std::shared_ptr<RotationTable> table, Key key)
        : table_(std::move(table)), key_(std::move(key)) {}

    std::shared_ptr<RotationTable> table_;  // null once moved from
    Key key_;
};

}  // namespace quoravin::services::secretsmanager
