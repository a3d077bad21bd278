#include "routes/secretsmanager/secrets_manager_endpoint.hpp"

#include <algorithm>
#include <array>

#include "models/json/reader.hpp"
#include "models/secretsmanager/requests.hpp"
#include "routes/protocol/catalog_json.hpp"
#include "routes/protocol/reply.hpp"
#include "services/iam/actions/action_map.hpp"
#include "services/secretsmanager/readers.hpp"
#include "services/secretsmanager/secrets_manager.hpp"

namespace quoravin::routes::secretsmanager {

namespace {

using json_input::JsonInput;
using nlohmann::json;
using services::secretsmanager::SecretsManager;
namespace catalog_json = protocol::catalog_json;
namespace records = models::secretsmanager;

const protocol::reply::JsonReply& secrets_reply() {
    static const protocol::reply::JsonReply reply{"application/x-amz-json-1.1"};
    return reply;
}

// The operations whose issues have not landed yet: listings, tags, batch reads, resource
// policies, random passwords, rotation and replication.
constexpr std::array<std::string_view, 14> later{
    "ListSecrets",           "TagResource",           "UntagResource",
    "BatchGetSecretValue",   "GetRandomPassword",     "PutResourcePolicy",
    "GetResourcePolicy",     "DeleteResourcePolicy",  "ValidateResourcePolicy",
    "RotateSecret",          "CancelRotateSecret",    "ReplicateSecretToRegions",
    "RemoveRegionsFromReplication", "StopReplicationToReplica"};

AwsError not_implemented(const std::string& what) {
    return AwsError("NotImplemented", what + " is not implemented yet", 501);
}

std::string operation_name(const AwsRequest& request) {
    const auto target = request.header("x-amz-target").value_or(std::string());
    return target.substr(target.rfind('.') + 1);
}

// Whether the body gives `name` a value other than null.
bool given(const JsonInput& input, const char* name) {
    const auto& members = input.members();
    const auto found = members.find(name);
    return found != members.end() && !found->is_null();
}

// The body as a JSON value, for the members read from it whole.
json whole_body(std::string_view body) {
    try {
        return models::json::parse(body);
    } catch (const std::exception&) {
        throw AwsError::client("ValidationException", "Invalid JSON request");
    }
}

json create(SecretsManager& service, const std::string& region, std::string_view body) {
    const auto record = catalog_json::decode<records::CreateSecret>(body);
    const auto raw = whole_body(body);
    if (const auto replicas = raw.find("AddReplicaRegions");
        replicas != raw.end() && !replicas->is_null()) {
        throw not_implemented("CreateSecret with AddReplicaRegions");
    }
    if (services::secretsmanager::optional_bool(raw, "ForceOverwriteReplicaSecret").value_or(false)) {
        throw AwsError("InvalidParameterException",
                       "ForceOverwriteReplicaSecret requires AddReplicaRegions", 400);
    }
    return service.create(region, record);
}

json versions(SecretsManager& service, const AwsRequest& request, const JsonInput& input) {
    const auto id = input.required("SecretId");
    const auto include = input.boolean("IncludeDeprecated").value_or(false);
    const auto scope =
        catalog_json::page_scope(request, "ListSecretVersionIds", request.body.view());
    auto out = service.versions(request.region.name(), id, include);
    auto listing = std::move(out["Versions"]).get<std::vector<json>>();
    auto page = catalog_json::page(std::move(listing), input, "Versions", 100, scope);
    for (auto& [member, value] : page.items()) out[member] = std::move(value);
    return out;
}

json route(SecretsManager& service, const std::string& operation, const AwsRequest& request,
           const JsonInput& input) {
    if (std::find(later.begin(), later.end(), operation) != later.end()) {
        throw not_implemented(operation);
    }
    if (given(input, "KmsKeyId") || given(input, "RotationToken")) {
        throw AwsError("UnsupportedOperation",
                       "Custom KMS, replication and rotation are not implemented", 400);
    }
    if (operation != "CreateSecret" && operation != "ReplicateSecretToRegions" &&
        (given(input, "AddReplicaRegions") || given(input, "ForceOverwriteReplicaSecret"))) {
        throw AwsError("InvalidParameterException",
                       "Replication options do not apply to this operation", 400);
    }
    const auto& region = request.region.name();
    const auto body = request.body.view();
    if (operation == "CreateSecret") return create(service, region, body);
    if (operation == "GetSecretValue") {
        const auto id = input.required("SecretId");
        const auto version_id = input.text("VersionId");
        return service.get(region, id, version_id, input.text("VersionStage"));
    }
    if (operation == "PutSecretValue") {
        const auto id = input.required("SecretId");
        return service.put(region, id, catalog_json::decode<records::SecretWrite>(body));
    }
    if (operation == "UpdateSecret") {
        const auto id = input.required("SecretId");
        const auto description = input.text("Description");
        return service.update(region, id, description,
                              catalog_json::decode<records::SecretWrite>(body));
    }
    if (operation == "DescribeSecret") return service.describe(region, input.required("SecretId"));
    if (operation == "DeleteSecret") {
        const auto id = input.required("SecretId");
        const auto force = input.boolean("ForceDeleteWithoutRecovery").value_or(false);
        return service.delete_secret(region, id, force, input.integer("RecoveryWindowInDays"));
    }
    if (operation == "RestoreSecret") return service.restore(region, input.required("SecretId"));
    if (operation == "ListSecretVersionIds") return versions(service, request, input);
    if (operation == "UpdateSecretVersionStage") {
        const auto id = input.required("SecretId");
        const auto stage = input.required("VersionStage");
        const auto move_to = input.text("MoveToVersionId");
        return service.move_stage(region, id, stage, move_to, input.text("RemoveFromVersionId"));
    }
    throw AwsError::client("UnknownOperationException",
                           "Operation is not implemented by Secrets Manager");
}

}  // namespace

AwsResponse answer(SecretsManager& service, const AwsRequest& request) {
    return models::endpoint::guarded_answer(
        "Secrets Manager request",
        [&] {
            const auto input = catalog_json::json_request(request, target_prefix);
            return secrets_reply().success(
                request.request_id, route(service, operation_name(request), request, input));
        },
        [&](const AwsError& error) { return secrets_reply().error(error, request.request_id); });
}

SecretsManagerEndpoint::SecretsManagerEndpoint(std::shared_ptr<SecretsManager> service)
    : service_(std::move(service)) {}

models::request::Protocol SecretsManagerEndpoint::protocol(const AwsRequest&) const {
    return models::request::Protocol::Json;
}

std::optional<std::vector<models::endpoint::PermissionTarget>>
SecretsManagerEndpoint::permission_targets(const AwsRequest& request) const {
    auto mapping = services::iam::actions::ActionMap(service_->account()).targets(request);
    if (mapping.kind != services::iam::actions::Mapping::Kind::Mapped) return std::nullopt;
    for (auto& target : mapping.targets) {
        if (target.resource == "*") continue;
        if (auto arn = service_->arn_of(request.region.name(), target.resource)) {
            target.resource = std::move(*arn);
        }
    }
    return std::move(mapping.targets);
}

models::authorization::ResourceAuthorization SecretsManagerEndpoint::authorization(
    const AwsRequest& request, std::string_view, std::string_view resource) const {
    models::authorization::ResourceAuthorization out;
    if (auto policy = service_->resource_policy(request.region.name(), resource)) {
        out.policies.push_back({std::string(resource), std::move(*policy)});
    }
    return out;
}

AwsResponse SecretsManagerEndpoint::respond(AwsRequest request) const {
    return answer(*service_, request);
}

}  // namespace quoravin::routes::secretsmanager
