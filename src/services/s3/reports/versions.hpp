// The object versions of a bucket value as the reports see them: the version listing (`objects`,
// report objects under "_quoravin/reports/" left out), the metadata row of one version, and
// finding and replacing one version. Pure functions over values the caller owns; safe from any
// thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/s3/records.hpp"

namespace quoravin::services::s3::reports {

struct VersionEntry {
    std::string key;
    models::s3::ObjectPtr record;
    bool latest = false;
};

// True when both records have the same blob key and the same version identifier.
bool same_version(const models::s3::Object& a, const models::s3::Object& b);

// The current versions in key order (latest), then every other version from the version lists
// in key and list order (the first of a list latest when the key has no current version).
std::vector<VersionEntry> objects(const models::s3::Bucket& bucket);

// The versions of one key as `objects` lists them: its current version (latest), then the
// other versions of its list; none for a key under "_quoravin/reports/".
std::vector<VersionEntry> key_versions(const models::s3::Bucket& bucket, const std::string& key);

// The row of one version: bucket, checksum, delete_marker, etag, is_latest, key, modified,
// object_token, size, storage_class, tags, version_id.
nlohmann::json row(std::string_view bucket, std::string_view key, const models::s3::Object& version,
                   bool latest);

// The version with identifier `version` ("null" for none), else the current version. Throws
// "NoSuchKey" "Object does not exist" or "Object is a delete marker" (404).
models::s3::ObjectPtr find(const models::s3::Bucket& bucket, const std::string& key,
                           const std::optional<std::string>& version);

// Puts `version` in place of the same version (current record and/or version list). Never fails.
void replace(models::s3::Bucket& bucket, const std::string& key, models::s3::ObjectPtr version);

}  // namespace quoravin::services::s3::reports
