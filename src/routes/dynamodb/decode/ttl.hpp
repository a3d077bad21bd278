// Decoding of the TimeToLiveSpecification of UpdateTimeToLive. Stateless; safe from any thread.
#pragma once

#include "models/dynamodb/settings.hpp"
#include "routes/dynamodb/decode/input.hpp"

namespace quoravin::routes::dynamodb::decode::ttl {

using models::dynamodb::settings::TimeToLiveSpecification;

// Throws AwsError: a serialization error, or one ValidationException of the gathered violations.
TimeToLiveSpecification specification(const DynamoInput& input);

}  // namespace quoravin::routes::dynamodb::decode::ttl
