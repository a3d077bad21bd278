// The decoders of the Secrets Manager inputs the service reads member by member
// (services/secretsmanager/requests.hpp), from the request's body as a JSON value. Each member is
// read as the service once read it from the body: a member of the wrong type, null included,
// is refused as "InvalidParameterException" (400) "<member> must be a string" (a boolean, an
// integer), a required text that is absent, no text or empty as "<member> must be a nonempty
// string"; the refusal travels with the member, to be raised where the operation reads it. A
// body that is no object has no members. Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "services/secretsmanager/requests.hpp"

namespace quoravin::routes::secretsmanager::requests {

namespace svc = services::secretsmanager;

// PasswordLength (an integer 1 to 4096: "PasswordLength must be 1 to 4096"), ExcludeCharacters
// and the six flags.
svc::GetRandomPassword get_random_password(const nlohmann::json& body);
svc::ValidateResourcePolicy validate_resource_policy(const nlohmann::json& body);
svc::GetResourcePolicy get_resource_policy(const nlohmann::json& body);
svc::PutResourcePolicy put_resource_policy(const nlohmann::json& body);
svc::DeleteResourcePolicy delete_resource_policy(const nlohmann::json& body);
svc::RotateSecret rotate_secret(const nlohmann::json& body);
svc::CancelRotateSecret cancel_rotate_secret(const nlohmann::json& body);
// Each element of AddReplicaRegions: whether it names a KmsKeyId, and its Region (an element
// that is no object has none).
svc::ReplicateSecretToRegions replicate_secret_to_regions(const nlohmann::json& body);
svc::CreateSecretReplicas create_secret_replicas(const nlohmann::json& body);
svc::RemoveRegionsFromReplication remove_regions_from_replication(const nlohmann::json& body);
svc::StopReplicationToReplica stop_replication_to_replica(const nlohmann::json& body);

}  // namespace quoravin::routes::secretsmanager::requests
