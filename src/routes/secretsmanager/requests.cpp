/*
 * Turns a JSON request body into the typed inputs of the Secrets Manager service. A bad member is
 * not raised here but stored as a refusal in its own svc::Member, beside the members that read
 * well. Two paths lead there: Members throws an AwsError, which decoded catches and stores, while
 * required_text and region_list build the refusal themselves. The public decoders combine these
 * helpers and share no state, so which of several faults the client sees is decided by the
 * service, not by the reading order here.
 */
#include "routes/secretsmanager/requests.hpp"

#include <string_view>
#include <utility>

#include "models/aws/json_members.hpp"
#include "services/secretsmanager/errors.hpp"

namespace quoravin::routes::secretsmanager::requests {

namespace {

using models::aws::json_members::Members;
using nlohmann::json;
namespace errors = services::secretsmanager::errors;

constexpr std::uint64_t longest_password = 4096;
// region_list holds adding and removing to this limit alike, and its message spells the 10 out as
// text, so the two change together.
constexpr std::size_t max_replica_regions = 10;

// The member `read` decodes, or the refusal it throws.
template <class T, class Read>
svc::Member<T> decoded(Read read) {
    try {
        // Just AwsError becomes a refusal; another exception, such as std::bad_alloc, leaves the
        // decoder.
        return read();
    } catch (const AwsError& error) {
        return svc::Member<T>::refused(error);
    }
}

Members members_of(const json& body) { return Members(body, errors::member_rules); }

svc::Text required_text(const json& body, std::string_view name) {
    // A body that is no object goes straight to the end iterator and is refused like a missing
    // member. The is_string test has to come before get_ref, which throws on a value of another
    // type.
    const auto found = body.is_object() ? body.find(name) : body.end();
    if (found == body.end() || !found->is_string() ||
        found->get_ref<const std::string&>().empty()) {
        return svc::Text::refused(
            errors::invalid_parameter(std::string(name) + " must be a nonempty string"));
    }
    return found->get<std::string>();
}

svc::OptionalText optional_text(const json& body, std::string_view name) {
    return decoded<std::optional<std::string>>([&] { return members_of(body).text(name); });
}

svc::OptionalBool optional_bool(const json& body, std::string_view name) {
    return decoded<std::optional<bool>>([&] { return members_of(body).boolean(name); });
}

bool given(const json& body, std::string_view name) {
    return members_of(body).find(name) != nullptr;
}

// The list `member`, 1 to 10 elements long.
svc::Member<const json*> region_list(const json& body, const char* member) {
    const auto found = body.find(member);
    if (found == body.end() || !found->is_array()) {
        return svc::Member<const json*>::refused(
            errors::invalid_parameter(std::string(member) + " is required"));
    }
    if (found->empty() || found->size() > max_replica_regions) {
        return svc::Member<const json*>::refused(
            errors::invalid_parameter("Specify 1 to 10 replica regions"));
    }
    // The pointer leads into `body`, so it may be used as long as the caller's body lives and no
    // longer.
    return &*found;
}

svc::ReplicaRegions replica_regions(const json& body) {
    const auto list = region_list(body, "AddReplicaRegions");
    if (const auto* refusal = list.refusal()) return svc::ReplicaRegions::refused(*refusal);
    std::vector<svc::ReplicaRegionType> out;
    for (const auto& added : **list) {
        // A bad Region refuses its element, not the list:
        // [{"Region":"eu-west-1"},{"KmsKeyId":"k"}] gives two entries, the first false with its
        // region, the second true with a refusal.
        out.push_back(
            {added.is_object() && added.contains("KmsKeyId"), required_text(added, "Region")});
    }
    return out;
}

}  // namespace

svc::GetRandomPassword get_random_password(const json& body) {
    svc::GetRandomPassword out;
    // Throwing inside the lambda lets the range fault take the same way as the type faults of
    // Members. An absent member gives 32; 1 and 4096 pass, 0 and 4097 are refused.
    out.password_length = decoded<std::uint64_t>([&] {
        const auto given = members_of(body).unsigned_integer("PasswordLength");
        if (!given) return std::uint64_t{32};
        if (*given < 1 || *given > longest_password) {
            throw errors::invalid_parameter("PasswordLength must be 1 to 4096");
        }
        return *given;
    });
    out.exclude_characters = optional_text(body, "ExcludeCharacters");
    out.exclude_lowercase = optional_bool(body, "ExcludeLowercase");
    out.exclude_uppercase = optional_bool(body, "ExcludeUppercase");
    out.exclude_numbers = optional_bool(body, "ExcludeNumbers");
    out.exclude_punctuation = optional_bool(body, "ExcludePunctuation");
    out.include_space = optional_bool(body, "IncludeSpace");
    out.require_each_included_type = optional_bool(body, "RequireEachIncludedType");
    return out;
}

svc::ValidateResourcePolicy validate_resource_policy(const json& body) {
    return {required_text(body, "ResourcePolicy")};
}

svc::GetResourcePolicy get_resource_policy(const json& body) {
    return {required_text(body, "SecretId")};
}

svc::PutResourcePolicy put_resource_policy(const json& body) {
    // The braces fill the fields by position, and the first two values have the same type, so
    // swapping them would compile and exchange id and policy.
    return {required_text(body, "SecretId"), required_text(body, "ResourcePolicy"),
            optional_bool(body, "BlockPublicPolicy")};
}

svc::DeleteResourcePolicy delete_resource_policy(const json& body) {
    return {required_text(body, "SecretId")};
}

svc::RotateSecret rotate_secret(const json& body) {
    svc::RotateSecret out;
    out.rotation_rules = given(body, "RotationRules");
    out.rotation_token = given(body, "RotationToken");
    out.rotate_immediately = optional_bool(body, "RotateImmediately");
    out.secret_id = required_text(body, "SecretId");
    out.client_request_token = optional_text(body, "ClientRequestToken");
    out.rotation_lambda_arn = optional_text(body, "RotationLambdaARN");
    return out;
}

svc::CancelRotateSecret cancel_rotate_secret(const json& body) {
    return {required_text(body, "SecretId")};
}

svc::ReplicateSecretToRegions replicate_secret_to_regions(const json& body) {
    return {required_text(body, "SecretId"), replica_regions(body),
            optional_bool(body, "ForceOverwriteReplicaSecret")};
}

svc::CreateSecretReplicas create_secret_replicas(const json& body) {
    svc::CreateSecretReplicas out;
    const auto* replicas = members_of(body).find("AddReplicaRegions");
    // Absent and null both leave the list unset; a value such as "x" goes on to replica_regions
    // and comes back as a refusal.
    if (replicas != nullptr && !replicas->is_null())
        out.add_replica_regions = replica_regions(body);
    out.force_overwrite_replica_secret = optional_bool(body, "ForceOverwriteReplicaSecret");
    return out;
}

svc::RemoveRegionsFromReplication remove_regions_from_replication(const json& body) {
    using Regions = svc::Member<std::vector<std::string>>;
    svc::RemoveRegionsFromReplication out{required_text(body, "SecretId"), {}};
    const auto list = region_list(body, "RemoveReplicaRegions");
    if (const auto* refusal = list.refusal()) {
        out.remove_replica_regions = Regions::refused(*refusal);
        return out;
    }
    std::vector<std::string> regions;
    for (const auto& one : **list) {
        // One element that is no string refuses the whole member: for ["eu-west-1", 1] the region
        // already gathered is dropped. An empty string passes here.
        if (!one.is_string()) {
            out.remove_replica_regions =
                Regions::refused(errors::invalid_parameter("Replica regions must be strings"));
            return out;
        }
        regions.push_back(one.get<std::string>());
    }
    out.remove_replica_regions = std::move(regions);
    return out;
}

svc::StopReplicationToReplica stop_replication_to_replica(const json& body) {
    return {required_text(body, "SecretId")};
}

}  // namespace quoravin::routes::secretsmanager::requests
