// Decoding of the members that the two request styles share or that choose between them:
// substitution maps, the guard of a write, the update of UpdateItem, the projection of a read,
// ConditionalOperator and ReturnValuesOnConditionCheckFailure. Expression texts stay text;
// parsing them is the item engine's work. Every refusal is thrown as an AwsError. Stateless;
// safe from any thread.
#pragma once

#include <optional>
#include <vector>

#include "models/dynamodb/conditions.hpp"
#include "models/violations.hpp"
#include "routes/dynamodb/decode/input.hpp"

namespace quoravin::routes::dynamodb::decode::expressions {

using models::dynamodb::conditions::ConditionalOperator;
using models::dynamodb::conditions::ExpressionAttributes;
using models::dynamodb::conditions::ExpressionParameters;
using models::dynamodb::conditions::ItemUpdate;
using models::dynamodb::conditions::ReadProjection;
using models::dynamodb::conditions::WriteGuard;
using models::dynamodb::names::AttributeName;

// Refuses a request mixing the styles of `parameters`, then decodes and checks
// ExpressionAttributeNames and (when the operation has it) ExpressionAttributeValues.
ExpressionAttributes substitutions(const DynamoInput& input, const ExpressionParameters& parameters);

// ConditionExpression, or Expected with ConditionalOperator, with the substitutions;
// `return_old` is stored unchanged.
WriteGuard write_guard(const DynamoInput& input, const ExpressionParameters& parameters,
                       bool return_old);

// UpdateExpression or AttributeUpdates.
ItemUpdate item_update(const DynamoInput& input);

// ProjectionExpression, or the AttributesToGet list the caller decoded and validated.
ReadProjection read_projection(const DynamoInput& input,
                               std::optional<std::vector<AttributeName>> attributes_to_get);

// AND when absent; a word other than "AND" or "OR" is one counted validation error.
ConditionalOperator conditional_operator(const DynamoInput& input);

// ReturnValuesOnConditionCheckFailure: whether ALL_OLD was asked for, and the violation of an
// unknown word (none or one) for the caller to report with its others.
struct OnFailure {
    bool return_old = false;
    models::violations::Violations violations;
};
OnFailure on_failure(const DynamoInput& input);

}  // namespace quoravin::routes::dynamodb::decode::expressions
