#include "services/s3/reports/versions.hpp"

#include "models/date_time.hpp"
#include "models/error.hpp"
#include "services/s3/reports/state.hpp"

namespace quoravin::services::s3::reports {

namespace {

bool reported(std::string_view key) { return !key.starts_with(reports_prefix); }

bool has_id(const models::s3::Object& record, std::string_view id) {
    return id == "null" ? !record.version_id : record.version_id == id;
}

// The versions of `list`, of `key`, but the current one; the first latest when there is none.
void other_versions(const models::s3::Bucket& bucket, const std::string& key,
                    const models::s3::VersionList& list, std::vector<VersionEntry>& out) {
    const auto* current = bucket.objects.find(key);
    for (std::size_t at = 0; at < list.size(); ++at) {
        const auto& record = list[at];
        if (current && same_version(**current, *record)) continue;
        out.push_back({key, record, at == 0 && !current});
    }
}

}  // namespace

bool same_version(const models::s3::Object& a, const models::s3::Object& b) {
    return a.blob == b.blob && a.version_id == b.version_id;
}

std::vector<VersionEntry> objects(const models::s3::Bucket& bucket) {
    std::vector<VersionEntry> out;
    for (const auto& [key, record] : bucket.objects) {
        if (reported(key)) out.push_back({key, record, true});
    }
    for (const auto& [key, list] : bucket.versions) {
        if (reported(key)) other_versions(bucket, key, list, out);
    }
    return out;
}

std::vector<VersionEntry> key_versions(const models::s3::Bucket& bucket, const std::string& key) {
    std::vector<VersionEntry> out;
    if (!reported(key)) return out;
    if (const auto* current = bucket.objects.find(key)) out.push_back({key, *current, true});
    if (const auto* list = bucket.versions.find(key)) other_versions(bucket, key, *list, out);
    return out;
}

nlohmann::json row(std::string_view bucket, std::string_view key, const models::s3::Object& version,
                   bool latest) {
    std::string checksum;
    for (const auto& [name, value] : version.headers) {
        if (name.starts_with("x-amz-checksum-")) {
            checksum = value;
            break;
        }
    }
    const auto storage = version.headers.find("x-amz-storage-class");
    auto tags = nlohmann::json::array();
    for (const auto& tag : version.tags) tags.push_back({tag.key, tag.value});
    return {
        {"bucket", bucket},
        {"checksum", checksum},
        {"delete_marker", version.delete_marker},
        {"etag", version.etag},
        {"is_latest", latest},
        {"key", key},
        {"modified",
         models::date_time::rfc3339(version.modified, models::date_time::Zone::Numeric)},
        {"object_token", version.blob},
        {"size", version.size},
        {"storage_class",
         storage == version.headers.end() ? std::string("STANDARD") : storage->second},
        {"tags", tags.dump()},
        {"version_id", version.version_id.value_or("null")},
    };
}

models::s3::ObjectPtr find(const models::s3::Bucket& bucket, const std::string& key,
                           const std::optional<std::string>& version) {
    models::s3::ObjectPtr found;
    const auto* current = bucket.objects.find(key);
    if (version) {
        if (const auto* list = bucket.versions.find(key)) {
            for (const auto& record : *list) {
                if (has_id(*record, *version)) {
                    found = record;
                    break;
                }
            }
        }
        if (!found && current && has_id(**current, *version)) found = *current;
    } else if (current) {
        found = *current;
    }
    if (!found) throw AwsError("NoSuchKey", "Object does not exist", 404);
    if (found->delete_marker) throw AwsError("NoSuchKey", "Object is a delete marker", 404);
    return found;
}

void replace(models::s3::Bucket& bucket, const std::string& key, models::s3::ObjectPtr version) {
    if (const auto* current = bucket.objects.find(key);
        current && same_version(**current, *version)) {
        bucket.objects.insert_or_assign(key, version);
    }
    if (const auto* list = bucket.versions.find(key)) {
        for (std::size_t at = 0; at < list->size(); ++at) {
            if (same_version(*(*list)[at], *version)) {
                auto changed = *list;
                changed[at] = version;
                bucket.versions.insert_or_assign(key, std::move(changed));
                break;
            }
        }
    }
}

}  // namespace quoravin::services::s3::reports
