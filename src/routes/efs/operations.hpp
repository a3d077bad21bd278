// The operations the EFS endpoint routes. The operation inventory of the registry is generated
// from this list (scripts/operation_inventory.py), so it changes with the endpoint.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::efs::operations {

inline constexpr std::string_view service = "elasticfilesystem";
inline constexpr std::array names{
    // file systems and their settings
    std::string_view("CreateFileSystem"), std::string_view("DescribeFileSystems"),
    std::string_view("UpdateFileSystem"), std::string_view("DeleteFileSystem"),
    std::string_view("DescribeFileSystemPolicy"), std::string_view("PutFileSystemPolicy"),
    std::string_view("DeleteFileSystemPolicy"), std::string_view("DescribeBackupPolicy"),
    std::string_view("PutBackupPolicy"), std::string_view("DescribeLifecycleConfiguration"),
    std::string_view("PutLifecycleConfiguration"), std::string_view("UpdateFileSystemProtection"),
    // access points
    std::string_view("CreateAccessPoint"), std::string_view("DescribeAccessPoints"),
    std::string_view("DeleteAccessPoint"),
    // mount targets
    std::string_view("CreateMountTarget"), std::string_view("DescribeMountTargets"),
    std::string_view("DeleteMountTarget"), std::string_view("DescribeMountTargetSecurityGroups"),
    std::string_view("ModifyMountTargetSecurityGroups"),
    // tags
    std::string_view("ListTagsForResource"), std::string_view("TagResource"),
    std::string_view("UntagResource"), std::string_view("DescribeTags"),
    std::string_view("CreateTags"), std::string_view("DeleteTags")};

}  // namespace quoravin::routes::efs::operations
