#include "services/iam/principals/lifecycle.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "services/iam/catalog/reads.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/principals/principals.hpp"

namespace quoravin::services::iam::principals::lifecycle {

namespace {

using catalog::IamState;
using nlohmann::json;

bool names_user(std::string_view member) {
    return member == "user" || member == "username" || member == "UserName" ||
           member == "user_name";
}

// The member that lists the other kind: "users" of a group, "groups" of a user.
const char* membership_member(std::string_view kind) {
    return kind == "group" ? "users" : "groups";
}

bool occupied(const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
    return false;
}

bool mentions_mfa(std::string key) {
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key.find("mfa") != std::string::npos;
}

// Applies `rewrite` to the membership list of every record of the other kind, storing the
// records whose list changes.
template <class Rewrite>
void rewrite_memberships(IamState& state, std::string_view kind, Rewrite rewrite) {
    const char* member = membership_member(kind == "user" ? "group" : "user");
    auto& records = section(state, kind == "user" ? "group" : "user");
    std::vector<std::string> keys;
    for (const auto& [key, record] : records) {
        if (record->is_object()) keys.push_back(key);
    }
    for (const auto& key : keys) {
        json record = *records.find(key);
        std::vector<std::string> names = catalog::names_in(record, member);
        rewrite(names);
        store_names(record, member, std::move(names));
        if (!(record == *records.find(key))) records.put(key, std::move(record));
    }
}

}  // namespace

bool references(const json& value, std::string_view user_name, std::string_view user_id) {
    if (value.is_object()) {
        for (const auto& [member, inner] : value.items()) {
            if (inner.is_string()) {
                const auto& text = inner.get_ref<const std::string&>();
                if ((names_user(member) && text == user_name) ||
                    (member == "user_id" && text == user_id)) {
                    return true;
                }
            }
            if (references(inner, user_name, user_id)) return true;
        }
        return false;
    }
    if (value.is_array()) {
        return std::any_of(value.begin(), value.end(), [&](const json& element) {
            return references(element, user_name, user_id);
        });
    }
    return false;
}

void rename_reference(json& value, std::string_view old_name, std::string_view new_name,
                      std::string_view old_arn, std::string_view new_arn) {
    if (value.is_string()) {
        if (value.get_ref<const std::string&>() == old_arn) value = std::string(new_arn);
    } else if (value.is_array()) {
        for (json& element : value) rename_reference(element, old_name, new_name, old_arn, new_arn);
    } else if (value.is_object()) {
        for (auto& [member, inner] : value.items()) {
            if (names_user(member) && inner.is_string() &&
                inner.get_ref<const std::string&>() == old_name) {
                inner = std::string(new_name);
            } else {
                rename_reference(inner, old_name, new_name, old_arn, new_arn);
            }
        }
    }
}

void rename_memberships(IamState& state, std::string_view kind, std::string_view old_name,
                        std::string_view new_name) {
    rewrite_memberships(state, kind, [&](std::vector<std::string>& names) {
        for (auto& entry : names) {
            if (entry == old_name) entry = std::string(new_name);
        }
    });
}

void delete_principal(IamState& state, std::string_view kind, std::string_view name) {
    static constexpr std::array<const char*, 10> dependents = {"attached",
                                                               "inline",
                                                               "groups",
                                                               "users",
                                                               "access_keys",
                                                               "mfa_devices",
                                                               "login_profile",
                                                               "ssh_keys",
                                                               "signing_certificates",
                                                               "service_credentials"};
    auto& records = section(state, kind);
    const json* record = records.find(name);
    if (record == nullptr) throw directory::no_such(kind, name);
    const auto conflict = [] {
        return AwsError("DeleteConflict", "Cannot delete IAM principal while dependents exist",
                        409);
    };
    if (record->is_object()) {
        for (const char* member : dependents) {
            const auto found = record->find(member);
            if (found != record->end() && occupied(*found)) throw conflict();
        }
    }
    if (kind == "user") {
        const auto id = record->is_object() && record->contains("id") && (*record)["id"].is_string()
                            ? (*record)["id"].get<std::string>()
                            : std::string();
        for (const auto& [key, value] : state.credentials) {
            if (references(*value, name, id)) throw conflict();
        }
        for (const auto& [key, value] : state.account_settings) {
            if (mentions_mfa(key) && references(*value, name, id)) throw conflict();
        }
    }
    records.erase(name);
    rewrite_memberships(state, kind, [&](std::vector<std::string>& names) {
        std::erase(names, std::string(name));
    });
}

}  // namespace quoravin::services::iam::principals::lifecycle
