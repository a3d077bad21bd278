#include "services/iam/policies/policy_versions.hpp"

#include <algorithm>

#include "models/date_time.hpp"
#include "models/error.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/policies/component.hpp"
#include "services/iam/policies/policies.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam::policy_versions {

namespace {

using nlohmann::json;

const json* member(const json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::optional<PolicyVersion> version_from_json(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const json* id = member(value, "id");
    const json* document = member(value, "document");
    const json* created = member(value, "created");
    const json* is_default = member(value, "is_default");
    if (id == nullptr || !id->is_string() || document == nullptr || !document->is_string() ||
        created == nullptr || !created->is_string() || is_default == nullptr ||
        !is_default->is_boolean()) {
        return std::nullopt;
    }
    const auto time = models::date_time::parse_rfc3339(created->get_ref<const std::string&>());
    if (!time) return std::nullopt;
    return PolicyVersion{id->get<std::string>(), document->get<std::string>(), *time,
                         is_default->get<bool>()};
}

std::vector<PolicyVersion>::iterator find_version(Versions& versions, std::string_view id) {
    const auto found = std::find_if(versions.versions.begin(), versions.versions.end(),
                                    [&](const PolicyVersion& version) { return version.id == id; });
    if (found == versions.versions.end()) throw directory::no_such("policy version", id);
    return found;
}

}  // namespace

Versions derived(const ManagedPolicy& policy) {
    return Versions{{PolicyVersion{"v1", policy.document, policy.created, true}}, 2};
}

json to_json(const Versions& versions) {
    json list = json::array();
    for (const auto& version : versions.versions) list.push_back(json(version));
    return json{{"next", versions.next}, {"versions", std::move(list)}};
}

std::optional<Versions> from_json(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const json* next = member(value, "next");
    const json* list = member(value, "versions");
    if (next == nullptr || !next->is_number_unsigned() || list == nullptr || !list->is_array()) {
        return std::nullopt;
    }
    Versions out;
    out.next = next->get<std::uint64_t>();
    out.versions.reserve(list->size());
    for (const json& element : *list) {
        auto version = version_from_json(element);
        if (!version) return std::nullopt;
        out.versions.push_back(std::move(*version));
    }
    return out;
}

Versions metadata(const catalog::IamState& state, const ManagedPolicy& policy) {
    if (const json* entry = state.policy_metadata.find(policy.arn);
        entry != nullptr && entry->is_object()) {
        if (const json* stored = member(*entry, "versions")) {
            if (auto versions = from_json(*stored)) return std::move(*versions);
        }
    }
    return derived(policy);
}

void write(catalog::IamState& state, std::string_view arn, const Versions& versions) {
    json entry = json::object();
    if (const json* stored = state.policy_metadata.find(arn); stored != nullptr) {
        // An entry that is no object is replaced whole; these operations never store one.
        if (stored->is_object()) entry = *stored;
    }
    try {
        entry["versions"] = to_json(versions);
    } catch (const json::exception&) {
        throw AwsError("InternalFailure", "policy versions serialize", 500);
    }
    state.policy_metadata.put(std::string(arn), std::move(entry));
}

ManagedPolicy editable(const catalog::Section<ManagedPolicy>& policies, std::string_view arn) {
    const ManagedPolicy* found = policies.find(arn);
    if (found == nullptr) throw directory::no_such("policy", arn);
    if (policies::aws_managed(arn)) {
        throw AwsError("UnmodifiableEntity", "AWS managed policies cannot be modified", 400);
    }
    return *found;
}

void check_version_id(std::string_view id) {
    const bool valid = id.size() >= 2 && id[0] == 'v' && id[1] != '0' &&
                       std::all_of(id.begin() + 1, id.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
    if (!valid) throw AwsError("ValidationError", "Invalid policy version ID", 400);
}

std::uint64_t version_number(std::string_view id) {
    if (id.size() < 2) return 0;
    std::uint64_t number = 0;
    for (const char c : id.substr(1)) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (number > (UINT64_MAX - digit) / 10) return 0;
        number = number * 10 + digit;
    }
    return number;
}

const PolicyVersion* default_version(const Versions& versions) {
    const auto found = std::find_if(versions.versions.begin(), versions.versions.end(),
                                    [](const PolicyVersion& version) { return version.is_default; });
    return found == versions.versions.end() ? nullptr : &*found;
}

const PolicyVersion& add(Versions& versions, std::string document,
                         models::date_time::Instant created, bool set_default) {
    if (versions.versions.size() >= max_versions) {
        throw AwsError("LimitExceeded", "A policy can have at most five versions", 409);
    }
    if (set_default) {
        for (auto& version : versions.versions) version.is_default = false;
    }
    versions.versions.push_back(PolicyVersion{"v" + std::to_string(versions.next),
                                              std::move(document), created, set_default});
    ++versions.next;
    return versions.versions.back();
}

void remove(Versions& versions, std::string_view id) {
    if (find_version(versions, id)->is_default) {
        throw AwsError("DeleteConflict", "Cannot delete the default policy version", 409);
    }
    std::erase_if(versions.versions, [&](const PolicyVersion& version) { return version.id == id; });
}

const PolicyVersion& make_default(Versions& versions, std::string_view id) {
    const auto chosen = find_version(versions, id);
    for (auto& version : versions.versions) version.is_default = version.id == id;
    return *chosen;
}

}  // namespace quoravin::services::iam::policy_versions

