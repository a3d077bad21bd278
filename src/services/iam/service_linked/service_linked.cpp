// Service-linked roles: creation, deletion through a recorded task, the task's completion and
// its resumption at start-up.
#include "services/iam/service_linked/service_linked.hpp"

#include <spdlog/spdlog.h>

#include <array>

#include "models/utf8.hpp"
#include "services/background/background.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/instance_profiles/instance_profiles.hpp"
#include "services/iam/policies/policies.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/policies/role_extensions.hpp"
#include "services/iam/roles/roles.hpp"
#include "services/iam/service_linked/component.hpp"
#include "services/iam/service_linked/service_policies.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam {

namespace service_linked {

namespace {

struct Row {
    std::string_view principal;
    LinkedService service;
};

constexpr std::array<Row, 4> table{{
    {"autoscaling.amazonaws.com",
     {"AWSServiceRoleForAutoScaling", true, "AutoScalingServiceRolePolicy"}},
    {"rds.amazonaws.com", {"AWSServiceRoleForRDS", false, "AmazonRDSServiceRolePolicy"}},
    {"ecs.amazonaws.com", {"AWSServiceRoleForECS", false, "AmazonECSServiceRolePolicy"}},
    {"elasticloadbalancing.amazonaws.com",
     {"AWSServiceRoleForElasticLoadBalancing", false, "AWSElasticLoadBalancingServiceRolePolicy"}},
}};

}  // namespace

LinkedService service_name(std::string_view service_principal) {
    for (const auto& row : table) {
        if (row.principal == service_principal) return row.service;
    }
    throw AwsError("InvalidInput", "Unsupported service for service-linked roles", 400);
}

std::string trust_policy(std::string_view service_principal) {
    const nlohmann::json document{
        {"Version", "2012-10-17"},
        {"Statement", nlohmann::json::array({{{"Action", "sts:AssumeRole"},
                                              {"Effect", "Allow"},
                                              {"Principal", {{"Service", service_principal}}}}})}};
    return document.dump();
}

nlohmann::json deletion_task(const catalog::IamState& state, std::string_view id) {
    const auto length = models::utf8::length(id);
    if (length == 0 || length > max_task_id) {
        throw AwsError("ValidationError", "Invalid service-linked deletion task ID", 400);
    }
    const nlohmann::json* record =
        id.starts_with(task_prefix) ? state.account_settings.find(id) : nullptr;
    if (record == nullptr || !record->is_object() || !record->contains("role_id")) {
        throw directory::no_such("deletion task", id);
    }
    return *record;
}

}  // namespace service_linked

