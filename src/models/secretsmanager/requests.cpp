#include "models/secretsmanager/requests.hpp"

#include <nlohmann/json.hpp>

namespace quoravin::models::secretsmanager {

namespace {

using nlohmann::json;

// The object itself; anything else throws the reader's type error.
const json::object_t& members(const json& value) { return value.get_ref<const json::object_t&>(); }

// Absent and null: none; anything but a string throws.
std::optional<std::string> optional_text(const json::object_t& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || found->second.is_null()) return std::nullopt;
    return found->second.get<std::string>();
}

std::vector<std::string> texts(const json& value) {
    std::vector<std::string> out;
    for (const auto& element : value.get_ref<const json::array_t&>()) {
        out.push_back(element.get<std::string>());
    }
    return out;
}

const json& required(const json::object_t& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || found->second.is_null()) {
        // The reader's own error for a missing member, so that the decoder answers it.
        throw json::out_of_range::create(403, std::string("key '") + name + "' not found", nullptr);
    }
    return found->second;
}

}  // namespace

void from_json(const json& value, SecretWrite& write) {
    const auto& object = members(value);
    write.client_request_token = optional_text(object, "ClientRequestToken");
    write.secret_string = optional_text(object, "SecretString");
    write.secret_binary = optional_text(object, "SecretBinary");
    write.version_stages.reset();
    if (const auto found = object.find("VersionStages");
        found != object.end() && !found->second.is_null()) {
        write.version_stages = texts(found->second);
    }
}

void from_json(const json& value, CreateSecret& create) {
    const auto& object = members(value);
    create.name = required(object, "Name").get<std::string>();
    create.description = optional_text(object, "Description");
    create.tags.clear();
    if (const auto found = object.find("Tags"); found != object.end()) {
        for (const auto& element : found->second.get_ref<const json::array_t&>()) {
            const auto& tag = members(element);
            create.tags.push_back(
                {required(tag, "Key").get<std::string>(), required(tag, "Value").get<std::string>()});
        }
    }
    from_json(value, create.write);
}

void from_json(const json& value, SecretFilter& filter) {
    const auto& object = members(value);
    filter.key = required(object, "Key").get<std::string>();
    filter.values = texts(required(object, "Values"));
}

}  // namespace quoravin::models::secretsmanager
