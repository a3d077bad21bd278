// The attribute definition objects of table, export and import replies. Stateless; safe from
// any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "models/dynamodb/key.hpp"

namespace quoravin::routes::dynamodb::encode::exports {

// {"AttributeName": name, "AttributeType": "S", "N" or "B"}.
nlohmann::json definition(const models::dynamodb::key::AttributeDefinition& definition);

}  // namespace quoravin::routes::dynamodb::encode::exports
