// The readers of RDS request parameters: each fills one request record with every field as the
// wire sent it (no trimming, no case change, no validation: the service decides), refusing only
// what cannot be read: a required parameter that is absent, an integer or a boolean that breaks
// its form, a filter it does not know. Pure functions of the parameter list; safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/query.hpp"
#include "models/rds/requests.hpp"
#include "models/tag.hpp"

namespace quoravin::routes::rds::decode {

using models::query::QueryParams;

// CreateDBInstance. Throws "MissingParameter" (DBInstanceIdentifier, then Engine) and
// "InvalidParameterValue" for a Port or an AllocatedStorage that is no signed 64-bit decimal.
models::rds::NewDbInstance new_instance(const QueryParams& params);

// ModifyDBInstance. Throws as new_instance for DBInstanceIdentifier and AllocatedStorage.
models::rds::DbModification modification(const QueryParams& params);

// CreateDBSubnetGroup. Throws "MissingParameter" (DBSubnetGroupName, then
// DBSubnetGroupDescription).
models::rds::NewSubnetGroup subnet_group(const QueryParams& params);

// The final snapshot of DeleteDBInstance: FinalDBSnapshotIdentifier as sent, or none when
// SkipFinalSnapshot is "true". Throws "InvalidParameterValue" for a SkipFinalSnapshot other than
// "true" or "false", and "InvalidParameterCombination" when both or neither are given.
std::optional<std::string> final_snapshot(const QueryParams& params);

// DescribeDBInstances: the first DBInstanceIdentifier and the values of the "db-instance-id"
// and "engine" filters. Throws "InvalidParameterValue" for Filters naming the first filter, in
// index order, with any other name (or none).
models::rds::DbFilter instance_filter(const QueryParams& params);

// DescribeDBSnapshots.
models::rds::SnapshotFilter snapshot_filter(const QueryParams& params);

// The Tags.Tag.N groups, then the Tags.N groups (each N also written member.N), in ascending N;
// a group without Key is dropped, a missing Value is empty. Neither checked nor merged.
std::vector<models::tag::Tag> tags(const QueryParams& params);

// The list under `name`.`member` (N or member.N), then the one under `name` itself.
std::vector<std::string> named_list(const QueryParams& params, std::string_view name,
                                    std::string_view member);

}  // namespace quoravin::routes::rds::decode
