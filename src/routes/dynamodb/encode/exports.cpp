#include "routes/dynamodb/encode/exports.hpp"

namespace quoravin::routes::dynamodb::encode::exports {

nlohmann::json definition(const models::dynamodb::key::AttributeDefinition& definition) {
    nlohmann::json out = nlohmann::json::object();
    out["AttributeName"] = definition.name;
    out["AttributeType"] = models::dynamodb::key::name(definition.type);
    return out;
}

}  // namespace quoravin::routes::dynamodb::encode::exports
