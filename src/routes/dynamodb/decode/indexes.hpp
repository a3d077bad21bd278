// Decoding of the secondary index members of DynamoDB requests: the index lists of CreateTable
// (and of restores) and GlobalSecondaryIndexUpdates of UpdateTable. Shapes and member rules only;
// whether the indexes fit the table is the service's business. Failures are thrown as AwsError;
// violations come back for the caller to report. Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/dynamodb/index.hpp"
#include "routes/dynamodb/decode/input.hpp"
#include "routes/dynamodb/decode/members.hpp"

namespace quoravin::routes::dynamodb::decode::indexes {

using members::Checked;
using models::dynamodb::index::IndexUpdate;
using models::dynamodb::index::NewIndex;

// One index list member: its JSON name, the element type its type errors name, the path name
// of its violations, and whether its indexes are global.
struct IndexList {
    std::string_view member;
    std::string_view element_type;
    std::string_view path;
    bool global;
};
inline constexpr IndexList global_indexes{"GlobalSecondaryIndexes", "GlobalSecondaryIndex",
                                          "globalSecondaryIndexes", true};
inline constexpr IndexList local_indexes{"LocalSecondaryIndexes", "LocalSecondaryIndex",
                                         "localSecondaryIndexes", false};
inline constexpr IndexList global_override{"GlobalSecondaryIndexOverride", "GlobalSecondaryIndex",
                                           "globalSecondaryIndexOverride", true};
inline constexpr IndexList local_override{"LocalSecondaryIndexOverride", "LocalSecondaryIndex",
                                          "localSecondaryIndexOverride", false};

// Nothing for a missing member; the indexes in request order otherwise.
Checked<std::optional<std::vector<NewIndex>>> indexes(const DynamoInput& input,
                                                      const IndexList& list);
// An empty list for a missing member.
Checked<std::vector<IndexUpdate>> index_updates(const DynamoInput& input);
Checked<NewIndex> new_index(const DynamoInput& element, std::string_view prefix, bool global);
Checked<IndexUpdate> index_update(const DynamoInput& element, std::string_view prefix);
Checked<IndexUpdate> throughput_update(const DynamoInput& action, std::string_view path);
// The pattern, then the length 3 to 255; a missing name is the null violation.
Checked<std::string> index_name(const std::optional<std::string>& name, std::string_view path);

}  // namespace quoravin::routes::dynamodb::decode::indexes
