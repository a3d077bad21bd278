// The rules the maintenance and replication settings share between their operations and the
// worker: the effective maintenance configuration with its defaults, the checks of a maintenance
// setting and of a replication configuration (the role authorizer, the resource policies), the
// version token of a replication record and the destinations of a replication configuration.
// Functions of their arguments, safe from any thread.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/s3tables/catalog.hpp"
#include "services/s3tables/forward.hpp"
#include "services/s3tables/requests.hpp"

namespace quoravin::services::s3tables {

enum class MaintenanceLevel { bucket, table };

// The stored maintenance map with every known type of `level` filled in: its status
// ("disabled" when none) and its settings merged over the defaults.
nlohmann::json maintenance_configuration(const std::map<std::string, nlohmann::json>& stored,
                                         MaintenanceLevel level);

// Throws 400 for a type other than "icebergCompaction" and "icebergSnapshotManagement", a
// status other than "enabled" and "disabled" and an enabled snapshot setting of 0; 501 for
// enabled compaction.
void validate_maintenance(const std::string& type, const nlohmann::json& value);
// Whether the replication `configuration` of `source` (the bucket `source_bucket` itself or one
// of its tables) may be stored in `catalog` of `store`: the role authorizer (501 without one),
// the role, the policies and the role's permissions on the source and on every destination,
// which must be another bucket of the catalog (400, 404, 403).
void validate_replication(const TableStore& store, const models::s3tables::TableCatalog& catalog,
                          const std::string& source_bucket, const std::string& source,
                          const nlohmann::json& configuration);
// Throws "AccessDeniedException" "Table resource policy denies replication" (403) when a bucket
// or table policy of `catalog` explicitly denies `role` the `action` on `resource` in
// `account`, and the evaluator's errors.
void replication_resource_check(const std::string& account,
                                const models::s3tables::TableCatalog& catalog,
                                std::string_view role, std::string_view action,
                                std::string_view resource);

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

}  // namespace quoravin::services::s3tables
