// The rules that make a restored table's description from its source's: billing and capacity
// overrides, which secondary indexes are carried over or overridden, and the attribute
// definitions they still use. Pure functions; safe from any thread. Every refusal is the first
// failing rule's AwsError ("ValidationException"), thrown before anything is created.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/dynamodb/backup.hpp"
#include "models/dynamodb/table.hpp"
#include "services/dynamodb/table_rules/index_rules.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::restore_rules {

using index_rules::IndexSpec;
using models::dynamodb::backup::RestoreSummary;

// A source index carried over: its name, kind, keys and projection, the throughput given, and
// its own on-demand limits only for a global index given no throughput.
IndexSpec spec_of(const IndexDescription& index, const std::optional<Throughput>& throughput);
// The override when a source index has its name, kind, keys and projection (throughput is not
// compared), else "The index … provided in the override does not match …".
IndexSpec matching(const std::vector<IndexDescription>& source, IndexSpec override_spec);
// The hash and range names of the table's key schema and of every kept index, in that order.
std::vector<models::dynamodb::AttributeName> used_definitions(const KeySchema& key_schema,
                                                              const std::vector<IndexSpec>& kept);

// What the caller settles before the rules: the new table's identity and encryption.
struct Identity {
    models::dynamodb::TableName name;
    std::string arn;
    std::string id;
    models::region::Region region;
    Instant created{};
    std::optional<std::string> kms_key_arn;
};

// The CREATING description of a table restored from `source` with `overrides`: billing,
// capacity, on-demand limits, indexes and definitions by the rules above; no stream, no tags, no
// replicas, item count and size 0.
TableDescription restored(const TableDescription& source, const RestoreOverrides& overrides,
                          const Identity& identity, RestoreSummary summary);

}  // namespace quoravin::services::dynamodb::restore_rules
