#include "services/iam/catalog/reads.hpp"

#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"

namespace quoravin::services::iam::catalog {

namespace {

using nlohmann::json;

template <class T>
std::vector<json> members(const Section<T>& section, const std::vector<std::string>& names) {
    std::vector<json> out;
    for (const auto& name : names) {
        if (const T* found = section.find(name)) out.push_back(*found);
    }
    return out;
}

template <class T>
void with_path_prefix(const Section<T>& section, std::string_view prefix, std::vector<json>& out) {
    for (const auto& [name, record] : section) {
        if (std::string_view(record->path).starts_with(prefix)) out.push_back(*record);
    }
}

}  // namespace

std::vector<std::string> names_in(const json& record, const char* member) {
    std::vector<std::string> out;
    if (!record.is_object()) return out;
    const auto list = record.find(member);
    if (list == record.end() || !list->is_array()) return out;
    for (const json& element : *list) {
        if (element.is_string()) out.push_back(element.get<std::string>());
    }
    return out;
}

models::iam::Role role(const IamState& state, std::string_view name) {
    const auto* found = state.roles.find(name);
    if (found == nullptr) throw directory::no_such("role", name);
    return *found;
}

models::iam::User user(const IamState& state, std::string_view name) {
    const auto* found = state.users.find(name);
    if (found == nullptr) throw directory::no_such("user", name);
    return *found;
}

models::iam::Group group(const IamState& state, std::string_view name) {
    const auto* found = state.groups.find(name);
    if (found == nullptr) throw directory::no_such("group", name);
    return *found;
}

json principal(const IamState& state, std::string_view kind, std::string_view name) {
    if (kind == "group") return group(state, name);
    const auto* found = state.users.find(name);
    if (found == nullptr) throw directory::no_such(kind, name);
    return *found;
}

std::vector<json> principals(const IamState& state, std::string_view kind,
                             std::string_view prefix) {
    std::vector<json> out;
    if (kind == "group") {
        with_path_prefix(state.groups, prefix, out);
    } else {
        with_path_prefix(state.users, prefix, out);
    }
    return out;
}

std::vector<json> group_users(const IamState& state, const models::iam::Group& group) {
    return members(state.users, group.users);
}

std::vector<json> groups_for_user(const IamState& state, const models::iam::User& user) {
    return members(state.groups, user.groups);
}

std::vector<json> attached_policies(const IamState& state,
                                    const std::vector<std::string>& attached) {
    std::vector<json> out;
    for (const auto& arn : attached) {
        if (const auto* policy = state.policies.find(arn)) {
            out.push_back(json{{"arn", policy->arn}, {"name", policy->name}});
        }
    }
    return out;
}

std::optional<std::string> role_boundary(const IamState& state, std::string_view role_name) {
    const json* entry = state.role_metadata.find(role_name);
    return entry == nullptr ? std::nullopt : metadata_boundary(*entry);
}

std::optional<std::string> metadata_boundary(const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto found = entry.find("permissions_boundary");
    if (found == entry.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace quoravin::services::iam::catalog
