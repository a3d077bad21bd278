// The S3 Files operations on their decoded inputs (requests.hpp), each defined in the file of its
// family (file_systems.cpp, access_points.cpp, mount_targets.cpp, policies.cpp,
// synchronization.cpp); the request layer's operation table (routes/s3files/requests.hpp) names
// them. A handler runs on the calling thread with the call's `Call`: its checks and the calls to
// S3 and the authorizer first, then one `FileStore::transact` or one `FileStore::read`.
// Functions of their arguments and the store; safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "services/s3files/requests.hpp"

namespace quoravin::services::s3files {

class FileStore;

// One API request as its handler sees it: the store, the operation, the request's region, its
// time (whole seconds since the epoch, read once) and the principal the call counts to
// (principal_of the verified caller's ARN; empty when no caller was verified).
struct Call {
    FileStore& store;
    std::string_view operation;
    const std::string& region;
    std::int64_t now;
    std::string principal;
};

// File systems (file_systems.cpp).
nlohmann::json create_file_system(const Call& call, const CreateFileSystem& in);
nlohmann::json get_file_system(const Call& call, const GetFileSystem& in);
nlohmann::json list_file_systems(const Call& call, const ListFileSystems& in);
nlohmann::json delete_file_system(const Call& call, const DeleteFileSystem& in);
// Access points (access_points.cpp).
nlohmann::json create_access_point(const Call& call, const CreateAccessPoint& in);
nlohmann::json get_access_point(const Call& call, const GetAccessPoint& in);
nlohmann::json list_access_points(const Call& call, const ListAccessPoints& in);
nlohmann::json delete_access_point(const Call& call, const DeleteAccessPoint& in);
// Mount targets (mount_targets.cpp).
nlohmann::json create_mount_target(const Call& call, const CreateMountTarget& in);
nlohmann::json get_mount_target(const Call& call, const GetMountTarget& in);
nlohmann::json list_mount_targets(const Call& call, const ListMountTargets& in);
nlohmann::json update_mount_target(const Call& call, const UpdateMountTarget& in);
nlohmann::json delete_mount_target(const Call& call, const DeleteMountTarget& in);
// File-system policies and tags (policies.cpp).
nlohmann::json put_policy(const Call& call, const PutFileSystemPolicy& in);
nlohmann::json get_policy(const Call& call, const GetFileSystemPolicy& in);
nlohmann::json delete_policy(const Call& call, const DeleteFileSystemPolicy& in);
nlohmann::json tag_resource(const Call& call, const TagResource& in);
nlohmann::json untag_resource(const Call& call, const UntagResource& in);
nlohmann::json list_tags(const Call& call, const ListTagsForResource& in);
// Synchronisation (synchronization.cpp).
nlohmann::json get_synchronization(const Call& call, const GetSynchronizationConfiguration& in);
nlohmann::json put_synchronization(const Call& call, const PutSynchronizationConfiguration& in);

}  // namespace quoravin::services::s3files
