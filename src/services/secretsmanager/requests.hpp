// The inputs of the Secrets Manager operations whose members the service reads one by one, as
// the request layer decodes them (routes/secretsmanager/requests.hpp): one struct per operation
// with the members of the API's model. A member holds its checked value or the refusal its
// decoding met, which the operation raises where it reads that member, so a call with several
// faults is refused for the one the service meets first. The whole records CreateSecret,
// SecretWrite and SecretFilter are models/secretsmanager/requests.hpp. Plain values, made once
// per call and read only after; safe to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/decoded_member.hpp"

namespace quoravin::services::secretsmanager {

// A decoded member: its value, or the AwsError reading it throws (models/decoded_member.hpp).
template <class T>
using Member = models::decoding::Member<T>;

// A nonempty text, refused as "<member> must be a nonempty string".
using Text = Member<std::string>;
// Absent: none; refused as "<member> must be a string" (null too).
using OptionalText = Member<std::optional<std::string>>;
// Absent: none; refused as "<member> must be a boolean" (null too).
using OptionalBool = Member<std::optional<bool>>;

struct GetRandomPassword {
    Member<std::uint64_t> password_length{32};  // 1..4096, 32 when absent
    OptionalText exclude_characters;
    OptionalBool exclude_lowercase;
    OptionalBool exclude_uppercase;
    OptionalBool exclude_numbers;
    OptionalBool exclude_punctuation;
    OptionalBool include_space;
    OptionalBool require_each_included_type;
};

struct ValidateResourcePolicy {
    Text resource_policy;
};
struct GetResourcePolicy {
    Text secret_id;
};
struct PutResourcePolicy {
    Text secret_id;
    Text resource_policy;
    OptionalBool block_public_policy;
};
struct DeleteResourcePolicy {
    Text secret_id;
};

struct RotateSecret {
    // Whether RotationRules and RotationToken are given (null too): a scheduled or delegated
    // rotation, which the service does not serve.
    bool rotation_rules = false;
    bool rotation_token = false;
    OptionalBool rotate_immediately;
    Text secret_id;
    OptionalText client_request_token;
    OptionalText rotation_lambda_arn;
};
struct CancelRotateSecret {
    Text secret_id;
};

// One element of AddReplicaRegions.
struct ReplicaRegionType {
    bool kms_key_id = false;  // given (null too): a customer key, which replicas do not take
    Text region;
};
// AddReplicaRegions: refused as "AddReplicaRegions is required" when absent or no list, "Specify 1
// to 10 replica regions" for an empty or longer one.
using ReplicaRegions = Member<std::vector<ReplicaRegionType>>;

struct ReplicateSecretToRegions {
    Text secret_id;
    ReplicaRegions add_replica_regions;
    OptionalBool force_overwrite_replica_secret;
};
// The replication members of CreateSecret: AddReplicaRegions is none when absent or null.
struct CreateSecretReplicas {
    std::optional<ReplicaRegions> add_replica_regions;
    OptionalBool force_overwrite_replica_secret;
};
struct RemoveRegionsFromReplication {
    Text secret_id;
    // As AddReplicaRegions for the list ("RemoveReplicaRegions is required" ...), then "Replica
    // regions must be strings".
    Member<std::vector<std::string>> remove_replica_regions;
};
struct StopReplicationToReplica {
    Text secret_id;
};

}  // namespace quoravin::services::secretsmanager