namespace directory {

namespace {

using catalog::IamState;
using models::iam::Role;
using nlohmann::json;

// Whether the role still has something that keeps it: an instance profile, an inline policy
// or an attached policy that is not a service-linked role policy.
bool in_use(const IamState& state, const Role& role) {
    if (roles::role_in_profile(state, role.name) || !role.inline_policies.empty()) return true;
    for (const auto& arn : role.attached) {
        if (!policies::service_role_policy(arn)) return true;
    }
    return false;
}

std::string text_member(const json& record, const char* name) {
    const auto found = record.find(name);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

Role ServiceLinked::create_service_linked_role(std::string_view service_principal,
                                     const std::optional<std::string>& suffix,
                                     const std::optional<std::string>& description) {
    const auto service = service_linked::service_name(service_principal);
    role_extensions::validate_description(description);
    std::string name(service.role_name);
    if (suffix) {
        validation::validate_name(*suffix, roles::max_role_name);
        if (!service.suffix_allowed) {
            throw AwsError("InvalidInput", "This service does not support a custom suffix", 400);
        }
        name += "_" + *suffix;
    }
    validation::validate_name(name, roles::max_role_name);
    models::iam::NewRole input;
    input.name = name;
    input.path = "/aws-service-role/" + std::string(service_principal) + "/";
    input.assume_role_policy = service_linked::trust_policy(service_principal);
    input.description = description;
    input.max_session_duration = roles::min_session_duration;
    return state_.catalog().transact([&](IamState& state) {
        if (state.roles.contains(name)) throw entity_exists("Role", name);
        Role role = state_.roles().role_from(input);
        auto policy = service_policies::service_policy(service.policy_name, state_.clock()->now());
        role.attached.push_back(policy.arn);
        if (!state.policies.contains(policy.arn)) {
            std::string key = policy.arn;
            state.policies.put(std::move(key), std::move(policy));
        }
        state.role_metadata.put(name, json{{"service_linked", service_principal}});
        state.roles.put(name, role);
        return role;
    });
}

std::string ServiceLinked::delete_service_linked_role(std::string_view role_name) {
    const Role stored = state_.roles().role(role_name);
    if (!roles::service_linked(stored.path)) {
        throw AwsError("InvalidInput", "Role is not a service-linked role", 400);
    }
    const auto prefix = std::string(service_linked::task_prefix) + stored.name + "/";
    const auto task_id = state_.catalog().transact([&](IamState& state) {
        // A draw that collides is drawn again, a few times only: the lock is held meanwhile.
        for (int attempt = 0; attempt < service_linked::task_id_attempts; ++attempt) {
            auto id = prefix + validation::entity_id(*state_.ids(), "");
            if (state.account_settings.contains(id)) continue;
            state.account_settings.put(id, json{{"role", stored.name},
                                                {"role_id", stored.id},
                                                {"status", service_linked::in_progress}});
            return id;
        }
        throw AwsError("InternalFailure", "Service-linked deletion task identifier unavailable",
                       500);
    });
    complete_later(task_id);
    return task_id;
}

void ServiceLinked::complete_later(const std::string& task_id) {
    auto self = state_.weak_from_this().lock();
    if (state_.background() == nullptr || self == nullptr) {
        finish_service_linked_deletion(task_id);
        return;
    }
    state_.background()->submit_correlated([self = std::move(self), task_id] {
        self->service_linked().finish_service_linked_deletion(task_id);
    });
}

void ServiceLinked::finish_service_linked_deletion(std::string_view task_id) {
    try {
        state_.catalog().transact([&](IamState& state) {
            const json* found = state.account_settings.find(task_id);
            if (found == nullptr) throw no_such("deletion task", task_id);
            json record = *found;
            if (!record.is_object()) record = json::object();
            const auto role_name = text_member(record, "role");
            const Role* role = state.roles.find(role_name);
            const auto role_id = record.find("role_id");
            const bool same_role = role != nullptr && role_id != record.end() &&
                                   role_id->is_string() &&
                                   role_id->get_ref<const std::string&>() == role->id;
            if (same_role && in_use(state, *role)) {
                record["status"] = "FAILED";
                record["reason"] = service_linked::still_in_use;
            } else {
                if (same_role) {
                    state.roles.erase(role_name);
                    state.role_metadata.erase(role_name);
                }
                record["status"] = "SUCCEEDED";
            }
            state.account_settings.put(std::string(task_id), std::move(record));
        });
    } catch (const AwsError& error) {
        spdlog::error("Service-linked role deletion could not be persisted code={}", error.code);
    }
}

void ServiceLinked::resume_service_linked_deletions() {
    const auto pending = state_.catalog().read([](const IamState& state) {
        std::vector<std::string> ids;
        // Task identifiers share one prefix, so only the tasks of the settings are visited.
        for (auto entry = state.account_settings.lower_bound(service_linked::task_prefix);
             entry != state.account_settings.end() &&
             entry->first.starts_with(service_linked::task_prefix);
             ++entry) {
            const auto& [key, record] = *entry;
            if (!record->is_object() || !record->contains("role_id")) continue;
            const auto status = record->find("status");
            if (status != record->end() && status->is_string() &&
                status->get_ref<const std::string&>() == service_linked::in_progress) {
                ids.push_back(key);
            }
        }
        return ids;
    });
    for (const auto& id : pending) complete_later(id);
}

json ServiceLinked::deletion_task(std::string_view task_id) const {
    return state_.catalog().read(
        [&](const IamState& state) { return service_linked::deletion_task(state, task_id); });
}

}  // namespace directory

}  // namespace quoravin::services::iam
