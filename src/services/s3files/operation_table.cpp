#include "services/s3files/operation_table.hpp"

#include "models/iam/principal.hpp"
#include "models/internal_headers.hpp"

namespace quoravin::services::s3files {

std::string Call::principal() const {
    return models::iam::principal_of(
        request.header(models::request::verified_arn_header).value_or(""));
}

namespace {

constexpr Terms unresolved{};                // runs on what its handler looks up itself
constexpr Terms resolves{true, false};       // the resource the input names must exist
constexpr Terms on_file_system{true, true};  // ... and it names one by "fileSystemId"

// clang-format off
constexpr auto operations = models::operation_table::table<Operation>({
    {"CreateFileSystem", false, create_file_system, unresolved},
    {"GetFileSystem", true, get_file_system, on_file_system},
    {"ListFileSystems", true, list_file_systems, unresolved},
    {"DeleteFileSystem", false, delete_file_system, on_file_system},
    {"CreateAccessPoint", false, create_access_point, unresolved},
    {"GetAccessPoint", true, get_access_point, resolves},
    {"ListAccessPoints", true, list_access_points, unresolved},
    {"DeleteAccessPoint", false, delete_access_point, resolves},
    {"CreateMountTarget", false, create_mount_target, unresolved},
    {"GetMountTarget", true, get_mount_target, resolves},
    {"ListMountTargets", true, list_mount_targets, unresolved},
    {"UpdateMountTarget", false, update_mount_target, unresolved},
    {"DeleteMountTarget", false, delete_mount_target, resolves},
    {"PutFileSystemPolicy", false, put_policy, on_file_system},
    {"GetFileSystemPolicy", true, get_policy, on_file_system},
    {"DeleteFileSystemPolicy", false, delete_policy, on_file_system},
    {"TagResource", false, tag_resource, resolves},
    {"UntagResource", false, untag_resource, resolves},
    {"ListTagsForResource", true, list_tags, resolves},
    {"GetSynchronizationConfiguration", true, get_synchronization, on_file_system},
    {"PutSynchronizationConfiguration", false, put_synchronization, on_file_system},
});
// clang-format on

}  // namespace

const Operation* operation_named(std::string_view name) { return operations.find(name); }

std::span<const Operation> operation_rows() { return operations.rows(); }

}  // namespace quoravin::services::s3files
