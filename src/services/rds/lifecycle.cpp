/*
 * Turns a request into up to two steps: a short change of the region's state, then a background
 * job that works on the container. shift and retire make the change on the state they are handed;
 * the Rds methods call them inside state_.with and submit the job only after it returns. A refusal
 * is thrown before that submit, so a refused request starts no job. The job gets its own copy of
 * the record as that change stored it, not the live record.
 */
#include "services/rds/lifecycle.hpp"

#include <utility>

#include "models/rds/arns.hpp"
#include "models/unicode_case.hpp"
#include "services/rds/service.hpp"
#include "services/rds/validate.hpp"

namespace quoravin::services::rds::lifecycle {

namespace {

AwsError invalid_state(const std::string& message) {
    return AwsError("InvalidDBInstanceState", message, 400);
}

}  // namespace

DbInstance shift(std::map<std::string, DbInstance>& instances, const std::string& identifier,
                 DbStatus required, const std::function<void(DbInstance&)>& change) {
    const auto found = instances.find(identifier);
    if (found == instances.end()) throw service::instance_not_found(identifier);
    if (found->second.status != required) {
        throw invalid_state("Instance " + identifier + " is not in " +
                            std::string(models::rds::status_text(required)) + " state; it is " +
                            std::string(models::rds::status_text(found->second.status)) + ".");
    }
    // The change sees only a copy, so one that throws leaves the stored record as it was.
    auto changed = found->second;
    change(changed);
    found->second = changed;
    return changed;
}

// The three checks come before the two writes, since nothing here would undo a stored snapshot if
// a later check refused.
DbInstance retire(state::RegionState& region, const std::string& identifier,
                  std::optional<DbSnapshot> snapshot) {
    const auto found = region.instances.find(identifier);
    if (found == region.instances.end()) throw service::instance_not_found(identifier);
    if (found->second.status == DbStatus::deleting) {
        throw invalid_state("Instance " + identifier + " is already being deleted.");
    }
    if (snapshot) {
        if (region.snapshots.count(snapshot->identifier) != 0) {
            throw AwsError("DBSnapshotAlreadyExists",
                           "Cannot create the snapshot because a snapshot with the identifier " +
                               snapshot->identifier + " already exists.",
                           400);
        }
        // Copied, not moved out, because the stored record must keep its identifier as well as the
        // map its key.
        auto key = snapshot->identifier;
        region.snapshots.emplace(std::move(key), std::move(*snapshot));
    }
    found->second.status = DbStatus::deleting;
    return found->second;
}

}  // namespace quoravin::services::rds::lifecycle

namespace quoravin::services::rds::service {

using lifecycle::shift;
using models::rds::DbStatus;

namespace {

// The change of an instance whose container goes down to come up again, in `status` meanwhile.
std::function<void(DbInstance&)> coming_up(DbStatus status) {
    return [status](DbInstance& instance) {
        instance.status = status;
        instance.container_up = false;
    };
}

}  // namespace

// The change leaves container_up alone; the flag reads false once the stop job has run.
DbInstance Rds::stop_instance(const Region& region, std::string_view identifier) {
    return shift_then(
        region, identifier, DbStatus::available,
        [](DbInstance& instance) { instance.status = DbStatus::stopping; },
        &runtime::DbRuntime::halt);
}

DbInstance Rds::start_instance(const Region& region, std::string_view identifier) {
    return shift_then(region, identifier, DbStatus::stopped, coming_up(DbStatus::starting),
                      &runtime::DbRuntime::resume);
}

DbInstance Rds::reboot_instance(const Region& region, std::string_view identifier) {
    return shift_then(region, identifier, DbStatus::available, coming_up(DbStatus::rebooting),
                      &runtime::DbRuntime::restart);
}

DbInstance Rds::shift_then(const Region& region, std::string_view identifier, DbStatus required,
                           const std::function<void(DbInstance&)>& change, RuntimeStep step) {
    // Letter case and the ARN form are removed first: an ARN ending in db:Orders finds the record
    // stored as orders.
    const auto key = normalised(identifier);
    auto stored = state_.with(region, [&](state::RegionState& state) {
        return shift(state.instances, key, required, change);
    });
    // The captures are copies, because the job may run after this call has returned. The lambda is
    // not mutable, so step has to name a const method.
    background_->submit_correlated(
        [runtime = runtime_, region, record = stored, step] { (runtime.*step)(region, record); });
    return stored;
}

DbInstance Rds::modify_instance(const Region& region, DbModification modification) {
    // The checks run in the order instance, password, storage, status: storage 19 with the
    // password "short" is refused for the password. This lookup also gives the engine, which the
    // storage check needs.
    const auto found = instance(region, modification.identifier);
    std::optional<std::string> password;
    if (modification.master_password) password = validate::password(modification.master_password);
    if (modification.allocated_storage) {
        validate::storage(found.engine, modification.allocated_storage);
    }
    auto stored = state_.with(region, [&](state::RegionState& state) {
        // Looks the instance up again, since it may have changed status or gone after the first
        // lookup.
        return shift(state.instances, found.identifier, DbStatus::available,
                     [&](DbInstance& instance) {
                         if (password) instance.status = DbStatus::resetting_master_credentials;
                         if (modification.instance_class) {
                             instance.instance_class = *modification.instance_class;
                         }
                         // An empty list counts as not asked, so this request cannot clear the
                         // groups.
                         if (!modification.vpc_security_group_ids.empty()) {
                             instance.vpc_security_group_ids = modification.vpc_security_group_ids;
                         }
                         if (modification.allocated_storage) {
                             instance.allocated_storage = *modification.allocated_storage;
                         }
                     });
    });
    // The stored record still holds the old password; the new one travels beside it to the job.
    if (password) {
        background_->submit_correlated(
            [runtime = runtime_, region, record = stored, password = std::move(*password)] {
                runtime.reset_password(region, record, password);
            });
    }
    return stored;
}

DbInstance Rds::delete_instance(const Region& region, std::string_view identifier,
                                std::optional<std::string> final_snapshot) {
    // Comes before the lookup, so a bad snapshot identifier is refused even when the instance is
    // missing too.
    if (final_snapshot) validate::identifier("FinalDBSnapshotIdentifier", *final_snapshot);
    const auto found = instance(region, identifier);
    std::optional<DbSnapshot> snapshot;
    if (final_snapshot) {
        DbSnapshot taken;
        // "Final-1" becomes "final-1", the key that retire looks for among the stored snapshots.
        taken.identifier = models::lower_case(*final_snapshot);
        taken.arn = models::rds::snapshot_arn(region.name(), account_, taken.identifier);
        taken.instance_identifier = found.identifier;
        taken.engine = found.engine;
        taken.engine_version = found.engine_version;
        taken.master_username = found.master_username;
        taken.allocated_storage = found.allocated_storage;
        // Taken from the engine: a mysql instance on port 15432 gives a snapshot with port 3306.
        taken.port = models::rds::default_port(found.engine);
        taken.volume_name = found.volume_name;
        taken.created = clock_->now();
        taken.instance_created = found.created;
        snapshot = std::move(taken);
    }
    // The snapshot names the instance's volume and copies no data, so with a snapshot the volume
    // has to outlive the instance.
    const bool keep_volume = snapshot.has_value();
    auto stored = state_.with(region, [&](state::RegionState& state) {
        return lifecycle::retire(state, found.identifier, std::move(snapshot));
    });
    background_->submit_correlated([runtime = runtime_, region, record = stored, keep_volume] {
        runtime.destroy(region, record, keep_volume);
    });
    return stored;
}

}  // namespace quoravin::services::rds::service
