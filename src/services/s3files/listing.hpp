// The reads of access points and mount targets: one record by its id, and the listing's items,
// the records of a region's file systems filtered by a file system the request names. Pure but
// `owned_page`; the caller holds the store's lock.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "services/s3files/book.hpp"
#include "services/s3files/handlers.hpp"
#include "services/s3files/requests.hpp"

namespace quoravin::services::s3files {

// The records of access points or of mount targets, by id.
using Records = models::PersistentMap<std::string, JsonPtr>;

// The record under `id` as it is stored, its creator included; throws 404 when there is none.
const nlohmann::json& stored_record(const Records& records, const std::string& id);
// The record under `id` as the API shows it (`shown_record`); throws 404 when there is none.
nlohmann::json record_of(const Records& records, const std::string& id);

// The records of `records` as the API shows them, in id order, whose "fileSystemId" names a file
// system of `region`; with a filter only those of its file system. The filter is the listing's
// "fileSystemId" when it gives one, else the "fileSystemId" of the access point that
// "accessPointId" names (none when it names none). Throws 404 for a filter that names no file
// system and "Region mismatch" (403) for one of another region.
std::vector<nlohmann::json> owned_records(const FilesState& state, const Records& records,
                                          const OwnedListing& listing, const std::string& region);

// The call's page under `member` of the owned records of the state's `records`, read under the
// store's lock and paged off it.
nlohmann::json owned_page(const Call& call, const OwnedListing& listing,
                          Records FilesState::*records, std::string_view member);

}  // namespace quoravin::services::s3files