namespace quoravin::services::iam::directory {

namespace {

using catalog::IamState;
using models::iam::PolicyVersion;
using policy_versions::Versions;

// The versions of the policy under `arn` in `state`; NoSuchEntity (kind "policy") when there is
// none.
Versions versions_of(const IamState& state, std::string_view arn) {
    const auto* policy = state.policies.find(arn);
    if (policy == nullptr) throw no_such("policy", arn);
    return policy_versions::metadata(state, *policy);
}

}  // namespace

std::vector<PolicyVersion> Policies::policy_versions(std::string_view arn) const {
    validation::PolicyArn{arn};
    return state_.catalog().read(
        [&](const IamState& state) { return versions_of(state, arn).versions; });
}

PolicyVersion Policies::policy_version(std::string_view arn, std::string_view id) const {
    policy_versions::check_version_id(id);
    for (auto& version : policy_versions(arn)) {
        if (version.id == id) return std::move(version);
    }
    throw no_such("policy version", id);
}

std::string Policies::policy_update_date(std::string_view arn) const {
    const auto versions = policy_versions(arn);
    models::date_time::Instant latest{};
    for (const auto& version : versions) latest = std::max(latest, version.created);
    return models::date_time::rfc3339(latest, models::date_time::Zone::Numeric);
}

PolicyVersion Policies::create_policy_version(std::string_view arn, std::string_view document,
                                         bool set_default) {
    validation::PolicyArn{arn};
    validation::PolicyDocument::validate_identity(document, policies::max_policy_document);
    return state_.catalog().transact([&](IamState& state) {
        auto policy = policy_versions::editable(state.policies, arn);
        auto versions = policy_versions::metadata(state, policy);
        auto created = policy_versions::add(versions, std::string(document), state_.clock()->now(),
                                            set_default);
        if (set_default) {
            policy.document = document;
            state.policies.put(std::string(arn), std::move(policy));
        }
        policy_versions::write(state, arn, versions);
        return created;
    });
}

void Policies::delete_policy_version(std::string_view arn, std::string_view id) {
    validation::PolicyArn{arn};
    policy_versions::check_version_id(id);
    state_.catalog().transact([&](IamState& state) {
        const auto policy = policy_versions::editable(state.policies, arn);
        auto versions = policy_versions::metadata(state, policy);
        policy_versions::remove(versions, id);
        policy_versions::write(state, arn, versions);
    });
}

void Policies::set_default_policy_version(std::string_view arn, std::string_view id) {
    validation::PolicyArn{arn};
    policy_versions::check_version_id(id);
    state_.catalog().transact([&](IamState& state) {
        auto policy = policy_versions::editable(state.policies, arn);
        auto versions = policy_versions::metadata(state, policy);
        const auto& chosen = policy_versions::make_default(versions, id);
        // The record changes only when the text does, so evaluation recompiles only then.
        if (policy.document != chosen.document) {
            policy.document = chosen.document;
            state.policies.put(std::string(arn), std::move(policy));
        }
        policy_versions::write(state, arn, versions);
    });
}

}  // namespace quoravin::services::iam::directory
