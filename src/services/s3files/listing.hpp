// The items of the access-point and mount-target listings: the records of a region's file
// systems, filtered by a file system the request names. Pure; the caller holds the store's lock.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "services/s3files/book.hpp"

namespace quoravin::services::s3files {

// The records of `records`, in id order, whose "fileSystemId" names a file system of `region`;
// with a filter only those of its file system. The filter is the input's "fileSystemId" when it
// is a text, else the "fileSystemId" of the access point that "accessPointId" names (none when
// it names none). Throws 404 for a filter that names no file system and "Region mismatch" (403)
// for one of another region.
std::vector<nlohmann::json> owned_records(
    const FilesState& state, const models::PersistentMap<std::string, JsonPtr>& records,
    const nlohmann::json& input, const std::string& region);

}  // namespace quoravin::services::s3files
