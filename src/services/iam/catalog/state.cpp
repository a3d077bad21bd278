#include "services/iam/catalog/state.hpp"

namespace quoravin::services::iam::catalog {

namespace {

using models::iam::UnreadableRecord;
using nlohmann::json;

template <class S>
json section_json(const S& section) {
    json out = json::object();
    for (const auto& [key, value] : section) out[key] = json(*value);
    return out;
}

template <class S>
S read_section(const json& value, const char* name) {
    S section;
    if (!value.is_object())
        throw UnreadableRecord(std::string("section is not an object: ") + name);
    for (const auto& [key, entry] : value.items()) {
        section.put(key, entry_from_json<typename S::Entry>(entry));
    }
    return section;
}

}  // namespace

bool IamState::operator==(const IamState& other) const {
    return roles == other.roles && policies == other.policies && users == other.users &&
           groups == other.groups && credentials == other.credentials &&
           sessions == other.sessions && instance_profiles == other.instance_profiles &&
           providers == other.providers && account_settings == other.account_settings &&
           role_metadata == other.role_metadata && policy_metadata == other.policy_metadata;
}

template <>
models::iam::Role entry_from_json(const json& value) {
    return models::iam::role_from_json(value);
}

template <>
models::iam::ManagedPolicy entry_from_json(const json& value) {
    return models::iam::managed_policy_from_json(value);
}

template <>
json entry_from_json(const json& value) {
    return value;
}

template <>
models::iam::SessionEntry entry_from_json(const json& value) {
    return models::iam::SessionEntry(value);
}

template <>
models::iam::User entry_from_json(const json& value) {
    return models::iam::user_from_json(value);
}

template <>
models::iam::Group entry_from_json(const json& value) {
    return models::iam::group_from_json(value);
}

template <>
models::iam::Credential entry_from_json(const json& value) {
    return models::iam::credential_from_json(value);
}

json to_json_value(const IamState& state) {
    json out = json::object();
    visit_sections(
        state, [&](const char* name, const auto& section) { out[name] = section_json(section); });
    return out;
}

IamState state_from_json(const json& value) {
    if (!value.is_object()) throw UnreadableRecord("state is not an object");
    IamState state;
    visit_sections(state, [&](const char* name, auto& section) {
        using Kind = std::decay_t<decltype(section)>;
        const auto found = value.find(name);
        if (found != value.end()) section = read_section<Kind>(*found, name);
    });
    return state;
}

}  // namespace quoravin::services::iam::catalog
