/*
 * Fills request records from parsed JSON through from_json overloads, which nlohmann finds by
 * argument type. Readers that need both treatments of null take two views of the same value, and
 * the view chosen for a member decides its rule.
 */
#include "models/ssm/requests.hpp"

#include <nlohmann/json.hpp>

#include "models/aws/json_members.hpp"

namespace quoravin::models::ssm {

namespace {

using nlohmann::json;
// A null member is absent (`record_object`) or refused (`strict_record`: lists, flags and
// "Tags").
using models::aws::json_members::record_object;
using models::aws::json_members::strict_record;

}  // namespace

void from_json(const json& value, PutParameter& request) {
    const auto object = record_object(value);
    request.name = object.required_text("Name");
    request.value = object.required_text("Value");
    request.type = object.text("Type");
    // The default covers only an absent member; null is refused by the strict view before value_or
    // applies.
    request.overwrite = strict_record(value).boolean("Overwrite").value_or(false);
    request.description = object.text("Description");
    request.allowed_pattern = object.text("AllowedPattern");
    request.tier = object.text("Tier");
    request.data_type = object.text("DataType");
    request.key_id = object.text("KeyId");
    request.policies = object.text("Policies");
    const auto* tags = strict_record(value).list("Tags");
    request.tags =
        tags == nullptr ? std::vector<tag::Tag>{} : aws::json_members::record_tags(*tags);
}

void from_json(const json& value, ParameterFilter& filter) {
    const auto object = record_object(value);
    filter.key = object.required_text("Key");
    // An absent option stays none instead of becoming "Equals", so code applying the filter must
    // supply that default.
    filter.option = object.text("Option");
    filter.values = strict_record(value).strings("Values");
}

void from_json(const json& value, TagList& list) {
    // Uses the same tag reader as PutParameter, which keeps the two in step.
    list.tags = aws::json_members::record_tags(value);
}

}  // namespace quoravin::models::ssm
