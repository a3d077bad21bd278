/*
 * Files object records in a bucket's two maps: `objects` holds the current record of a key,
 * `versions` its list with the newest first. `publish` adds a record to them, `select` finds the
 * one a read addresses, and `replace` swaps a record in both, which `retag` builds on. Both maps
 * share the same ObjectPtr for a current version, and `replace` relies on that to recognise it.
 * The check functions touch no bucket state and report a refusal by throwing.
 */
#include "services/s3/objects.hpp"

#include <algorithm>
#include <limits>

#include "models/utf8.hpp"
#include "services/s3/settings.hpp"
#include "services/s3/versioning.hpp"

namespace quoravin::services::s3::objects {

namespace {

using models::s3::VersionList;

// The view points into the bucket's own settings entry, so it must not outlive a change to that
// entry.
std::optional<std::string_view> setting(const Bucket& bucket, const std::string& name) {
    const auto found = bucket.settings.find(name);
    if (found == bucket.settings.end()) return std::nullopt;
    return std::string_view(found->second);
}

AwsError invalid_tag() { return AwsError("InvalidTag", "Invalid or duplicate tag", 400); }

AwsError precondition_failed(std::string message) {
    return AwsError("PreconditionFailed", std::move(message), 412);
}

}  // namespace

void require_utf8(const std::string& key, const models::s3::Headers& headers) {
    if (!models::utf8::valid(key)) throw AwsError("InvalidArgument", "Invalid UTF-8 in key", 400);
    for (const auto& [name, value] : headers) {
        if (!models::utf8::valid(name) || !models::utf8::valid(value)) {
            throw AwsError("InvalidArgument", "Header values must be UTF-8", 400);
        }
    }
}

// The key limit counts bytes, not characters: 1024 bytes pass and 1025 are refused.
void validate_key_tags(std::size_t key_bytes, const std::vector<Tag>& tags) {
    if (key_bytes > 1024) throw AwsError("KeyTooLongError", "Key is too long", 400);
    const auto& limits = settings::object_tag_limits;
    if (tags.size() > limits.most_tags) throw invalid_tag();
    for (auto tag = tags.begin(); tag != tags.end(); ++tag) {
        // Stored records must read back, and their reader refuses ill-formed UTF-8.
        if (!models::utf8::valid(tag->key) || !models::utf8::valid(tag->value)) throw invalid_tag();
        if (!models::aws::tags::key_fits(tag->key, limits) ||
            !models::aws::tags::value_fits(tag->value, limits)) {
            throw invalid_tag();
        }
        // Looks only at the tags before this one, so a repeated key is caught at its second
        // occurrence. The count check above keeps this pairwise scan short.
        if (std::any_of(tags.begin(), tag,
                        [&](const Tag& earlier) { return earlier.key == tag->key; }))
            throw invalid_tag();
    }
}

void check_write_conditions(const ObjectPtr* current, const std::optional<std::string>& if_match,
                            const std::optional<std::string>& if_none_match) {
    // Without a current version nothing matches, not even "*". If-Match "*" then fails, while
    // If-None-Match "*" passes and so serves as "create only if absent".
    const auto matches = [&](const std::string& value) {
        return current && (value == "*" || value == (*current)->etag);
    };
    if ((if_match && !matches(*if_match)) || (if_none_match && matches(*if_none_match)))
        throw precondition_failed("At least one precondition failed");
}

void check_version_condition(const ObjectPtr* current, const VersionCondition& condition) {
    if (!condition.current) return;
    // With an expected id "v1", a current "v2" or no current version fails. With no expected id, a
    // current version labelled "null" by a suspended bucket also fails, because it does carry an
    // id.
    const bool holds = condition.version_id
                           ? current && (*current)->version_id == condition.version_id
                           : !current || !(*current)->version_id;
    if (!holds) throw precondition_failed("Current object version changed");
}

std::optional<std::string> versioning(const Bucket& bucket) {
    return services::s3::versioning::status(setting(bucket, "versioning"));
}

std::string_view version_label(const std::optional<std::string>& version_id) {
    return version_id ? std::string_view(*version_id) : std::string_view("null");
}

ObjectPtr publish(Bucket& bucket, const std::string& key, Object record, const ids::IdSource& ids) {
    const auto state = versioning(bucket);
    ObjectPtr stored;
    if (state) {
        const bool enabled = *state == "Enabled";
        record.version_id = enabled ? ids.uuid() : "null";
        // Points into `bucket.versions`, so it has to be read completely before the list is
        // assigned back below.
        const VersionList* existing = bucket.versions.find(key);
        record.sequence = 1;
        // The front of the list is the newest version, so its number alone decides the next: 4
        // gives 5. At the largest value the number stays put instead of wrapping to 0. A key
        // without a list starts at 1, above the 0 of a record filed unversioned.
        if (existing && !existing->empty()) {
            const auto newest = existing->front()->sequence;
            record.sequence =
                newest == std::numeric_limits<std::uint64_t>::max() ? newest : newest + 1;
        }
        stored = models::s3::seal(std::move(record));
        // The new version first, then the key's earlier ones (its unversioned current object
        // when it has no list yet), built in one pass.
        VersionList list;
        list.reserve((existing ? existing->size() : 1) + 1);
        list.push_back(stored);
        if (existing) {
            list.insert(list.end(), existing->begin(), existing->end());
        } else if (const auto* current = bucket.objects.find(key)) {
            list.push_back(*current);
        }
        // The scan starts at the second entry because the first is the new record, itself labelled
        // "null". Records without a version id count as "null" too, so [null#3, null#2, id#1]
        // becomes [null#3, id#1].
        if (!enabled) {
            // Suspended: the new "null" version replaces the earlier ones.
            list.erase(std::remove_if(list.begin() + 1, list.end(),
                                      [](const ObjectPtr& version) {
                                          return version_label(version->version_id) == "null";
                                      }),
                       list.end());
        }
        bucket.versions.insert_or_assign(key, std::move(list));
    } else {
        stored = models::s3::seal(std::move(record));
    }
    // With versioning on, the marker is already in the version list, so the key's history stays
    // while plain reads stop finding it. In an unversioned bucket the marker is filed nowhere and
    // only returned.
    if (stored->delete_marker) {
        bucket.objects.erase(key);
    } else {
        bucket.objects.insert_or_assign(key, stored);
    }
    return stored;
}

// The reference points into the bucket's maps. Copy the ObjectPtr before changing the bucket, as
// `retag` does.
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
    // Covers a current object that is not in a version list, such as one written before versioning
    // was configured. It answers to "null" because it has no version id.
    if (!match) {
        const auto* current = bucket.objects.find(key);
        if (current && version_label((*current)->version_id) == *version_id) match = current;
    }
    if (!match) throw AwsError("NoSuchVersion", "The specified version does not exist", 404);
    if ((*match)->delete_marker)
        throw AwsError("MethodNotAllowed", "The specified version is a delete marker", 405);
    return *match;
}

ObjectPtr replace(Bucket& bucket, const std::string& key, const ObjectPtr& old, Object changed) {
    ObjectPtr sealed = models::s3::seal(std::move(changed));
    // Compares with the record itself, not its version id, so changing an older version leaves the
    // current object alone.
    if (const auto* current = bucket.objects.find(key); current && *current == old) {
        bucket.objects.insert_or_assign(key, sealed);
    }
    if (const auto* list = bucket.versions.find(key)) {
        VersionList versions = *list;
        // Swaps in place, which keeps the newest-first order that `publish` reads its next
        // sequence number from.
        std::replace(versions.begin(), versions.end(), old, sealed);
        bucket.versions.insert_or_assign(key, std::move(versions));
    }
    return sealed;
}

ObjectPtr retag(Bucket& bucket, const std::string& key,
                const std::optional<std::string>& version_id, std::vector<Tag> tags) {
    // Held by value: `replace` overwrites the map entry that `select` refers to, and must still
    // compare the version list with the old record afterwards.
    const ObjectPtr old = select(bucket, key, version_id);
    Object changed = *old;
    changed.tags = std::move(tags);
    return replace(bucket, key, old, std::move(changed));
}

}  // namespace quoravin::services::s3::objects
