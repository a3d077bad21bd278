#include "routes/secretsmanager/secrets_manager_endpoint.hpp"

#include <algorithm>
#include <array>

#include "models/caller.hpp"
#include "models/json/reader.hpp"
#include "models/secretsmanager/requests.hpp"
#include "routes/protocol/catalog_json.hpp"
#include "routes/protocol/reply.hpp"
#include "services/iam/actions/action_map.hpp"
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

// The operations `SecretsManager::extra` serves, with the body read whole.
constexpr std::array<std::string_view, 10> extras{
    "GetRandomPassword",        "ValidateResourcePolicy",       "GetResourcePolicy",
    "PutResourcePolicy",        "DeleteResourcePolicy",         "CancelRotateSecret",
    "RotateSecret",             "ReplicateSecretToRegions",     "RemoveRegionsFromReplication",
    "StopReplicationToReplica"};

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

json create(SecretsManager& service, const std::string& region, std::string_view body,
            const JsonInput& input, const models::caller::Caller& caller) {
    const auto record = catalog_json::decode<records::CreateSecret>(body);
    const auto key = input.text("KmsKeyId");
    return service.create_with_replicas(region, record, whole_body(body), key, caller);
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

// ListSecrets: one page of at most 100 entries, of which only the page's are rendered.
json list(SecretsManager& service, const AwsRequest& request, const JsonInput& input) {
    const auto order = input.text("SortOrder");
    if (order && *order != "asc" && *order != "desc") {
        throw AwsError("InvalidParameterException", "Invalid SortOrder", 400);
    }
    const auto chosen = filters(input);
    const bool with_deleted = input.boolean("IncludePlannedDeletion").value_or(false);
    const auto scope = catalog_json::page_scope(request, "ListSecrets", request.body.view());
    const auto listing = service.list(request.region.name(), chosen, with_deleted, order == "desc");
    return catalog_json::page(
        listing.size(),
        [&](std::uint64_t start, std::uint64_t size) {
            std::vector<json> entries;
            for (const auto& secret : listing.slice(start, size)) {
                entries.push_back(secret->metadata(true));
            }
            return entries;
        },
        input, "SecretList", 100, scope);
}

// TagResource's "Tags" (absent: none), refused when empty before the secret is looked at.
std::vector<models::tag::Tag> tags_to_add(const JsonInput& input) {
    std::vector<models::tag::Tag> out;
    const auto found = input.members().find("Tags");
    if (found != input.members().end() && !found->is_null()) {
        try {
            out = records::tag_list(*found);
        } catch (const json::exception&) {
            throw catalog_json::invalid_members();
        }
    }
    if (out.empty()) throw AwsError("InvalidParameterException", "Tags must not be empty", 400);
    return out;
}

json route(SecretsManager& service, const std::string& operation, const AwsRequest& request,
           const JsonInput& input) {
    const auto& region = request.region.name();
    const auto body = request.body.view();
    // RotateSecret with a rotation backend reads its own members, RotationToken among them.
    if (operation == "RotateSecret" && service.rotates()) {
        return service.rotate(region, whole_body(body));
    }
    const bool keyed = operation == "CreateSecret" || operation == "UpdateSecret";
    if ((!keyed && given(input, "KmsKeyId")) || given(input, "RotationToken")) {
        throw AwsError("UnsupportedOperation",
                       "Custom KMS, replication and rotation are not implemented", 400);
    }
    if (operation != "CreateSecret" && operation != "ReplicateSecretToRegions" &&
        (given(input, "AddReplicaRegions") || given(input, "ForceOverwriteReplicaSecret"))) {
        throw AwsError("InvalidParameterException",
                       "Replication options do not apply to this operation", 400);
    }
    const auto caller = models::caller::Caller::request(request);
    if (operation == "CreateSecret") return create(service, region, body, input, caller);
    if (operation == "GetSecretValue") {
        const auto id = input.required("SecretId");
        const auto version_id = input.text("VersionId");
        return service.get(region, id, version_id, input.text("VersionStage"), caller);
    }
    if (operation == "PutSecretValue") {
        const auto id = input.required("SecretId");
        return service.put(region, id, catalog_json::decode<records::SecretWrite>(body), caller);
    }
    if (operation == "UpdateSecret") {
        const auto id = input.required("SecretId");
        const auto description = input.text("Description");
        const auto key = input.text("KmsKeyId");
        return service.update(region, id, description,
                              catalog_json::decode<records::SecretWrite>(body), key, caller);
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
    if (operation == "ListSecrets") return list(service, request, input);
    if (operation == "TagResource") {
        const auto add = tags_to_add(input);
        service.tags(region, input.required("SecretId"), add, {});
        return json::object();
    }
    if (operation == "UntagResource") {
        const auto keys = input.strings("TagKeys");
        if (keys.empty()) {
            throw AwsError("InvalidParameterException", "TagKeys must not be empty", 400);
        }
        service.tags(region, input.required("SecretId"), {}, keys);
        return json::object();
    }
    if (operation == "BatchGetSecretValue") {
        const auto scope =
            catalog_json::page_scope(request, "BatchGetSecretValue", request.body.view());
        return SecretsManagerEndpoint::batch(service, region, input, scope, caller);
    }
    if (std::find(extras.begin(), extras.end(), operation) != extras.end()) {
        return service.extra(region, operation, whole_body(body));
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
