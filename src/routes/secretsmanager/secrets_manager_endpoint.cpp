/*
 * Answers the Secrets Manager JSON calls. respond hands the request to answer, which parses it and
 * lets route look up the operation in operations_table, refuse options that do not apply and run
 * the row's handler; an AwsError thrown on the way becomes the error reply. Handlers read members
 * from the parsed JsonInput or decode the whole body through requests::, then call the service.
 * permission_targets and authorization supply the ARNs and policies of the secrets a request
 * names. A static_assert ties the table to operations::names, so a new operation goes into both.
 */
#include "routes/secretsmanager/secrets_manager_endpoint.hpp"

#include "models/caller.hpp"
#include "models/iam/acting.hpp"
#include "models/json/reader.hpp"
#include "models/operation_table.hpp"
#include "models/secretsmanager/arns.hpp"
#include "models/secretsmanager/requests.hpp"
#include "routes/actions/action_map.hpp"
#include "routes/protocol/catalog_json.hpp"
#include "routes/protocol/reply.hpp"
#include "routes/secretsmanager/operations.hpp"
#include "routes/secretsmanager/requests.hpp"
#include "services/secretsmanager/errors.hpp"
#include "services/secretsmanager/password.hpp"
#include "services/secretsmanager/secrets_manager.hpp"

