// The operations of EFS by method and path, and the authorization targets of its requests. Pure
// functions and constant tables; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "routes/actions/action_map.hpp"
#include "services/observability/registry/path_rules.hpp"

namespace quoravin::routes::efs::actions {

using routes::actions::Input;
using routes::actions::Scope;
using routes::actions::Targets;

// The operation of each method and path below "/2015-02-01" ("{Name}": any one segment, which
// the operation reads as that input). The endpoint routes by these rows first; the audit, IAM and
// the operation inventory name calls by them alone.
inline constexpr services::observability::registry::paths::Rule path_rules[] = {
    {"GET", "file-systems", "DescribeFileSystems"},
    {"GET", "file-systems/{FileSystemId}", "DescribeFileSystems"},
    {"GET", "file-systems/{FileSystemId}/policy", "DescribeFileSystemPolicy"},
    {"GET", "file-systems/{FileSystemId}/backup-policy", "DescribeBackupPolicy"},
    {"GET", "file-systems/{FileSystemId}/lifecycle-configuration",
     "DescribeLifecycleConfiguration"},
    {"GET", "access-points", "DescribeAccessPoints"},
    {"GET", "access-points/{AccessPointId}", "DescribeAccessPoints"},
    {"GET", "mount-targets", "DescribeMountTargets"},
    {"GET", "mount-targets/{MountTargetId}/security-groups", "DescribeMountTargetSecurityGroups"},
    {"GET", "resource-tags/{ResourceId}", "ListTagsForResource"},
    {"GET", "tags/{FileSystemId}", "DescribeTags"},
    {"PUT", "file-systems/{FileSystemId}", "UpdateFileSystem"},
    {"PUT", "file-systems/{FileSystemId}/policy", "PutFileSystemPolicy"},
    {"PUT", "file-systems/{FileSystemId}/backup-policy", "PutBackupPolicy"},
    {"PUT", "file-systems/{FileSystemId}/lifecycle-configuration", "PutLifecycleConfiguration"},
    {"PUT", "file-systems/{FileSystemId}/protection", "UpdateFileSystemProtection"},
    {"PUT", "mount-targets/{MountTargetId}/security-groups", "ModifyMountTargetSecurityGroups"},
    {"POST", "file-systems", "CreateFileSystem"},
    {"POST", "access-points", "CreateAccessPoint"},
    {"POST", "mount-targets", "CreateMountTarget"},
    {"POST", "resource-tags/{ResourceId}", "TagResource"},
    {"POST", "create-tags/{FileSystemId}", "CreateTags"},
    {"POST", "delete-tags/{FileSystemId}", "DeleteTags"},
    {"DELETE", "file-systems/{FileSystemId}", "DeleteFileSystem"},
    {"DELETE", "file-systems/{FileSystemId}/policy", "DeleteFileSystemPolicy"},
    {"DELETE", "access-points/{AccessPointId}", "DeleteAccessPoint"},
    {"DELETE", "mount-targets/{MountTargetId}", "DeleteMountTarget"},
    {"DELETE", "resource-tags/{ResourceId}", "UntagResource"},
};

// "elasticfilesystem:{operation}" on "*" for every operation of `path_rules`; nothing for any
// other name.
std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input,
                               const AwsRequest& request);

}  // namespace quoravin::routes::efs::actions
