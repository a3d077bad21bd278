// Decoding of the legacy structured request members (KeyConditions, QueryFilter, ScanFilter,
// AttributeUpdates, Expected) into their records. Only shapes and enumerations are checked here;
// which combinations mean something is decided when the records are translated. Every error is
// thrown as an AwsError; a validation error here always holds exactly one violation. Stateless;
// safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/dynamodb/conditions.hpp"
#include "routes/dynamodb/decode/input.hpp"

namespace quoravin::routes::dynamodb::decode::legacy {

using models::dynamodb::conditions::AttributeUpdate;
using models::dynamodb::conditions::ExpectedAttribute;
using models::dynamodb::conditions::LegacyCondition;

// `member` is "KeyConditions", "QueryFilter" or "ScanFilter"; `label` its violation path form
// ("keyConditions", ...). Nothing for a missing or null member; entries in ascending names.
std::optional<std::vector<LegacyCondition>> conditions(const DynamoInput& input,
                                                       std::string_view member,
                                                       std::string_view label);
LegacyCondition condition(const std::string& name, const DynamoInput& entry,
                          std::string_view label);

std::optional<std::vector<AttributeUpdate>> attribute_updates(const DynamoInput& input);
AttributeUpdate attribute_update(const std::string& name, const DynamoInput& entry);

std::optional<std::vector<ExpectedAttribute>> expected(const DynamoInput& input);
ExpectedAttribute expected_attribute(const std::string& name, const DynamoInput& entry);

}  // namespace quoravin::routes::dynamodb::decode::legacy
