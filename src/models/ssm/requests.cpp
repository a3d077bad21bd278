#include "models/ssm/requests.hpp"

#include <nlohmann/json.hpp>

namespace quoravin::models::ssm {

namespace {

using nlohmann::json;

const json& object_of(const json& value) {
    if (!value.is_object()) {
        throw json::type_error::create(302, "the request record must be an object", &value);
    }
    return value;
}

// Absent and null are none; another type than a text throws.
std::optional<std::string> optional_text(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return found->get<std::string>();
}

// Absent is empty; null, another type than a list or a non-text element throws.
std::vector<std::string> texts(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) return {};
    return found->get<std::vector<std::string>>();
}

std::vector<tag::Tag> tags_of(const json& list) {
    if (!list.is_array()) throw json::type_error::create(302, "tags must be a list", &list);
    std::vector<tag::Tag> out;
    out.reserve(list.size());
    for (const auto& element : list) {
        const auto& entry = object_of(element);
        out.push_back({entry.at("Key").get<std::string>(),
                       optional_text(entry, "Value").value_or(std::string())});
    }
    return out;
}

}  // namespace

void from_json(const json& value, PutParameter& request) {
    const auto& object = object_of(value);
    request.name = object.at("Name").get<std::string>();
    request.value = object.at("Value").get<std::string>();
    request.type = optional_text(object, "Type");
    const auto overwrite = object.find("Overwrite");
    request.overwrite = overwrite != object.end() && overwrite->get<bool>();
    request.description = optional_text(object, "Description");
    request.allowed_pattern = optional_text(object, "AllowedPattern");
    request.tier = optional_text(object, "Tier");
    request.data_type = optional_text(object, "DataType");
    request.key_id = optional_text(object, "KeyId");
    request.policies = optional_text(object, "Policies");
    const auto tags = object.find("Tags");
    request.tags = tags == object.end() ? std::vector<tag::Tag>{} : tags_of(*tags);
}

void from_json(const json& value, ParameterFilter& filter) {
    const auto& object = object_of(value);
    filter.key = object.at("Key").get<std::string>();
    filter.option = optional_text(object, "Option");
    filter.values = texts(object, "Values");
}

void from_json(const json& value, TagList& list) { list.tags = tags_of(value); }

}  // namespace quoravin::models::ssm
