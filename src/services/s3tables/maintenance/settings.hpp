// The rules the maintenance and replication settings share between their operations and the
// worker: the effective maintenance configuration with its defaults, the version token of a
// replication record, the destinations of a replication configuration and the replication a
// table follows. Plain functions over records, safe from any thread.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/s3tables/catalog.hpp"
#include "services/s3tables/requests.hpp"

namespace quoravin::services::s3tables {

enum class MaintenanceLevel { bucket, table };

// The stored maintenance map with every known type of `level` filled in: its status
// ("disabled" when none) and its settings merged over the defaults.
nlohmann::json maintenance_configuration(const std::map<std::string, nlohmann::json>& stored,
                                         MaintenanceLevel level);

// Throws conflict() unless the call's "versionToken" fits `current`: absent when there is no
// record, else a text equal to its version.
void check_replication_token(const std::optional<std::string>& current, const Given& token);

// The destination table bucket ARNs of a configuration, in order. Throws bad_request() unless
// "rules" is one rule whose "destinations" is a non-empty array of distinct non-empty
// "destinationTableBucketARN" texts.
std::vector<std::string> replication_targets(const nlohmann::json& configuration);

// The policy side of a replication decision on `resource` in `account`: `bucket` (the table
// bucket the resource names, or null) and `table` (its table of that ARN, or null) give their
// policies and tags. Throws "AccessDeniedException" "Table resource policy denies replication"
// (403) for an explicit deny, and the evaluator's errors.
void resource_policy_check(const std::string& account, std::string_view role,
                           std::string_view action, std::string_view resource,
                           const models::s3tables::TableBucket* bucket,
                           const models::s3tables::Table* table);

// The replication `table` of `bucket` follows: the bucket's (with the table's destination
// statuses while its copy has the same version) when it inherits, else its own or the
// bucket's. None for a replica.
std::optional<models::s3tables::Replication> effective_replication(
    const models::s3tables::TableBucket& bucket, const models::s3tables::Table& table);

}  // namespace quoravin::services::s3tables
