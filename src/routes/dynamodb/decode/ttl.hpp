// Decoding of the TimeToLiveSetting of UpdateTimeToLive. Stateless; safe from any thread.
#pragma once

#include "models/dynamodb/settings.hpp"
#include "routes/dynamodb/decode/input.hpp"

namespace quoravin::routes::dynamodb::decode::ttl {

using models::dynamodb::settings::TimeToLiveSetting;

// Throws AwsError: a serialization error, or one ValidationException of the gathered violations.
TimeToLiveSetting setting(const DynamoInput& input);

}  // namespace quoravin::routes::dynamodb::decode::ttl
