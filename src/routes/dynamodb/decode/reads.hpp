// Decoding of Query and Scan requests into the records the item engine takes, with AWS's
// wording and order of refusals: members, enumerations, bounds and the choice between the
// expression and legacy styles. What needs the table (key schema, index, Select against the
// projection, expression parsing) is left to the engine. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "models/dynamodb/conditions.hpp"
#include "models/dynamodb/reads.hpp"
#include "models/violations.hpp"
#include "routes/dynamodb/decode/input.hpp"

namespace quoravin::routes::dynamodb::decode::reads {

using models::dynamodb::conditions::ExpressionParameters;
using models::dynamodb::reads::Query;
using models::dynamodb::reads::ReadFilter;
using models::dynamodb::reads::ReadRequest;
using models::dynamodb::reads::Scan;

// Each throws the first refusal as an AwsError.
Query query(const DynamoInput& input);
Scan scan(const DynamoInput& input);

// The members Query and Scan share; `caller` holds violations the operation found already,
// listed after the shared ones.
ReadRequest read_request(const DynamoInput& input, const ExpressionParameters& parameters,
                         std::string_view filter_member, std::string_view filter_path,
                         const models::violations::Violations& caller);

// FilterExpression, or the legacy filter member with ConditionalOperator.
ReadFilter read_filter(const DynamoInput& input, std::string_view member, std::string_view path);

// Absent, the value saturated to 32 bits, or its violations of [minimum, maximum].
std::variant<std::optional<std::uint32_t>, models::violations::Violations> bounded(
    std::optional<std::int64_t> value, std::string_view path, std::int64_t minimum,
    std::int64_t maximum);

}  // namespace quoravin::routes::dynamodb::decode::reads
