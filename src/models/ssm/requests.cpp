#include "models/ssm/requests.hpp"

#include <nlohmann/json.hpp>

#include "models/aws/json_members.hpp"

namespace quoravin::models::ssm {

namespace {

using nlohmann::json;
using models::aws::json_members::invalid_members;
using models::aws::json_members::Members;

// A null member is absent (`members`) or refused (`strict`: lists, flags and "Tags").
Members members(const json& value) { return {value, aws::json_members::records}; }
Members strict(const json& value) { return {value, aws::json_members::strict_records}; }

const json& object_of(const json& value) {
    if (!value.is_object()) throw invalid_members();
    return value;
}

}  // namespace

void from_json(const json& value, PutParameter& request) {
    const auto object = members(object_of(value));
    request.name = object.required_text("Name");
    request.value = object.required_text("Value");
    request.type = object.text("Type");
    request.overwrite = strict(value).boolean("Overwrite").value_or(false);
    request.description = object.text("Description");
    request.allowed_pattern = object.text("AllowedPattern");
    request.tier = object.text("Tier");
    request.data_type = object.text("DataType");
    request.key_id = object.text("KeyId");
    request.policies = object.text("Policies");
    const auto* tags = strict(value).list("Tags");
    request.tags =
        tags == nullptr ? std::vector<tag::Tag>{} : aws::json_members::record_tags(*tags);
}

void from_json(const json& value, ParameterFilter& filter) {
    const auto object = members(object_of(value));
    filter.key = object.required_text("Key");
    filter.option = object.text("Option");
    filter.values = strict(value).strings("Values");
}

void from_json(const json& value, TagList& list) {
    list.tags = aws::json_members::record_tags(value);
}

}  // namespace quoravin::models::ssm
