#include "services/iam/principals/principals.hpp"

#include <algorithm>
#include <functional>

#include "models/date_time.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/principals/lifecycle.hpp"
#include "services/iam/roles/role_extensions.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam {

namespace {

using catalog::IamState;
using nlohmann::json;

constexpr std::size_t max_users = 5000;
constexpr std::size_t max_groups = 300;

std::string arn_of(std::string_view account, std::string_view kind, std::string_view path,
                   std::string_view name) {
    return "arn:aws:iam::" + std::string(account) + ":" + std::string(kind) + std::string(path) +
           std::string(name);
}

std::string text_or(const json& record, const char* member, std::string fallback) {
    const auto found = record.find(member);
    return found != record.end() && found->is_string() ? found->get<std::string>() : fallback;
}

}  // namespace

namespace principals {

void validate(std::string_view kind, std::string_view name) {
    if (kind != "user" && kind != "group") {
        throw AwsError("ValidationError", "Invalid IAM principal type", 400);
    }
    validation::validate_name(name, kind == "user" ? 64 : 128);
}

catalog::Records& section(IamState& state, std::string_view kind) {
    return kind == "group" ? state.groups : state.users;
}

const catalog::Records& section(const IamState& state, std::string_view kind) {
    return kind == "group" ? state.groups : state.users;
}

json& require_mut(IamState& state, std::string_view kind, std::string_view name) {
    json* record = section(state, kind).edit(name);
    if (record == nullptr) throw directory::no_such(kind, name);
    if (!record->is_object()) {
        throw AwsError("InternalFailure", "Invalid IAM principal record", 500);
    }
    return *record;
}

bool same_name(std::string_view left, std::string_view right) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

bool name_taken(const catalog::Records& records, std::string_view name, std::string_view except) {
    std::string prefix;
    const auto begun = [&] {
        const auto found = records.lower_bound(prefix);
        return found != records.end() && found->first.starts_with(prefix);
    };
    const std::function<bool(std::size_t)> search = [&](std::size_t at) {
        if (at == name.size()) return prefix != except && records.contains(prefix);
        const char c = name[at];
        char variants[2] = {c, c};
        if (c >= 'a' && c <= 'z') variants[1] = char(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') variants[1] = char(c - 'A' + 'a');
        for (const char variant : std::string_view(variants, variants[1] == c ? 1 : 2)) {
            prefix.push_back(variant);
            if (begun() && search(at + 1)) return true;
            prefix.pop_back();
        }
        return false;
    };
    return search(0);
}

void store_names(json& record, const char* member, std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    record[member] = std::move(names);
}

}  // namespace principals

namespace directory {

json Iam::principal(std::string_view kind, std::string_view name) const {
    principals::validate(kind, name);
    return catalog_.read(
        [&](const IamState& state) { return catalog::principal(state, kind, name); });
}

std::vector<json> Iam::principals(std::string_view kind, std::string_view path_prefix) const {
    principals::validate(kind, "x");
    const validation::IamPath prefix(path_prefix);
    return catalog_.read(
        [&](const IamState& state) { return catalog::principals(state, kind, prefix.text()); });
}

json Iam::create_principal(std::string_view kind, std::string_view name, std::string_view path,
                           const std::vector<models::tag::Tag>& tags,
                           const std::optional<std::string>& permissions_boundary) {
    principals::validate(kind, name);
    const validation::IamPath checked_path(path);
    validation::validate_tags(tags);
    if (permissions_boundary) {
        validation::PolicyArn{*permissions_boundary};
        role_extensions::reject_service_policy(*permissions_boundary);
    }
    const bool user = kind == "user";
    json record = {
        {"name", name},
        {"path", checked_path.text()},
        {"id", validation::entity_id(*ids_, user ? "AIDA" : "AGPA")},
        {"arn", arn_of(account_, kind, checked_path.text(), name)},
        {"created", models::date_time::rfc3339(clock_->now(), models::date_time::Zone::Numeric)},
        {"tags", tags},
        {"attached", json::array()},
        {"inline", json::object()},
    };
    if (user) {
        record["groups"] = json::array();
        record["permissions_boundary"] =
            permissions_boundary ? json(*permissions_boundary) : json(nullptr);
    } else {
        record["users"] = json::array();
    }
    return catalog_.transact([&](IamState& state) {
        auto& records = principals::section(state, kind);
        if (records.size() >= (user ? max_users : max_groups)) {
            throw AwsError("LimitExceeded", "IAM principal account limit exceeded", 409);
        }
        if (principals::name_taken(records, name, {})) throw entity_exists(kind, name);
        if (permissions_boundary) {
            if (!user) {
                throw AwsError("InvalidInput", "Groups cannot have permissions boundaries", 400);
            }
            if (!state.policies.contains(*permissions_boundary)) {
                throw no_such("policy", *permissions_boundary);
            }
        }
        records.put(std::string(name), record);
        return record;
    });
}

void Iam::update_principal(std::string_view kind, std::string_view name,
                           const std::optional<std::string>& new_name,
                           const std::optional<std::string>& new_path) {
    principals::validate(kind, name);
    if (new_name) principals::validate(kind, *new_name);
    if (new_path) validation::IamPath{*new_path};
    catalog_.transact([&](IamState& state) {
        auto& records = principals::section(state, kind);
        json record = principals::require_mut(state, kind, name);
        const std::string target = new_name ? *new_name : std::string(name);
        if (principals::name_taken(records, target, name)) throw entity_exists(kind, target);
        const std::string path = new_path ? *new_path : text_or(record, "path", "/");
        const std::string old_arn = text_or(record, "arn", "");
        const std::string new_arn = arn_of(account_, kind, path, target);
        record["name"] = target;
        record["path"] = path;
        record["arn"] = new_arn;
        records.erase(name);
        records.put(target, std::move(record));
        principals::lifecycle::rename_memberships(state, kind, name, target);
        if (kind != "user") return;
        for (auto* section : {&state.credentials, &state.account_settings}) {
            std::vector<std::string> keys;
            for (const auto& [key, value] : *section) keys.push_back(key);
            for (const auto& key : keys) {
                json value = *section->find(key);
                principals::lifecycle::rename_reference(value, name, target, old_arn, new_arn);
                if (!(value == *section->find(key))) section->put(key, std::move(value));
            }
        }
    });
}

void Iam::delete_principal(std::string_view kind, std::string_view name) {
    principals::validate(kind, name);
    catalog_.transact(
        [&](IamState& state) { principals::lifecycle::delete_principal(state, kind, name); });
}

}  // namespace directory

}  // namespace quoravin::services::iam
