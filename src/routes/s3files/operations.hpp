// The operations the S3 Files endpoint serves, all those of the service's API model. The
// operation inventory of the registry is generated from this list
// (scripts/operation_inventory.py), so it changes with the endpoint.
#pragma once

#include <array>
#include <string_view>

#include "models/operation_table.hpp"

namespace quoravin::routes::s3files::operations {

inline constexpr std::string_view service = "s3files";
inline constexpr std::array names{
    // file systems
    std::string_view("CreateFileSystem"), std::string_view("GetFileSystem"),
    std::string_view("ListFileSystems"), std::string_view("DeleteFileSystem"),
    // access points
    std::string_view("CreateAccessPoint"), std::string_view("GetAccessPoint"),
    std::string_view("ListAccessPoints"), std::string_view("DeleteAccessPoint"),
    // mount targets
    std::string_view("CreateMountTarget"), std::string_view("GetMountTarget"),
    std::string_view("ListMountTargets"), std::string_view("UpdateMountTarget"),
    std::string_view("DeleteMountTarget"),
    // file-system policies
    std::string_view("PutFileSystemPolicy"), std::string_view("GetFileSystemPolicy"),
    std::string_view("DeleteFileSystemPolicy"),
    // tags
    std::string_view("TagResource"), std::string_view("UntagResource"),
    std::string_view("ListTagsForResource"),
    // synchronisation
    std::string_view("GetSynchronizationConfiguration"),
    std::string_view("PutSynchronizationConfiguration")};

// True for an operation of the list.
constexpr bool served(std::string_view operation) {
    return models::operation_table::listed(names, operation);
}

// Reads only: the "Get" and "List" operations.
constexpr bool read_only(std::string_view operation) {
    return operation.starts_with("Get") || operation.starts_with("List");
}

}  // namespace quoravin::routes::s3files::operations
