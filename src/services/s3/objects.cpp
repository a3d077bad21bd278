#include "services/s3/objects.hpp"

#include <algorithm>
#include <limits>

#include "services/s3/versioning.hpp"

namespace quoravin::services::s3::objects {

namespace {

using models::s3::VersionList;

std::optional<std::string_view> setting(const Bucket& bucket, const std::string& name) {
    const auto found = bucket.settings.find(name);
    if (found == bucket.settings.end()) return std::nullopt;
    return std::string_view(found->second);
}

}  // namespace

std::string_view version_label(const std::optional<std::string>& version_id) {
    return version_id ? std::string_view(*version_id) : std::string_view("null");
}

ObjectPtr publish(Bucket& bucket, const std::string& key, Object record, const ids::IdSource& ids) {
    const auto state = versioning::status(setting(bucket, "versioning"));
    ObjectPtr stored;
    if (state) {
        const bool enabled = *state == "Enabled";
        record.version_id = enabled ? ids.uuid() : "null";
        const VersionList* existing = bucket.versions.find(key);
        record.sequence = 1;
        if (existing && !existing->empty()) {
            const auto newest = existing->front()->sequence;
            record.sequence =
                newest == std::numeric_limits<std::uint64_t>::max() ? newest : newest + 1;
        }
        VersionList list;
        if (existing) {
            list = *existing;
        } else if (const auto* current = bucket.objects.find(key)) {
            list.push_back(*current);
        }
        if (!enabled) {
            std::erase_if(list, [](const ObjectPtr& version) {
                return version_label(version->version_id) == "null";
            });
        }
        stored = models::s3::seal(std::move(record));
        list.insert(list.begin(), stored);
        bucket.versions.insert_or_assign(key, std::move(list));
    } else {
        stored = models::s3::seal(std::move(record));
    }
    if (stored->delete_marker) {
        bucket.objects.erase(key);
    } else {
        bucket.objects.insert_or_assign(key, stored);
    }
    return stored;
}

const ObjectPtr& select(const Bucket& bucket, const std::string& key,
                        const std::optional<std::string>& version_id) {
    if (!version_id) {
        const auto* current = bucket.objects.find(key);
        if (!current) throw AwsError("NoSuchKey", "The specified key does not exist", 404);
        return *current;
    }
    const ObjectPtr* match = nullptr;
    if (const auto* list = bucket.versions.find(key)) {
        const auto found = std::find_if(list->begin(), list->end(), [&](const ObjectPtr& version) {
            return version_label(version->version_id) == *version_id;
        });
        if (found != list->end()) match = &*found;
    }
    if (!match) {
        const auto* current = bucket.objects.find(key);
        if (current && version_label((*current)->version_id) == *version_id) match = current;
    }
    if (!match) throw AwsError("NoSuchVersion", "The specified version does not exist", 404);
    if ((*match)->delete_marker)
        throw AwsError("MethodNotAllowed", "The specified version is a delete marker", 405);
    return *match;
}

}  // namespace quoravin::services::s3::objects
