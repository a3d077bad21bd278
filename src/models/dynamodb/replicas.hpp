// What a table shows of its global table, and the decoded ReplicaUpdates of UpdateTable. Plain
// values; safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "models/dynamodb/enumerations.hpp"
#include "models/region.hpp"

namespace quoravin::models::dynamodb::replicas {

// One member of a global table.
struct ReplicaDescription {
    std::optional<std::uint64_t> provisioned_read_override;
    std::optional<std::int64_t> on_demand_read_override;
    std::optional<std::string> kms_key;
    std::optional<table::TableClass> table_class_override;
    Region region;
    table::TableStatus status = table::TableStatus::CREATING;
    // Set while writes replicated to the member wait for a retry: the member is not in sync.
    std::optional<std::string> status_description;
    bool operator==(const ReplicaDescription&) const = default;
};

// The other members of the group, its version and its consistency.
struct GlobalTableView {
    std::vector<ReplicaDescription> replicas;
    // Set for version "2019.11.21", clear for "2017.11.29".
    bool version_2019 = false;
    std::optional<MultiRegionConsistency> consistency;
    bool operator==(const GlobalTableView&) const = default;
};

// The settings of a Create or Update replica action.
struct ReplicaMember {
    std::string region;
    std::optional<std::int64_t> provisioned_read_override;
    std::optional<std::int64_t> on_demand_read_override;
    std::optional<std::string> kms_key;
    std::optional<table::TableClass> table_class_override;
    bool operator==(const ReplicaMember&) const = default;
};
struct CreateReplica {
    ReplicaMember member;
    bool operator==(const CreateReplica&) const = default;
};
struct UpdateReplica {
    ReplicaMember member;
    bool operator==(const UpdateReplica&) const = default;
};
struct DeleteReplica {
    std::string region;
    bool operator==(const DeleteReplica&) const = default;
};
using ReplicaAction = std::variant<CreateReplica, UpdateReplica, DeleteReplica>;

}  // namespace quoravin::models::dynamodb::replicas