namespace quoravin::routes::secretsmanager {

namespace {

using json_input::JsonInput;
using nlohmann::json;
using services::secretsmanager::SecretRotation;
using services::secretsmanager::SecretsManager;
namespace catalog_json = protocol::catalog_json;
namespace records = models::secretsmanager;

// Whether the body gives `name` a value other than null.
bool given(const JsonInput& input, const char* name) {
    const auto& members = input.members();
    const auto found = members.find(name);
    // Null counts as absent, so {"KmsKeyId": null} gets past the option checks in route.
    return found != members.end() && !found->is_null();
}

// The body as a JSON value, for the members read from it whole.
json whole_body(std::string_view body) {
    // This reads the body a second time: answer has already parsed it into a JsonInput, while the
    // decoders in requests:: take the plain JSON value. The parser's own message is dropped for a
    // fixed text.
    try {
        return models::json::parse(body);
    } catch (const std::exception&) {
        throw AwsError::client("ValidationException", "Invalid JSON request");
    }
}

// Faults in the record, the key or the JSON itself are thrown before the service runs. Faults in
// the replica options travel inside the decoded value instead, so a CreateSecret for an existing
// name is refused for the name first.
json create(SecretsManager& service, const std::string& region, std::string_view body,
            const JsonInput& input, const models::caller::Caller& caller) {
    const auto record = catalog_json::decode<records::CreateSecret>(body);
    const auto key = input.text("KmsKeyId");
    return service.create(region, record, key, caller,
                          requests::create_secret_replicas(whole_body(body)));
}

json versions(SecretsManager& service, const AwsRequest& request, const JsonInput& input) {
    const auto id = input.required("SecretId");
    const auto include = input.boolean("IncludeDeprecated").value_or(false);
    const auto scope =
        catalog_json::page_scope(request, "ListSecretVersionIds", request.body.view());
    auto out = service.versions(request.region.name(), id, include);
    auto listing = std::move(out["Versions"]).get<std::vector<json>>();
    auto page = catalog_json::page(std::move(listing), input, "Versions", 100, scope);
    // The page's members are laid over the service's answer: the full list under "Versions" gives
    // way to the page, and the answer's other members stay.
    for (auto& [member, value] : page.items()) out[member] = std::move(value);
    return out;
}

// ListSecrets: one page of at most 100 entries, of which only the page's are rendered.
json list(SecretsManager& service, const AwsRequest& request, const JsonInput& input) {
    // The comparison is exact, so "ASC" is refused. Absent and "asc" both pass false as the last
    // argument of service.list; "desc" passes true.
    const auto order = input.text("SortOrder");
    if (order && *order != "asc" && *order != "desc") {
        throw AwsError("InvalidParameterException", "Invalid SortOrder", 400);
    }
    const auto chosen = filters(input);
    const bool with_deleted = input.boolean("IncludePlannedDeletion").value_or(false);
    const auto scope = catalog_json::page_scope(request, "ListSecrets", request.body.view());
    const auto listing = service.list(request.region.name(), chosen, with_deleted, order == "desc");
    // The pager gets the listing's size and a callback for a range, unlike the finished vector
    // that `versions` passes. Asked for start 100 and size 100, the callback slices and renders
    // those hundred secrets. It borrows `listing`, so it has to run before this function returns.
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
    // Absent, null and an empty list end in the same refusal, since `out` stays empty in each
    // case.
    if (found != input.members().end() && !found->is_null()) {
        try {
            // Just JSON errors are turned into the general invalid-members error; another
            // exception from tag_list keeps its own code and message.
            out = records::tag_list(*found);
        } catch (const json::exception&) {
            throw catalog_json::invalid_members();
        }
    }
    if (out.empty()) throw AwsError("InvalidParameterException", "Tags must not be empty", 400);
    return out;
}

using Caller = models::caller::Caller;
using Handler = json (*)(SecretsManager& service, std::string_view operation,
                         const AwsRequest& request, const JsonInput& input, const Caller& caller);

// What the dispatch reads of an operation beyond its handler: the members of other operations
// that it takes, and whether a rotation backend reads its members (RotationToken among them).
struct Terms {
    // The flags default to false, so a new row refuses a key and the replication options until it
    // says otherwise. route gives an unknown operation the same defaults.
    bool keyed = false;       // "KmsKeyId"
    bool replicates = false;  // "AddReplicaRegions", "ForceOverwriteReplicaSecret"
    // This matters when a rotation backend exists; without one, RotateSecret goes through the
    // checks in route like the other rows and ends in rotation_unavailable.
    bool rotates = false;
};
using Operation = models::operation_table::Operation<Handler, Terms>;

json create_secret(SecretsManager& service, std::string_view, const AwsRequest& request,
                   const JsonInput& input, const Caller& caller) {
    return create(service, request.region.name(), request.body.view(), input, caller);
}

json get_value(SecretsManager& service, std::string_view, const AwsRequest& request,
               const JsonInput& input, const Caller& caller) {
    // The members are read into locals one after another because C++ leaves the evaluation order
    // of call arguments open. If SecretId and VersionId are both bad, SecretId is the one refused.
    // VersionStage can stay in the call, being the last member left to read.
    const auto id = input.required("SecretId");
    const auto version_id = input.text("VersionId");
    return service.get(request.region.name(), id, version_id, input.text("VersionStage"), caller);
}

json put_value(SecretsManager& service, std::string_view, const AwsRequest& request,
               const JsonInput& input, const Caller& caller) {
    // Reading SecretId first puts its fault ahead of one that decoding the SecretWrite finds.
    const auto id = input.required("SecretId");
    return service.put(request.region.name(), id,
                       catalog_json::decode<records::SecretWrite>(request.body.view()), caller);
}

json update_secret(SecretsManager& service, std::string_view, const AwsRequest& request,
                   const JsonInput& input, const Caller& caller) {
    // Three members are read ahead of the decode, so a KmsKeyId of the wrong type is reported
    // before a fault the decode finds.
    const auto id = input.required("SecretId");
    const auto description = input.text("Description");
    const auto key = input.text("KmsKeyId");
    return service.update(request.region.name(), id, description,
                          catalog_json::decode<records::SecretWrite>(request.body.view()), key,
                          caller);
}

json describe_secret(SecretsManager& service, std::string_view, const AwsRequest& request,
                     const JsonInput& input, const Caller&) {
    return service.describe(request.region.name(), input.required("SecretId"));
}

json delete_secret(SecretsManager& service, std::string_view, const AwsRequest& request,
                   const JsonInput& input, const Caller&) {
    const auto id = input.required("SecretId");
    // An absent flag counts as false. The handler does not weigh the flag against the recovery
    // window; service.delete_secret gets both.
    const auto force = input.boolean("ForceDeleteWithoutRecovery").value_or(false);
    return service.delete_secret(request.region.name(), id, force,
                                 input.integer("RecoveryWindowInDays"));
}

json restore_secret(SecretsManager& service, std::string_view, const AwsRequest& request,
                    const JsonInput& input, const Caller&) {
    return service.restore(request.region.name(), input.required("SecretId"));
}

json list_versions(SecretsManager& service, std::string_view, const AwsRequest& request,
                   const JsonInput& input, const Caller&) {
    return versions(service, request, input);
}

json move_stage(SecretsManager& service, std::string_view, const AwsRequest& request,
                const JsonInput& input, const Caller&) {
    // SecretId and VersionStage are required, while the two version ids may be absent and go to
    // the service as optional values.
    const auto id = input.required("SecretId");
    const auto stage = input.required("VersionStage");
    const auto move_to = input.text("MoveToVersionId");
    return service.move_stage(request.region.name(), id, stage, move_to,
                              input.text("RemoveFromVersionId"));
}

json list_secrets(SecretsManager& service, std::string_view, const AwsRequest& request,
                  const JsonInput& input, const Caller&) {
    return list(service, request, input);
}

json tag(SecretsManager& service, std::string_view, const AwsRequest& request,
         const JsonInput& input, const Caller&) {
    // The tags are checked ahead of SecretId, so a call with an empty list and no SecretId is
    // refused for the tags.
    const auto add = tags_to_add(input);
    service.tags(request.region.name(), input.required("SecretId"), add, {});
    return json::object();
}

json untag(SecretsManager& service, std::string_view, const AwsRequest& request,
           const JsonInput& input, const Caller&) {
    const auto keys = input.strings("TagKeys");
    if (keys.empty()) throw AwsError("InvalidParameterException", "TagKeys must not be empty", 400);
    // TagResource uses the same service call: the third argument holds the tags to add, the fourth
    // the keys to remove, and empty braces stand for the side not used.
    service.tags(request.region.name(), input.required("SecretId"), {}, keys);
    return json::object();
}

json batch_get(SecretsManager& service, std::string_view, const AwsRequest& request,
               const JsonInput& input, const Caller& caller) {
    // The scope is made here because `batch` receives the input but not the request from which the
    // scope is derived.
    const auto scope =
        catalog_json::page_scope(request, "BatchGetSecretValue", request.body.view());
    return SecretsManagerEndpoint::batch(service, request.region.name(), input, scope, caller);
}

// The operations whose members the service reads one by one, from the body read whole: the
// decoder of their input and the component that serves it.
json random_password(SecretsManager&, std::string_view, const AwsRequest& request, const JsonInput&,
                     const Caller&) {
    // No secret is involved, so the service argument goes unused. A bad member stays a refusal
    // inside the decoded value until random_password reads it.
    return services::secretsmanager::random_password(
        requests::get_random_password(whole_body(request.body.view())));
}

json validate_policy(SecretsManager& service, std::string_view, const AwsRequest& request,
                     const JsonInput&, const Caller&) {
    // This policy handler passes no region: its input is a policy text and names no secret.
    return service.policies().validate(
        requests::validate_resource_policy(whole_body(request.body.view())));
}

json get_policy(SecretsManager& service, std::string_view, const AwsRequest& request,
                const JsonInput&, const Caller&) {
    return service.policies().get(request.region.name(),
                                  requests::get_resource_policy(whole_body(request.body.view())));
}

json put_policy(SecretsManager& service, std::string_view, const AwsRequest& request,
                const JsonInput&, const Caller&) {
    // A bad SecretId, policy or flag does not throw during this decode; `put` meets the refusals
    // in its own order, after the body has proved to be valid JSON.
    return service.policies().put(request.region.name(),
                                  requests::put_resource_policy(whole_body(request.body.view())));
}

json delete_policy(SecretsManager& service, std::string_view, const AwsRequest& request,
                   const JsonInput&, const Caller&) {
    return service.policies().remove(
        request.region.name(), requests::delete_resource_policy(whole_body(request.body.view())));
}

json cancel_rotation(SecretsManager& service, std::string_view, const AwsRequest& request,
                     const JsonInput&, const Caller&) {
    // Cancelling has no test for a rotation backend here, unlike RotateSecret; route sends it to
    // this handler like an ordinary row.
    return service.rotation().cancel(
        request.region.name(), requests::cancel_rotate_secret(whole_body(request.body.view())));
}

// RotateSecret without a rotation backend (`route` runs it with one): refused once the body
// reads whole, as the other operations of this table read it.
json rotation_unavailable(SecretsManager&, std::string_view, const AwsRequest& request,
                          const JsonInput&, const Caller&) {
    (void)whole_body(request.body.view());
    throw services::secretsmanager::errors::rotation_unavailable();
}

json replicate(SecretsManager& service, std::string_view, const AwsRequest& request,
               const JsonInput&, const Caller&) {
    // The table row has to set `replicates`, or route would refuse the very AddReplicaRegions this
    // operation takes.
    return service.replication().replicate(
        request.region.name(),
        requests::replicate_secret_to_regions(whole_body(request.body.view())));
}

json remove_regions(SecretsManager& service, std::string_view, const AwsRequest& request,
                    const JsonInput&, const Caller&) {
    // The member read here is RemoveReplicaRegions, so the row leaves `replicates` unset and route
    // refuses an AddReplicaRegions sent along.
    return service.replication().remove(
        request.region.name(),
        requests::remove_regions_from_replication(whole_body(request.body.view())));
}

json stop_replication(SecretsManager& service, std::string_view, const AwsRequest& request,
                      const JsonInput&, const Caller&) {
    return service.replication().stop(request.region.name(), requests::stop_replication_to_replica(
                                                                 whole_body(request.body.view())));
}

// clang-format off
constexpr auto operations_table = models::operation_table::table<Operation>({
    {"CreateSecret", false, create_secret, {.keyed = true, .replicates = true}},
    {"GetSecretValue", true, get_value},
    {"PutSecretValue", false, put_value},
    {"UpdateSecret", false, update_secret, {.keyed = true}},
    {"DescribeSecret", true, describe_secret},
    {"DeleteSecret", false, delete_secret},
    {"RestoreSecret", false, restore_secret},
    {"ListSecretVersionIds", true, list_versions},
    {"UpdateSecretVersionStage", false, move_stage},
    {"ListSecrets", true, list_secrets},
    {"TagResource", false, tag},
    {"UntagResource", false, untag},
    {"BatchGetSecretValue", true, batch_get},
    {"GetRandomPassword", true, random_password},
    {"ValidateResourcePolicy", false, validate_policy},
    {"GetResourcePolicy", true, get_policy},
    {"PutResourcePolicy", false, put_policy},
    {"DeleteResourcePolicy", false, delete_policy},
    {"CancelRotateSecret", false, cancel_rotation},
    {"RotateSecret", false, rotation_unavailable, {.rotates = true}},
    {"ReplicateSecretToRegions", false, replicate, {.replicates = true}},
    {"RemoveRegionsFromReplication", false, remove_regions},
    {"StopReplicationToReplica", false, stop_replication},
});
// clang-format on
static_assert(models::operation_table::lists_exactly(operations_table, operations::names));

json route(SecretsManager& service, const std::string& operation, const AwsRequest& request,
           const JsonInput& input, const SecretRotation::RotationCheck& check) {
    // An unknown operation has no row and runs through the option checks with default Terms. With
    // a KmsKeyId it is therefore answered UnsupportedOperation, and without such options
    // UnknownOperationException.
    const auto* row = operations_table.find(operation);
    const Terms terms = row == nullptr ? Terms{} : row->terms;
    // With a backend, RotateSecret leaves before the checks below, because its decoder notes a
    // RotationToken that they would refuse. `check` goes along so that the service can have the
    // function and the secret's ARN examined.
    if (terms.rotates && service.rotation().rotates()) {
        return service.rotation().rotate(
            request.region.name(), requests::rotate_secret(whole_body(request.body.view())), check);
    }
    // KmsKeyId depends on the row, RotationToken does not: CreateSecret may name a key, yet is
    // refused if it also gives a token. A KmsKeyId inside an element of AddReplicaRegions is not
    // seen, since `given` looks at top-level members.
    if ((!terms.keyed && given(input, "KmsKeyId")) || given(input, "RotationToken")) {
        throw AwsError("UnsupportedOperation",
                       "Custom KMS, replication and rotation are not implemented", 400);
    }
    // Presence counts, not the value: UpdateSecret with ForceOverwriteReplicaSecret set to false
    // is refused, while null passes.
    if (!terms.replicates &&
        (given(input, "AddReplicaRegions") || given(input, "ForceOverwriteReplicaSecret"))) {
        throw AwsError("InvalidParameterException",
                       "Replication options do not apply to this operation", 400);
    }
    const auto caller = Caller::request(request);
    if (row == nullptr) {
        throw AwsError::client("UnknownOperationException",
                               "Operation is not implemented by Secrets Manager");
    }
    // The null test above has to stay ahead of this call. What the handler throws as an AwsError
    // is turned into a reply by answer.
    return row->handler(service, operation, request, input, caller);
}

}  // namespace

AwsResponse answer(SecretsManager& service, const AwsRequest& request,
                   const protocol::reply::JsonReply& reply,
                   const SecretRotation::RotationCheck& check) {
    // The first function parses, dispatches and builds the success reply; the second builds the
    // reply for an AwsError. Both use request.request_id, so a refused call carries the same id a
    // successful one would.
    return models::endpoint::guarded_answer(
        "Secrets Manager request",
        [&] {
            const auto input = catalog_json::json_request(request, target_prefix);
            return reply.success(
                request.request_id,
                route(service, catalog_json::operation_name(request), request, input, check));
        },
        [&](const AwsError& error) { return reply.error(error, request.request_id); });
}

models::endpoint::PermissionTargets SecretsManagerEndpoint::permission_targets(
    const AwsRequest& request) const {
    auto mapping = routes::actions::ActionMap(service_->account()).targets(request);
    if (mapping.kind != routes::actions::Mapping::Kind::Mapped) return std::nullopt;
    for (auto& target : mapping.targets) {
        // "*" names no single secret and stays. A name such as `db` is replaced by the ARN the
        // service finds for it, so that name and ARN lead to the same target; where arn_of finds
        // none, the resource stays as written.
        if (target.resource == "*") continue;
        if (auto arn = service_->arn_of(request.region.name(), target.resource)) {
            target.resource = std::move(*arn);
        }
    }
    // `targets` is a member of a local, not a local itself, so without the move it would be
    // copied.
    return std::move(mapping.targets);
}

models::authorization::ResourceAuthorization SecretsManagerEndpoint::authorization(
    const AwsRequest& request, std::string_view, std::string_view resource) const {
    models::authorization::ResourceAuthorization out;
    // Another service's resource (a rotation's function) is never a secret, whatever its name.
    if (resource.starts_with("arn:") && !models::secretsmanager::secretsmanager_arn(resource)) {
        return out;
    }
    // The lookup uses the request's region, and the policy is filed under the resource exactly as
    // it was passed in. A secret without a policy gives an empty result, as another service's ARN
    // does above.
    if (auto policy = service_->resource_policy(request.region.name(), resource)) {
        out.policies.push_back({std::string(resource), std::move(*policy)});
    }
    return out;
}

// `rotation` may be empty: respond then runs the call without an invocation check.
SecretsManagerEndpoint::SecretsManagerEndpoint(std::shared_ptr<SecretsManager> service,
                                               RotationAccess rotation)
    : JsonEndpoint(std::move(service)), rotation_(std::move(rotation)) {}

// Returns quietly if the rotation may invoke the function and throws otherwise. rotation_ has to
// be set, which respond sees to by passing this check just in that case.
void SecretsManagerEndpoint::require_invocation(const AwsRequest& request,
                                                const std::string& function,
                                                const std::string& secret_arn) const {
    namespace acting = models::iam::acting;
    constexpr const auto& site =
        acting::site("secretsmanager", "RotateSecret", "lambda:InvokeFunction");
    // Her own right first, so that a caller who may not invoke the function hears that; then
    // the function's own policy letting Secrets Manager invoke it (a function that does not
    // exist has none).
    auto hers = site;
    // The copy asks about the caller's side alone; `site` stays unchanged for the second question.
    hers.need = acting::Need::caller;
    const auto& access = rotation_->access;
    // The two refusals differ in status as well as in text: 403 when the caller lacks the right,
    // 400 when the function does not admit Secrets Manager.
    if (!access.acting_allowed(request, hers, function, secret_arn)) {
        throw AwsError("AccessDeniedException", not_authorized_text(request, site.action, function),
                       403);
    }
    if (!access.acting_allowed(request, site, function, secret_arn)) {
        throw AwsError("AccessDeniedException",
                       "Secrets Manager cannot invoke the specified Lambda function. Ensure that "
                       "the function policy grants access to the principal "
                       "secretsmanager.amazonaws.com.",
                       400);
    }
}

AwsResponse SecretsManagerEndpoint::respond(AwsRequest request) const {
    if (!rotation_) return answer(*service_, request, reply_);
    // The lambda borrows `request`, which is this function's own parameter and lives until answer
    // returns. The check may run during the call but must not be kept beyond it.
    return answer(*service_, request, reply_,
                  [&](const std::string& function, const std::string& secret_arn) {
                      require_invocation(request, function, secret_arn);
                  });
}

}  // namespace quoravin::routes::secretsmanager
