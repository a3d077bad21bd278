#include "routes/secretsmanager/actions.hpp"

#include <algorithm>
#include <array>

#include "models/iam/acting.hpp"

namespace quoravin::routes::secretsmanager::actions {

using routes::actions::add_passed_role;
using routes::actions::same;
using routes::actions::target;

namespace {

constexpr std::string_view prefix = "secretsmanager";

constexpr std::array<std::string_view, 18> secret_operations{
    "DescribeSecret",       "GetSecretValue",           "PutSecretValue",
    "UpdateSecret",         "DeleteSecret",             "RestoreSecret",
    "RotateSecret",         "CancelRotateSecret",       "ListSecretVersionIds",
    "UpdateSecretVersionStage", "TagResource",          "UntagResource",
    "GetResourcePolicy",    "PutResourcePolicy",        "DeleteResourcePolicy",
    "ReplicateSecretToRegions", "RemoveRegionsFromReplication", "StopReplicationToReplica"};

}  // namespace

std::string secret(const Scope& scope, std::string_view text) {
    return scope.name_or_arn(prefix, "secret:", text);
}

std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input) {
    if (operation == "CreateSecret") {
        return same(prefix, operation, secret(scope, input.required("Name")));
    }
    if (std::find(secret_operations.begin(), secret_operations.end(), operation) !=
        secret_operations.end()) {
        auto out = same(prefix, operation, secret(scope, input.required("SecretId")));
        if (operation == "RotateSecret") {
            namespace acting = models::iam::acting;
            add_passed_role(
                out, acting::site("secretsmanager", "RotateSecret", acting::pass_role_action),
                input, "ExternalSecretRotationRoleArn");
        }
        return out;
    }
    if (operation == "ValidateResourcePolicy") {
        const auto id = input.text("SecretId");
        return same(prefix, operation, id ? secret(scope, *id) : std::string("*"));
    }
    if (operation == "ListSecrets" || operation == "GetRandomPassword") {
        return same(prefix, operation, "*");
    }
    if (operation == "BatchGetSecretValue") {
        Targets out{target("secretsmanager:BatchGetSecretValue", "*")};
        const auto& object = input.object();
        const auto ids = object.find("SecretIdList");
        if (ids != object.end() && ids->is_array()) {
            for (const auto& id : *ids) {
                if (!id.is_string()) continue;
                out.push_back(target("secretsmanager:GetSecretValue",
                                     secret(scope, id.get_ref<const std::string&>())));
            }
            return out;
        }
        out.push_back(target("secretsmanager:ListSecrets", "*"));
        out.push_back(target("secretsmanager:GetSecretValue", "*"));
        return out;
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::secretsmanager::actions
