// The inputs of the S3 Files operations as the request layer decodes them
// (routes/s3files/requests.hpp), one struct per operation with the members of the API's model (an
// operation that names only its file system, access point or mount target takes that struct
// itself). A text, number or flag of another type than the operation reads is none, as an
// absent one is; the members the service checks piece by piece and keeps as they are given (tags,
// POSIX users, directories, security groups, synchronisation rules) stay JSON documents. Plain
// values, made once per call and only read after; safe to share between threads.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "models/decoded_member.hpp"

namespace quoravin::services::s3files {

using Text = std::optional<std::string>;
// A member as the call gives it, null included.
using Document = std::optional<nlohmann::json>;

// One page of a listing: "nextToken", "maxResults" (a non-negative integer; another value: none)
// and what a token is bound to beside the region and the operation: the call's other members.
struct PageRequest {
    Text next_token;
    std::optional<std::uint64_t> max_results;
    nlohmann::json scope;
};

struct FileSystemNamed {
    Text file_system_id;
};
struct AccessPointNamed {
    Text access_point_id;
};
struct MountTargetNamed {
    Text mount_target_id;
};
// The listings of access points and mount targets: the file system they belong to, named by
// "fileSystemId" or by an access point of it.
struct OwnedListing {
    Text file_system_id;
    Text access_point_id;
    PageRequest page;
};

// File systems.
struct CreateFileSystem {
    Text bucket;
    Text prefix;
    Text client_token;
    Document kms_key_id;
    Text role_arn;
    Document tags;
    // The call's members but its "clientToken", as a repeat under the same token must match
    // them (their JSON text).
    std::string fingerprint;
};
using GetFileSystem = FileSystemNamed;
struct ListFileSystems {
    Document bucket;
    PageRequest page;
};
struct DeleteFileSystem : FileSystemNamed {
    std::optional<bool> force_delete;
};

// Access points.
struct CreateAccessPoint : FileSystemNamed {
    Document posix_user;
    // "rootDirectory" (null: absent), and the path it names ("/" when it names none), refused
    // with the model's bounds (at most 100 characters, four directories) where it is read.
    Document root_directory;
    models::decoding::Member<std::string> root_path;
    Document tags;
    Text client_token;
    // The call's members, as a repeat under the same token must match them (their JSON text).
    std::string fingerprint;
};
using GetAccessPoint = AccessPointNamed;
using ListAccessPoints = OwnedListing;
using DeleteAccessPoint = AccessPointNamed;

// Mount targets.
struct CreateMountTarget : FileSystemNamed {
    Text subnet_id;
    Document security_groups;
    Document ip_address_type;
    Document ipv4_address;
    Document ipv6_address;
};
using GetMountTarget = MountTargetNamed;
using ListMountTargets = OwnedListing;
struct UpdateMountTarget : MountTargetNamed {
    // The resource the call names, as FileStore::resource resolves it.
    Text resource;
    Document security_groups;
};
using DeleteMountTarget = MountTargetNamed;

// Policies and tags.
struct PutFileSystemPolicy : FileSystemNamed {
    Text policy;
};
using GetFileSystemPolicy = FileSystemNamed;
using DeleteFileSystemPolicy = FileSystemNamed;
struct TagResource {
    Text resource_id;
    Document tags;
};
struct UntagResource {
    Text resource_id;
    // The "tagKeys" array; none for another type.
    Document tag_keys;
};
struct ListTagsForResource {
    Text resource_id;
    PageRequest page;
};

// Synchronisation.
using GetSynchronizationConfiguration = FileSystemNamed;
struct PutSynchronizationConfiguration : FileSystemNamed {
    Document latest_version_number;
    Document import_data_rules;
    Document expiration_data_rules;
};

}  // namespace quoravin::services::s3files
