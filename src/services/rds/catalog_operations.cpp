// The operations of Rds on its catalog: DB subnet groups, final snapshots and resource tags, each
// one call of the catalog's functions under the region's state lock.
#include <algorithm>
#include <utility>

#include "models/aws/arn.hpp"
#include "models/aws/tags.hpp"
#include "models/rds/arns.hpp"
#include "models/unicode_case.hpp"
#include "services/rds/catalog.hpp"
#include "services/rds/service.hpp"
#include "services/rds/validate.hpp"

namespace quoravin::services::rds::service {

using catalog::TagKind;

namespace {

// Keys compare exactly, so "K2" does not count as "k2". add_tags uses it to find the stored tags
// that a request leaves in place.
bool has_key(const std::vector<Tag>& tags, const std::string& key) {
    return std::any_of(tags.begin(), tags.end(), [&](const Tag& tag) { return tag.key == key; });
}

}  // namespace

// The name is lowered before validation, so a refusal quotes the lowered name and "Default" is
// caught as "default".
SubnetGroup Rds::create_subnet_group(const Region& region, NewSubnetGroup request) {
    request.name = models::lower_case(request.name);
    validate::subnet_group(request);
    SubnetGroup group;
    // The ARN is built from the name before the next line moves the name away.
    group.arn = models::rds::subnet_group_arn(region.name(), account_, request.name);
    group.name = std::move(request.name);
    group.description = std::move(request.description);
    group.subnet_ids = std::move(request.subnet_ids);
    group.tags = std::move(request.tags);
    return state_.with(region, [&](state::RegionState& state) {
        return catalog::register_group(state, std::move(group));
    });
}

// An instance filter goes through normalised, which also takes an instance ARN, while a snapshot
// filter is merely lowered. A filter left out stays empty and does not narrow the selection.
std::vector<DbSnapshot> Rds::snapshots(const Region& region, const SnapshotFilter& filter) const {
    std::optional<std::string> instance;
    if (filter.instance_identifier) instance = normalised(*filter.instance_identifier);
    std::optional<std::string> snapshot;
    if (filter.snapshot_identifier) snapshot = models::lower_case(*filter.snapshot_identifier);
    return state_.with(region, [&](state::RegionState& state) {
        return catalog::select_snapshots(state, snapshot, instance);
    });
}

DbSnapshot Rds::delete_snapshot(const Region& region, std::string_view identifier) {
    const auto key = models::lower_case(identifier);
    auto removed = state_.with(region, [&](state::RegionState& state) {
        const auto found = state.snapshots.find(key);
        if (found == state.snapshots.end()) throw catalog::snapshot_not_found(key);
        // Moved out before the erase, which destroys the map's record and invalidates the
        // iterator.
        auto snapshot = std::move(found->second);
        state.snapshots.erase(found);
        return snapshot;
    });
    // Reached once the record is gone and the state lock released; a missing snapshot has thrown
    // by then, so no job is queued for it. The job holds its own copies of the runtime and the
    // volume name because it can run after this call has returned.
    background_->submit_correlated(
        [runtime = runtime_, volume = removed.volume_name] { runtime.drop_volume(volume); });
    return removed;
}

TagTarget Rds::target(std::string_view account, const Region& region, std::string_view arn) {
    // The resource is "<kind>:<name>", the name without ":".
    const auto parsed = models::aws::Arn::parse(arn);
    // The id is what follows the first ":", so "db:orders:1" leaves "orders:1" and is refused for
    // its second colon, and a bare "db" has no id at all.
    const auto id = parsed ? parsed->resource_id(":") : std::nullopt;
    if (id && id->find(':') == std::string_view::npos &&
        parsed->partition == models::aws::installation_partition && parsed->service == "rds" &&
        parsed->region == region.name() && parsed->account == account) {
        // The kind is matched as written but the name is lowered: "db:Orders" names the instance
        // "orders", while "DB:orders" falls through to the error.
        const auto kind = parsed->resource_type(":");
        const auto name = models::lower_case(*id);
        if (kind == "db") return {TagKind::instance, name};
        if (kind == "subgrp") return {TagKind::subnet_group, name};
        if (kind == "snapshot") return {TagKind::snapshot, name};
    }
    throw AwsError("InvalidParameterValue", "Invalid resource name: " + std::string(arn), 400);
}

std::vector<Tag> Rds::tags(const Region& region, std::string_view arn) const {
    const auto named = target(account_, region, arn);
    // The lambda returns by value, so the list is copied while the lock is held and no reference
    // to the record leaves it.
    return state_.with(region,
                       [&](state::RegionState& state) { return catalog::tags_of(state, named); });
}

void Rds::add_tags(const Region& region, std::string_view arn, std::vector<Tag> tags) {
    const auto named = target(account_, region, arn);
    for (const auto& tag : tags) validate::tag(tag);
    state_.with(region, [&](state::RegionState& state) {
        auto& stored = catalog::tags_of(state, named);
        // Counts the list as it will be after the change: the new tags plus the stored ones whose
        // key is not sent again. With k1 and k2 stored, adding k1 gives 1 + 1 = 2. This must come
        // before the replacement, which moves both lists, and a refusal here leaves the stored
        // tags as they were.
        validate::tag_count(tags.size() + static_cast<std::size_t>(std::count_if(
                                              stored.begin(), stored.end(), [&](const Tag& old) {
                                                  return !has_key(tags, old.key);
                                              })));
        stored = models::aws::tags::replaced(std::move(stored), std::move(tags));
    });
}

void Rds::remove_tags(const Region& region, std::string_view arn,
                      const std::vector<std::string>& keys) {
    const auto named = target(account_, region, arn);
    state_.with(region, [&](state::RegionState& state) {
        auto& stored = catalog::tags_of(state, named);
        // Keys that the record does not have are ignored, and an empty key list changes nothing.
        stored = models::aws::tags::without(std::move(stored), keys);
    });
}

}  // namespace quoravin::services::rds::service
