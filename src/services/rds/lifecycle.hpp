// The lifecycle of RDS instances: stop, start, reboot, modify and delete. Each `Rds` method
// (defined with the functions here) decides under the state lock, moving the instance to a
// transitional status through a guarded transition, and then hands the container work to the
// runtime in the background; it returns the changed record without waiting for that work.
// The functions here run on one region's state while the state lock is held.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "models/error.hpp"
#include "models/rds/records.hpp"
#include "services/rds/state.hpp"

namespace quoravin::services::rds::lifecycle {

using models::rds::DbInstance;
using models::rds::DbSnapshot;
using models::rds::DbStatus;

// The guarded transition of a request: when the instance is in `required`, applies `change` to
// a copy, stores the copy and returns it. Otherwise "DBInstanceNotFound", or
// "InvalidDBInstanceState" "Instance {identifier} is not in {required} state; it is {current}.".
DbInstance shift(std::map<std::string, DbInstance>& instances, const std::string& identifier,
                 DbStatus required, const std::function<void(DbInstance&)>& change);
// Marks the instance "deleting" and stores its final snapshot, if any; returns the stored copy.
// Refuses a missing instance ("DBInstanceNotFound"), one already deleting
// ("InvalidDBInstanceState" "Instance {identifier} is already being deleted.") and a snapshot
// identifier the region holds ("DBSnapshotAlreadyExists"), changing nothing.
DbInstance retire(state::RegionState& region, const std::string& identifier,
                  std::optional<DbSnapshot> snapshot);

}  // namespace quoravin::services::rds::lifecycle
