/*
 * Decodes Secrets Manager request bodies into plain records by way of the shared member readers. A
 * create request reads its own members and then hands the same object to the secret-value reader,
 * as both sets lie at one level. A wrong shape throws midway, so a record whose decoding failed
 * may be partly filled.
 */
#include "models/secretsmanager/requests.hpp"

#include <nlohmann/json.hpp>

#include "models/aws/json_members.hpp"

namespace quoravin::models::secretsmanager {

namespace {

using nlohmann::json;
using models::aws::json_members::invalid_members;
// The members of an object (anything else is refused); a null member is absent
// (`record_object`) or refused (`strict_record`: "Tags").
using models::aws::json_members::record_object;
using models::aws::json_members::strict_record;

// The texts of a list; anything else is refused.
std::vector<std::string> texts(const json& list) {
    if (!list.is_array()) throw invalid_members();
    std::vector<std::string> out;
    for (const auto& element : list) {
        // One element of another type refuses the whole list: ["a", 1] throws instead of yielding
        // "a".
        if (!element.is_string()) throw invalid_members();
        out.push_back(element.get<std::string>());
    }
    return out;
}

}  // namespace

std::vector<tag::Tag> tag_list(const json& value) {
    if (!value.is_array()) throw invalid_members();
    std::vector<tag::Tag> out;
    for (const auto& element : value) {
        const auto tag = record_object(element);
        auto key = tag.required_text("Key");
        out.push_back({std::move(key), tag.required_text("Value")});
    }
    return out;
}

void from_json(const json& value, SecretWrite& write) {
    const auto object = record_object(value);
    write.client_request_token = object.text("ClientRequestToken");
    write.secret_string = object.text("SecretString");
    write.secret_binary = object.text("SecretBinary");
    // Clears what a reused record held. An empty array then gives a present but empty list,
    // distinct from none.
    write.version_stages.reset();
    if (const auto* stages = object.find("VersionStages")) write.version_stages = texts(*stages);
}

void from_json(const json& value, CreateSecret& create) {
    const auto object = record_object(value);
    create.name = object.required_text("Name");
    create.description = object.text("Description");
    create.tags.clear();
    // `object` would take a null "Tags" for an absent one and create the secret untagged, hence
    // the strict reader here.
    if (const auto* tags = strict_record(value).find("Tags")) create.tags = tag_list(*tags);
    from_json(value, create.write);
}

void from_json(const json& value, SecretFilter& filter) {
    const auto object = record_object(value);
    filter.key = object.required_text("Key");
    const auto* values = object.find("Values");
    // An absent and a null "Values" both end here, while an empty array passes and gives no
    // values.
    if (values == nullptr) throw invalid_members();
    filter.values = texts(*values);
}

}  // namespace quoravin::models::secretsmanager
