// The operations of EFS by method and path, and the authorization targets of its requests. Pure
// functions and constant tables; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "services/iam/actions/action_map.hpp"
#include "services/observability/registry/path_rules.hpp"

namespace quoravin::routes::efs::actions {

using services::iam::actions::Input;
using services::iam::actions::Scope;
using services::iam::actions::Targets;

// The operation of each method and path below "/2015-02-01" ("{x}": any one segment).
inline constexpr services::observability::registry::paths::Rule path_rules[] = {
    {"GET", "file-systems", "DescribeFileSystems"},
    {"GET", "file-systems/{x}", "DescribeFileSystems"},
    {"GET", "file-systems/{x}/policy", "DescribeFileSystemPolicy"},
    {"GET", "file-systems/{x}/backup-policy", "DescribeBackupPolicy"},
    {"GET", "file-systems/{x}/lifecycle-configuration", "DescribeLifecycleConfiguration"},
    {"GET", "access-points", "DescribeAccessPoints"},
    {"GET", "access-points/{x}", "DescribeAccessPoints"},
    {"GET", "mount-targets", "DescribeMountTargets"},
    {"GET", "mount-targets/{x}/security-groups", "DescribeMountTargetSecurityGroups"},
    {"GET", "resource-tags/{x}", "ListTagsForResource"},
    {"GET", "tags/{x}", "DescribeTags"},
    {"PUT", "file-systems/{x}", "UpdateFileSystem"},
    {"PUT", "file-systems/{x}/policy", "PutFileSystemPolicy"},
    {"PUT", "file-systems/{x}/backup-policy", "PutBackupPolicy"},
    {"PUT", "file-systems/{x}/lifecycle-configuration", "PutLifecycleConfiguration"},
    {"PUT", "file-systems/{x}/protection", "UpdateFileSystemProtection"},
    {"PUT", "mount-targets/{x}/security-groups", "ModifyMountTargetSecurityGroups"},
    {"POST", "file-systems", "CreateFileSystem"},
    {"POST", "access-points", "CreateAccessPoint"},
    {"POST", "mount-targets", "CreateMountTarget"},
    {"POST", "resource-tags/{x}", "TagResource"},
    {"POST", "create-tags/{x}", "CreateTags"},
    {"POST", "delete-tags/{x}", "DeleteTags"},
    {"DELETE", "file-systems/{x}", "DeleteFileSystem"},
    {"DELETE", "file-systems/{x}/policy", "DeleteFileSystemPolicy"},
    {"DELETE", "access-points/{x}", "DeleteAccessPoint"},
    {"DELETE", "mount-targets/{x}", "DeleteMountTarget"},
    {"DELETE", "resource-tags/{x}", "UntagResource"},
};

// "elasticfilesystem:{operation}" on "*" for every operation of `path_rules`; nothing for any
// other name.
std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input,
                               const AwsRequest& request);

}  // namespace quoravin::routes::efs::actions
