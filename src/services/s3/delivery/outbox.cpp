// The outbox as a list: reading it in order, writing a list back, and what its intents hold.
#include <unordered_map>

#include "models/error.hpp"
#include "services/s3/delivery/delivery.hpp"
#include "services/s3/objects.hpp"

namespace quoravin::services::s3::delivery {

using models::error::AwsError;
using models::s3::Bucket;

// Files versions by key and version label. try_emplace keeps the first record filed under a pair,
// so when a list holds one label twice the entry nearer the front wins.
VersionMap versions(const Bucket& bucket) {
    VersionMap map;
    for (const auto& [key, list] : bucket.versions) {
        for (const auto& version : list) {
            map.try_emplace(std::pair{key, std::string(objects::version_label(version->version_id))},
                            version);
        }
    }
    // Has to run after the lists: a current object is filed only when no listed version has its
    // label, as with an unversioned key that has no list.
    for (const auto& [key, object] : bucket.objects) {
        map.try_emplace(std::pair{key, std::string(objects::version_label(object->version_id))},
                        object);
    }
    return map;
}

std::vector<Intent> pending(const Bucket& bucket) {
    std::vector<Intent> intents;
    intents.reserve(bucket.intents.size());
    for (const auto& [position, intent] : bucket.intents) intents.push_back(*intent);
    return intents;
}

std::uint64_t next_position(const Bucket& bucket) { return bucket.intents.next_position(); }

// Makes the outbox hold exactly `intents`, in their order, while a row known by its id keeps its
// position where it can. With i-0, i-1, i-2 at 0, 1, 2, saving i-0, i-2, i-9 gives positions 0, 2,
// 3.
void save(Bucket& bucket, const std::vector<Intent>& intents) {
    // The ids and row pointers lead into bucket.intents, which therefore has to stay as it is
    // until the loop below is done.
    std::unordered_map<std::string_view, std::pair<std::uint64_t, const models::s3::IntentPtr*>>
        placed;
    for (const auto& [position, intent] : bucket.intents) {
        placed.emplace(intent->id, std::pair{position, &intent});
    }
    std::uint64_t fresh = next_position(bucket);
    std::optional<std::uint64_t> last;
    models::s3::Outbox rows;
    try {
        for (const auto& intent : intents) {
            const auto found = placed.find(intent.id);
            // A known position is reused only if it lies past the last one placed, or position
            // order would no longer be list order. Saving i-1 before i-0 keeps 1 for i-1 and gives
            // i-0 a fresh position; a repeated id gets one too.
            if (found != placed.end() && (!last || found->second.first > *last)) {
                const auto& [position, stored] = found->second;
                const bool same = static_cast<const Intent&>(**stored) == intent;
                rows.insert_or_assign(position, same ? *stored : models::s3::seal(intent));
                last = position;
                continue;
            }
            const std::uint64_t position = std::max(fresh, last ? *last + 1 : 0);
            rows.insert_or_assign(position, models::s3::seal(intent));
            last = position;
            fresh = position + 1;
        }
    } catch (const std::invalid_argument&) {
        throw AwsError::internal("S3 outbox serialization failed");
    }
    // Replaced only now, so a throw from sealing leaves the old outbox whole.
    bucket.intents = std::move(rows);
}

std::set<std::string, std::less<>> referenced_blobs(const Bucket& bucket) {
    std::set<std::string, std::less<>> blobs;
    for (const auto& [position, blob] : bucket.intents.carried()) blobs.insert(blob);
    return blobs;
}

std::optional<std::string> replication_bucket(const Intent& intent) {
    if (const auto* replication = std::get_if<target::Replication>(&intent.target)) {
        return replication->bucket;
    }
    return std::nullopt;
}

// Only records whose version id equals that of the intent's object copy take the status; an intent
// with no object matches records with no id.
void replication_status(Bucket& bucket, const Intent& intent, const std::string& status) {
    if (!std::holds_alternative<target::Replication>(intent.target)) return;
    const std::optional<std::string> wanted =
        intent.object ? intent.object->version_id : std::nullopt;
    const auto restamped = [&](const models::s3::ObjectPtr& record) -> models::s3::ObjectPtr {
        if (record->version_id != wanted) return record;
        models::s3::Object copy = *record;
        copy.headers.insert_or_assign("x-amz-replication-status", status);
        return models::s3::seal(std::move(copy));
    };
    if (const auto* current = bucket.objects.find(intent.key)) {
        bucket.objects.insert_or_assign(intent.key, restamped(*current));
    }
    if (const auto* list = bucket.versions.find(intent.key)) {
        models::s3::VersionList changed = *list;
        for (auto& version : changed) version = restamped(version);
        bucket.versions.insert_or_assign(intent.key, std::move(changed));
    }
}

}  // namespace quoravin::services::s3::delivery
