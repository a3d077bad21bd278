/*
 * Turns the TimeToLiveSpecification of a request into a setting, gathering what is wrong with its
 * two members so that one refusal can name both.
 */
#include "routes/dynamodb/decode/ttl.hpp"

#include "routes/dynamodb/decode/members.hpp"

namespace quoravin::routes::dynamodb::decode::ttl {

TimeToLiveSetting setting(const DynamoInput& input) {
    auto object = input.structure("TimeToLiveSpecification", "TimeToLiveSpecification");
    if (!object)
        throw models::violations::error({models::violations::null("timeToLiveSpecification")});
    models::violations::Violations found;
    auto enabled = object->boolean("Enabled");
    if (!enabled) found.push_back(models::violations::null("timeToLiveSpecification.enabled"));
    auto name = members::gather(
        found, members::attribute_name(object->text("AttributeName"),
                                       "timeToLiveSpecification.attributeName"));
    // Has to stay ahead of the return: a missing Enabled leaves `enabled` empty, and dereferencing
    // it relies on this call having thrown.
    models::violations::reject(found);
    return {*enabled, std::move(name)};
}

}  // namespace quoravin::routes::dynamodb::decode::ttl
