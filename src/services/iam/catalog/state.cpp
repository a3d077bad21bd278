#include "services/iam/catalog/state.hpp"

namespace quoravin::services::iam::catalog {

namespace {

using models::iam::UnreadableRecord;
using nlohmann::json;

template <class T>
json section_json(const Section<T>& section) {
    json out = json::object();
    for (const auto& [key, value] : section) out[key] = json(*value);
    return out;
}

template <class T, class Read>
Section<T> read_section(const json& state, const char* name, Read read) {
    Section<T> section;
    const auto found = state.find(name);
    if (found == state.end()) return section;
    if (!found->is_object())
        throw UnreadableRecord(std::string("section is not an object: ") + name);
    for (const auto& [key, value] : found->items()) section.put(key, read(value));
    return section;
}

json as_is(const json& value) { return value; }

}  // namespace

bool IamState::operator==(const IamState& other) const {
    return roles == other.roles && policies == other.policies && users == other.users &&
           groups == other.groups && credentials == other.credentials &&
           sessions == other.sessions && instance_profiles == other.instance_profiles &&
           providers == other.providers && account_settings == other.account_settings &&
           role_metadata == other.role_metadata && policy_metadata == other.policy_metadata;
}

json to_json_value(const IamState& state) {
    return json{{"roles", section_json(state.roles)},
                {"policies", section_json(state.policies)},
                {"users", section_json(state.users)},
                {"groups", section_json(state.groups)},
                {"credentials", section_json(state.credentials)},
                {"sessions", section_json(state.sessions)},
                {"instance_profiles", section_json(state.instance_profiles)},
                {"providers", section_json(state.providers)},
                {"account_settings", section_json(state.account_settings)},
                {"role_metadata", section_json(state.role_metadata)},
                {"policy_metadata", section_json(state.policy_metadata)}};
}

IamState state_from_json(const json& value) {
    if (!value.is_object()) throw UnreadableRecord("state is not an object");
    IamState state;
    state.roles = read_section<models::iam::Role>(value, "roles", models::iam::role_from_json);
    state.policies = read_section<models::iam::ManagedPolicy>(
        value, "policies", models::iam::managed_policy_from_json);
    state.users = read_section<json>(value, "users", as_is);
    state.groups = read_section<json>(value, "groups", as_is);
    state.credentials = read_section<json>(value, "credentials", as_is);
    state.sessions = read_section<models::iam::SessionEntry>(
        value, "sessions", [](const json& entry) { return models::iam::SessionEntry(entry); });
    state.instance_profiles = read_section<json>(value, "instance_profiles", as_is);
    state.providers = read_section<json>(value, "providers", as_is);
    state.account_settings = read_section<json>(value, "account_settings", as_is);
    state.role_metadata = read_section<json>(value, "role_metadata", as_is);
    state.policy_metadata = read_section<json>(value, "policy_metadata", as_is);
    return state;
}

}  // namespace quoravin::services::iam::catalog
