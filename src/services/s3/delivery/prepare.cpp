// The change recorder: from a committed change of a bucket to the intents it adds to the outbox.
#include <algorithm>
#include <limits>
#include <span>
#include <string_view>

#include "models/error.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/delivery/delivery.hpp"
#include "services/s3/delivery/event_records.hpp"
#include "services/s3/delivery/mutation.hpp"
#include "services/s3/delivery/notification.hpp"
#include "services/s3/delivery/replication.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/record_diff.hpp"

namespace quoravin::services::s3::delivery {

using models::error::AwsError;
using models::s3::Bucket;
using models::s3::Object;
using models::s3::ObjectPtr;

namespace {

// One change: the key, the event name the comparison gives, and the version it is about.
struct Change {
    std::string key;
    std::string name;
    ObjectPtr record;
};

// The versions of one key that a change may have changed, by version id as `versions` files
// them (the first version of the list under an id, else the current object), in both values:
// those of the list's changed stretch and those under the ids of the current objects. Every
// other id files the same record in both values, so the change of the key is the change of
// these; the cost follows the versions the change touched, not the versions the key holds.
struct KeyVersions {
    std::map<std::string, ObjectPtr, std::less<>> before;
    std::map<std::string, ObjectPtr, std::less<>> after;
};

// `looked` counts the versions whose ids are read.
bool files_id(std::span<const ObjectPtr> list, std::string_view label, std::size_t& looked) {
    return std::any_of(list.begin(), list.end(), [&](const ObjectPtr& version) {
        ++looked;
        return objects::version_label(version->version_id) == label;
    });
}

KeyVersions key_versions(const Bucket& previous, const Bucket& candidate, const std::string& key,
                         std::size_t& looked) {
    KeyVersions filed;
    const auto stretch =
        changed_versions(previous.versions.find(key), candidate.versions.find(key));
    looked += stretch.was.size() + stretch.is.size();
    for (const auto& version : stretch.was) {
        filed.before.try_emplace(std::string(objects::version_label(version->version_id)), version);
    }
    for (const auto& version : stretch.is) {
        filed.after.try_emplace(std::string(objects::version_label(version->version_id)), version);
    }
    const ObjectPtr* was = previous.objects.find(key);
    const ObjectPtr* is = candidate.objects.find(key);
    for (const ObjectPtr* current : {was, is}) {
        if (!current) continue;
        ++looked;
        const std::string label(objects::version_label((*current)->version_id));
        if (!filed.before.contains(label) && !filed.after.contains(label)) {
            // Neither stretch holds the id: the versions both lists hold file it for both
            // values when one of them carries it (the current object is usually the first of
            // them), and an unchanged current object files it alike in both.
            if (was && is && *was == *is) continue;
            if (files_id(stretch.front, label, looked) || files_id(stretch.back, label, looked)) {
                continue;
            }
        }
        if (was && objects::version_label((*was)->version_id) == label) {
            filed.before.try_emplace(label, *was);
        }
        if (is && objects::version_label((*is)->version_id) == label) {
            filed.after.try_emplace(label, *is);
        }
    }
    return filed;
}

bool archive_headers_differ(const Object& a, const Object& b) {
    for (const char* name :
         {"x-quoravin-archive-restore", "x-amz-storage-class", "x-quoravin-archive-tier"}) {
        const auto x = a.headers.find(name);
        const auto y = b.headers.find(name);
        const bool in_a = x != a.headers.end();
        const bool in_b = y != b.headers.end();
        if (in_a != in_b || (in_a && x->second != y->second)) return true;
    }
    return false;
}

// The name of the change from `was` (null: created) to `is`; empty when the version did not
// change.
std::string compared(const Object* was, const Object& is, const std::string& mutation) {
    if (!was || was->etag != is.etag) {
        return is.delete_marker ? "ObjectRemoved:DeleteMarkerCreated" : "ObjectCreated:Put";
    }
    const bool same_tags = was->tags == is.tags;
    if (same_tags && was->retention_mode == is.retention_mode &&
        was->retain_until == is.retain_until && was->legal_hold == is.legal_hold) {
        const bool archival = mutation.starts_with("ObjectRestore:") ||
                              mutation == "LifecycleTransition";
        if (!archival || !archive_headers_differ(*was, is)) return {};
    }
    if (same_tags) return "ObjectRetention:Changed";
    return is.tags.empty() ? "ObjectTagging:Delete" : "ObjectTagging:Put";
}

// The changes of the keys `keys` (in byte order): first every created or changed version in
// key and version order, then every removed one in the same order.
std::vector<Change> changes_of(const Bucket& previous, const Bucket& candidate,
                               const std::set<std::string, std::less<>>& keys,
                               const std::string& mutation, std::size_t& looked) {
    std::vector<Change> changes;
    std::vector<Change> removed;
    for (const auto& key : keys) {
        const auto [before, after] = key_versions(previous, candidate, key, looked);
        for (const auto& [version, record] : after) {
            const auto old = before.find(version);
            const Object* was = old == before.end() ? nullptr : old->second.get();
            auto name = compared(was, *record, mutation);
            if (!name.empty()) changes.push_back({key, std::move(name), record});
        }
        for (const auto& [version, record] : before) {
            if (!after.contains(version)) removed.push_back({key, "ObjectRemoved:Delete", record});
        }
    }
    for (auto& change : removed) changes.push_back(std::move(change));
    return changes;
}

std::string resolved(const std::string& change, const std::string& mutation) {
    if (change.ends_with("DeleteMarkerCreated") && mutation == "ObjectRemoved:Delete") {
        return "ObjectRemoved:DeleteMarkerCreated";
    }
    return mutation.empty() ? change : mutation;
}

// A delivery the change may make: where to, the configuration id of a notification, and
// whether it copies the version (a replication).
struct Candidate {
    Target target;
    const Notification* configuration = nullptr;
    bool replication = false;
};

// The replication rules that take a change named `name` of `record` under `key`.
void add_replicas(std::vector<Candidate>& out, const std::vector<Replica>& rules,
                  const std::string& key, const std::string& name, const Object& record) {
    if (name == "ObjectRemoved:Delete" || name.starts_with("ObjectRestore:") ||
        name == "LifecycleTransition") {
        return;
    }
    for (const auto& rule : rules) {
        if (!key.starts_with(rule.prefix)) continue;
        if (record.delete_marker && !rule.delete_markers) continue;
        const bool tagged = std::all_of(rule.tags.begin(), rule.tags.end(), [&](const auto& tag) {
            return std::any_of(record.tags.begin(), record.tags.end(), [&](const auto& held) {
                return held.key == tag.first && held.value == tag.second;
            });
        });
        if (!tagged) continue;
        out.push_back({target::Replication{rule.bucket, rule.role, rule.source_access_point,
                                           rule.target_access_point},
                       nullptr, true});
    }
}

// Marks the key's newest version and current object "PENDING" while the outbox holds a
// replication of the key; `queued`: the change just queued one, so the outbox is not searched.
void mark_pending(Bucket& candidate, const std::string& key, bool queued) {
    const bool pending =
        queued ||
        std::any_of(candidate.intents.begin(), candidate.intents.end(), [&](const auto& entry) {
            return entry.second->key == key &&
                   std::holds_alternative<target::Replication>(entry.second->target);
        });
    if (!pending) return;
    const auto marked = [](const ObjectPtr& record) {
        Object copy = *record;
        copy.headers.insert_or_assign("x-amz-replication-status", "PENDING");
        return models::s3::seal(std::move(copy));
    };
    const ObjectPtr* current = candidate.objects.find(key);
    const ObjectPtr old_current = current ? *current : nullptr;
    ObjectPtr new_current = old_current ? marked(old_current) : nullptr;
    if (const auto* list = candidate.versions.find(key); list && !list->empty()) {
        auto versions = *list;
        const ObjectPtr old_first = versions.front();
        versions.front() = old_first == old_current ? new_current : marked(old_first);
        candidate.versions.insert_or_assign(key, std::move(versions));
    }
    if (new_current) candidate.objects.insert_or_assign(key, new_current);
}

std::vector<Candidate> candidates(const Notifications* notifications, const std::string& key,
                                  const std::string& name) {
    std::vector<Candidate> out;
    if (!notifications) return out;
    const std::string type = "s3:" + name;
    for (const auto& entry : notifications->entries) {
        if (!key.starts_with(entry.prefix) || !key.ends_with(entry.suffix)) continue;
        for (const auto& pattern : entry.events) {
            if (events_meet(pattern, type)) {
                out.push_back({target::Notification{entry.kind, entry.arn}, &entry});
                break;
            }
        }
    }
    if (notifications->eventbridge &&
        (name.starts_with("ObjectCreated:") || name.starts_with("ObjectRemoved:"))) {
        out.push_back({target::EventBridge{}, nullptr});
    }
    return out;
}

// The change list as the whole version maps of both values give it, for the cross-check.
std::vector<Change> changes_walking_all(const Bucket& previous, const Bucket& candidate,
                                        const std::string& mutation) {
    const VersionMap before = versions(previous);
    const VersionMap after = versions(candidate);
    std::vector<Change> changes;
    for (const auto& [pair, record] : after) {
        const auto old = before.find(pair);
        auto name = compared(old == before.end() ? nullptr : old->second.get(), *record, mutation);
        if (!name.empty()) changes.push_back({pair.first, std::move(name), record});
    }
    for (const auto& [pair, record] : before) {
        if (!after.contains(pair)) changes.push_back({pair.first, "ObjectRemoved:Delete", record});
    }
    return changes;
}

void record_changes(Bucket& candidate, const std::vector<Change>& changes,
                    const Mutation& mutation, const ids::IdSource& ids) {
    if (changes.empty()) return;
    std::shared_ptr<const Notifications> notifications;
    if (const auto found = candidate.settings.find("notification");
        found != candidate.settings.end()) {
        notifications = stored_notifications(found->second);
    }
    std::vector<Replica> rules;
    if (const auto found = candidate.settings.find("replication");
        found != candidate.settings.end()) {
        rules = replication(found->second);
    }
    std::uint64_t position = next_position(candidate);
    for (const auto& change : changes) {
        const std::string name = resolved(change.name, mutation.event);
        const Object& record = *change.record;
        const std::string& key = change.key;
        if (record.headers.contains(kDeliveryOrigin)) continue;
        const std::uint64_t* counter = candidate.sequences.find(key);
        const std::uint64_t last = counter ? *counter : 0;
        if (last == std::numeric_limits<std::uint64_t>::max()) {
            throw AwsError::internal("S3 sequencer exhausted");
        }
        candidate.sequences.insert_or_assign(key, last + 1);
        auto deliveries = candidates(notifications.get(), key, name);
        add_replicas(deliveries, rules, key, name, record);
        if (deliveries.empty()) continue;
        const std::string request_id = ids.uuid();
        const std::string sequencer = sequencer_text(last + 1);
        const ChangeFacts facts{name,         record,     candidate.name, candidate.region,
                                mutation.principal, request_id, sequencer,      key};
        const auto plain = event_record(facts);
        for (const auto& delivery : deliveries) {
            if (candidate.intents.size() >= kOutboxLimit) {
                throw AwsError("SlowDown", "S3 delivery outbox is full", 503);
            }
            Intent intent;
            intent.id = request_id + "-" + std::to_string(candidate.intents.size());
            intent.region = candidate.region;
            intent.key = key;
            if (delivery.replication) {
                intent.event = plain;
                intent.object = record;
            } else {
                intent.event = delivery.configuration
                                   ? notification_message(plain, delivery.configuration->id)
                                   : eventbridge_event(facts);
            }
            intent.target = delivery.target;
            try {
                candidate.intents.insert_or_assign(position++, models::s3::seal(std::move(intent)));
            } catch (const std::invalid_argument&) {
                throw AwsError::internal("S3 outbox serialization failed");
            }
        }
        if (!rules.empty()) {
            const bool queued =
                std::any_of(deliveries.begin(), deliveries.end(),
                            [](const Candidate& delivery) { return delivery.replication; });
            mark_pending(candidate, key, queued);
        }
    }
}

std::set<std::string, std::less<>> changed_keys(const Bucket& previous, const Bucket& candidate) {
    std::set<std::string, std::less<>> keys;
    diff_records(
        previous, candidate,
        [&](const std::string& key, const ObjectPtr*, const ObjectPtr*) { keys.insert(key); },
        [&](const std::string& key, const models::s3::VersionList*,
            const models::s3::VersionList*) { keys.insert(key); },
        [](const std::string&, const models::s3::UploadPtr*, const models::s3::UploadPtr*) {});
    return keys;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> event_names(const Bucket& previous,
                                                             const Bucket& candidate,
                                                             const std::string& mutation) {
    std::vector<std::pair<std::string, std::string>> names;
    std::size_t looked = 0;
    for (const auto& change :
         changes_of(previous, candidate, changed_keys(previous, candidate), mutation, looked)) {
        if (change.record->headers.contains(kDeliveryOrigin)) continue;
        names.emplace_back(change.key, resolved(change.name, mutation));
    }
    return names;
}

void prepare(const Bucket* previous, Bucket& candidate, const ids::IdSource& ids) {
    if (!previous) return;
    const auto keys = changed_keys(*previous, candidate);
    if (keys.empty()) return;
    const Mutation mutation = current_mutation();
    std::size_t looked = 0;
    record_changes(candidate, changes_of(*previous, candidate, keys, mutation.event, looked),
                   mutation, ids);
}

std::size_t versions_looked_at(const Bucket& previous, const Bucket& candidate) {
    std::size_t looked = 0;
    changes_of(previous, candidate, changed_keys(previous, candidate), "", looked);
    return looked;
}

void prepare_walking_all(const Bucket* previous, Bucket& candidate, const ids::IdSource& ids) {
    if (!previous) return;
    const Mutation mutation = current_mutation();
    record_changes(candidate, changes_walking_all(*previous, candidate, mutation.event), mutation,
                   ids);
}

}  // namespace quoravin::services::s3::delivery
