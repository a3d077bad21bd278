// The operations the Secrets Manager endpoint answers. The operation inventory of the registry is
// generated from this list (scripts/operation_inventory.py), so it changes with the endpoint.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::secretsmanager::operations {

inline constexpr std::string_view service = "secretsmanager";
inline constexpr std::array names{
    std::string_view("CreateSecret"),           std::string_view("GetSecretValue"),
    std::string_view("PutSecretValue"),         std::string_view("UpdateSecret"),
    std::string_view("DescribeSecret"),         std::string_view("DeleteSecret"),
    std::string_view("RestoreSecret"),          std::string_view("ListSecretVersionIds"),
    std::string_view("UpdateSecretVersionStage"), std::string_view("ListSecrets"),
    std::string_view("TagResource"),            std::string_view("UntagResource"),
    std::string_view("BatchGetSecretValue"),    std::string_view("GetRandomPassword"),
    std::string_view("PutResourcePolicy"),      std::string_view("GetResourcePolicy"),
    std::string_view("DeleteResourcePolicy"),   std::string_view("ValidateResourcePolicy"),
    std::string_view("RotateSecret"),           std::string_view("CancelRotateSecret"),
    std::string_view("ReplicateSecretToRegions"), std::string_view("RemoveRegionsFromReplication"),
    std::string_view("StopReplicationToReplica")};

}  // namespace quoravin::routes::secretsmanager::operations
