// RdsState: the RDS records of the account, one RegionState per region, in memory only, held by
// the engine's region state (services/engine/region_state.hpp).
//
// RdsState is a handle: copies share the regions, the observer and the table of the ports the
// instances hold (port_holds.hpp; the service object and the container runtime hold copies of one
// store). Every read and change goes through `with`, which
// runs the edit in place under the region state's exclusive lock (no copy, no rollback: an edit
// checks everything that can fail before it changes anything), then, after that lock is released,
// announces each instance of the region whose status the edit changed as a "Database State
// Change" notice {"status": …}: first every new or changed ARN, then every removed one
// ("deleted"), each group in ARN order, one edit's notices at a time. Changes of anything but an
// instance's status announce nothing. Safe to use from many threads; edits never call the store
// and never wait.
//
// An edit that throws AwsError is an ordinary failure: what it changed stays, its notices are
// published, the error propagates. Any other exception poisons the store: every later edit
// fails "InternalFailure" (500) "rds state poisoned".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "models/rds/records.hpp"
#include "models/region.hpp"
#include "services/engine/edit_result.hpp"
#include "services/engine/region_state.hpp"
#include "services/rds/port_holds.hpp"

namespace quoravin::services::observability {
class Observability;
}

namespace quoravin::services::rds::state {

using models::rds::DbInstance;
using models::rds::DbSnapshot;
using models::rds::DbStatus;
using models::rds::SubnetGroup;
using models::region::Region;

// One region's records, each map ordered by its key (byte order).
struct RegionState {
    std::map<std::string, DbInstance> instances;       // identifier → instance
    std::map<std::string, DbSnapshot> snapshots;       // identifier → snapshot
    std::map<std::string, SubnetGroup> subnet_groups;  // name → group
};

// Where notices go: (region, resources (the one ARN), detail {"status": …}).
using NoticeSink =
    std::function<void(const Region&, std::vector<std::string>, const nlohmann::json&)>;

class RdsState {
  public:
    static constexpr const char* notice_source = "quoravin.rds";
    static constexpr const char* notice_detail_type = "Database State Change";

    RdsState();

    // Publishes every later edit's notices through the hub's `resource`; null stops them.
    void observe(std::shared_ptr<const observability::Observability> hub);
    // Publishes every later edit's notices to the sink; an empty sink stops them.
    void observe(NoticeSink sink);

    // Runs `edit` on the region's state (created empty when new, also by a read) under the
    // state lock, then publishes its notices. Returns what the edit returns (a value).
    template <class F>
    auto with(const Region& region, F&& edit) const -> std::invoke_result_t<F&, RegionState&> {
        return engine::edit_result<RegionState>(
            [&](const auto& each) { run(region, each); }, edit);
    }

    // The guarded transition of background work: when the region holds the instance and its
    // status is `expected`, applies `change` to a copy, stores the copy and returns it;
    // otherwise changes nothing and returns none.
    std::optional<DbInstance> advance(const Region& region, const std::string& identifier,
                                      DbStatus expected,
                                      const std::function<void(DbInstance&)>& change) const;
    // A copy of the instance (identifier in lower case), or none.
    std::optional<DbInstance> instance(const Region& region, const std::string& identifier) const;

    // The host ports the instances of every region hold; claimed and released inside edits.
    const PortHolds& ports() const;

    bool poisoned() const;

  private:
    // (instance ARN, its new status text, or "deleted").
    using Notice = std::pair<std::string, std::string>;
    using Regions = services::engine::RegionState<RegionState, Notice>;
    struct Shared;

    void run(const Region& region, const std::function<void(RegionState&)>& edit) const;

    std::shared_ptr<Shared> shared_;
};

}  // namespace quoravin::services::rds::state
