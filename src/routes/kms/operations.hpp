// The operations the KMS endpoint answers. The operation inventory of the registry is generated
// from this list (scripts/operation_inventory.py), so it changes with the endpoint.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::kms::operations {

inline constexpr std::string_view service = "kms";
inline constexpr std::array names{
    std::string_view("CreateKey"),          std::string_view("ListKeys"),
    std::string_view("DescribeKey"),        std::string_view("GetKeyPolicy"),
    std::string_view("GetKeyRotationStatus"), std::string_view("EnableKey"),
    std::string_view("DisableKey"),         std::string_view("CancelKeyDeletion"),
    std::string_view("EnableKeyRotation"),  std::string_view("DisableKeyRotation"),
    std::string_view("RotateKeyOnDemand"),  std::string_view("ScheduleKeyDeletion"),
    std::string_view("PutKeyPolicy"),       std::string_view("Encrypt"),
    std::string_view("Decrypt"),            std::string_view("GenerateDataKey"),
    std::string_view("ListResourceTags")};

}  // namespace quoravin::routes::kms::operations
