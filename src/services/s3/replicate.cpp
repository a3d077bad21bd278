// Replication of one object version (or delete marker) into its destination bucket, as the
// replication role would copy it: permissions first, then the copy, filed under the
// destination's gate.
#include <spdlog/spdlog.h>

#include "models/error.hpp"
#include "models/s3/arns.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/delivery/adapter.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "services/s3/delivery/delivery.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/quota/reservation.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;
using models::s3::Object;
using models::s3::ObjectPtr;
using models::s3::VersionList;

namespace {

// Headers kept on the stored record. The last three are stamped on a replica so that later
// deliveries can tell where it came from, how recent it is and which intent wrote it; the first is
// removed from replicas.
constexpr std::string_view kAnnotations = "x-quoravin-annotations";
constexpr std::string_view kSource = "x-quoravin-replication-source";
constexpr std::string_view kSequencer = "x-quoravin-replication-sequencer";
constexpr std::string_view kReplicationId = "x-quoravin-replication-id";

// Follows s3, object, sequencer through the event and checks the type at each level, so a
// malformed event yields "0" instead of throwing.
std::string sequencer_of(const nlohmann::json& event) {
    if (event.is_object()) {
        const auto s3 = event.find("s3");
        if (s3 != event.end() && s3->is_object()) {
            const auto object = s3->find("object");
            if (object != s3->end() && object->is_object()) {
                const auto sequencer = object->find("sequencer");
                if (sequencer != object->end() && sequencer->is_string()) {
                    return sequencer->get<std::string>();
                }
            }
        }
    }
    return "0";
}

// The pointer leads into `record` and is valid only as long as that record; null means the header
// is absent.
const std::string* header(const Object& record, std::string_view name) {
    const auto found = record.headers.find(std::string(name));
    return found == record.headers.end() ? nullptr : &found->second;
}

// The destination's versions of the key, newest first; the current object alone for a key
// written before versioning.
VersionList versions_of(const Bucket& bucket, const std::string& key) {
    if (const auto* list = bucket.versions.find(key)) return *list;
    if (const auto* current = bucket.objects.find(key)) return {*current};
    return {};
}

// Looks at all versions of the key, not only the newest, since other writes may have come in front
// of the replica since.
bool already_delivered(const VersionList& versions, const std::string& id) {
    return std::any_of(versions.begin(), versions.end(), [&](const ObjectPtr& version) {
        const auto* stamped = header(*version, kReplicationId);
        return stamped && *stamped == id;
    });
}

// Two absent ids compare equal, so a source version without an id matches a destination record
// without one.
ObjectPtr same_version(const VersionList& versions, const std::optional<std::string>& id) {
    for (const auto& version : versions) {
        if (version->version_id == id) return version;
    }
    return nullptr;
}

// A server-side encryption header passes only with the value "AES256"; "aws:kms", for instance, is
// refused, as is any header with the customer-key prefix.
void require_unencrypted_by_keys(const Object& record) {
    const auto* sse = header(record, "x-amz-server-side-encryption");
    bool keyed = sse && *sse != "AES256";
    for (const auto& [name, value] : record.headers) {
        if (name.starts_with("x-amz-server-side-encryption-customer")) keyed = true;
    }
    if (keyed) {
        throw AwsError("NotImplemented",
                       "Replication of customer/KMS encrypted objects requires a role-authorized "
                       "encryption adapter",
                       501);
    }
}

// The metadata of the source version carried onto a replica of it already in place.
Object updated_in_place(const Object& replica, const Object& source, const std::string& sequencer,
                        const std::string& id) {
    // Starting from the replica keeps its own blob and its place in the sequence; only the fields
    // below change.
    Object changed = replica;
    changed.tags = source.tags;
    changed.headers.erase(std::string(kAnnotations));
    // A hold is only ever added: one set on the replica stays even if the source has none.
    changed.legal_hold = replica.legal_hold || source.legal_hold;
    // Retention is only lengthened, and the mode moves with the date. A replica kept until the
    // 10th ignores a source date of the 5th but takes the 20th; a replica without a date takes the
    // source's.
    if (source.retain_until &&
        (!replica.retain_until || *replica.retain_until < *source.retain_until)) {
        changed.retain_until = source.retain_until;
        changed.retention_mode = source.retention_mode;
    }
    changed.headers.insert_or_assign(std::string(kSequencer), sequencer);
    changed.headers.insert_or_assign(std::string(kReplicationId), id);
    return changed;
}

}  // namespace

// Every permission is checked before a byte is copied. Under the gate there are then three
// outcomes: this intent was already filed and nothing happens, the version is there and only its
// metadata is updated, or a new version goes in front of the key's list. Refusals are thrown, so a
// normal return means that the delivery is done or that a newer one has overtaken it.
void delivery::Deliveries::replicate(std::string_view source, std::string_view destination,
                                     std::string_view role, const delivery::Intent& intent,
                                     const std::optional<std::string>& source_access_point,
                                     const std::optional<std::string>& target_access_point) {
    if (!intent.object) throw AwsError("InternalFailure", "Missing replication object", 500);
    const Object& version = *intent.object;
    const auto adapter = delivery_adapter();
    const std::string source_arn = models::s3::object_arn(source, intent.key);
    const std::string destination_arn = models::s3::object_arn(destination, intent.key);
    const std::string write_action =
        version.delete_marker ? "s3:ReplicateDelete" : "s3:ReplicateObject";
    // A view into the intent's record, which outlives all uses here.
    const std::optional<std::string_view> version_id =
        version.version_id ? std::optional<std::string_view>(*version.version_id) : std::nullopt;

    if (source_access_point) {
        adapter->authorize_replication_access_point(role, "s3:GetObjectVersionForReplication",
                                                    source_arn, version_id, *source_access_point);
    }
    if (target_access_point) {
        adapter->authorize_replication_access_point(role, write_action, destination_arn,
                                                    std::nullopt, *target_access_point);
    }
    // A source bucket gone meanwhile refuses the replication ("NoSuchBucket").
    static_cast<void>(state_.bucket(source));
    state_.access_control().check_policy_deny_request(
        [&] { return request_keys::object_read(version.version_id); }, source, intent.key,
        "GetObjectVersionForReplication", role);
    // Drops the leading "s3:", so "s3:ReplicateDelete" is checked as "ReplicateDelete".
    state_.access_control().check_policy_deny_context(destination, intent.key,
                                                      write_action.substr(3), role, {});
    // The replica takes over retention and legal hold, so the role must also be allowed to read
    // them at the source, but only when the version has them.
    if (version.retention_mode) {
        adapter->authorize_replication_version(role, "s3:GetObjectRetention", source_arn,
                                               version_id);
    }
    if (version.legal_hold) {
        adapter->authorize_replication_version(role, "s3:GetObjectLegalHold", source_arn,
                                               version_id);
    }
    require_unencrypted_by_keys(version);
    adapter->authorize_replication_version(role, "s3:GetObjectVersionForReplication", source_arn,
                                           version_id);
    adapter->authorize_replication(role, write_action, destination_arn);
    // Asked only when there are tags to carry; a source bucket with the Outposts setting is
    // exempt.
    if (!version.tags.empty() &&
        !state_.bucket(source)->settings.contains("x-quoravin-outposts-arn")) {
        adapter->authorize_replication(role, "s3:ReplicateTags", destination_arn);
    }

    // The body is copied before the gate is taken, unless the destination already holds this
    // version (a repeated delivery or a metadata change needs no body).
    const auto copy_body = [&]() -> std::optional<Reservation> {
        if (version.delete_marker) return std::nullopt;
        // The replica gets a blob under a name of its own, so it does not depend on the source's
        // blob. The reservation is made before the first byte is written and must reach
        // `commit_reserved` to be filed.
        Reservation reservation = state_.reserve_blob(state_.ids_->uuid(), version.size);
        guarded_step("S3 replica copy", [&] {
            // An empty body is written directly, without opening a reader on the source blob.
            if (version.size == 0) {
                state_.blob_store_->put(reservation.blob(), "");
            } else {
                auto reader = state_.blob_store_->open_sized_reader(version.blob, version.size, 0,
                                                                    version.size);
                state_.blob_store_->put_reader(reservation.blob(), version.size, *reader);
            }
        });
        return reservation;
    };
    std::optional<Reservation> copied;
    // A look without the gate, which only decides whether to copy early. The answer may be
    // outdated by the time the gate is held, so the lookup is repeated there.
    if (!same_version(versions_of(*state_.bucket(destination), intent.key), version.version_id)) {
        copied = copy_body();
    }

    const std::string sequencer = sequencer_of(intent.event);
    // Declared before the guard, so the gate's handle is still alive when the guard unlocks it.
    auto held = state_.gate(destination);
    std::lock_guard lock(*held);
    // Read again under the gate: the checks below and the commit must concern the same value.
    const BucketPtr current = state_.bucket(destination);
    if (objects::versioning(*current) != "Enabled") {
        throw AwsError("InvalidArgument", "Replication destination versioning disabled", 400);
    }
    // The replica would carry a retention or hold into a bucket that has no Object Lock setting.
    if ((version.retention_mode || version.legal_hold) &&
        !current->settings.contains("object-lock")) {
        throw AwsError("InvalidArgument", "Replication destination Object Lock missing", 400);
    }
    const VersionList versions = versions_of(*current, intent.key);
    // Comes before the version lookup, so a repeated delivery ends quietly whatever has become of
    // the version it concerns.
    if (already_delivered(versions, intent.id)) return;
    if (const ObjectPtr found = same_version(versions, version.version_id)) {
        // Only a replica from the same source may be updated. A version with this id that was
        // written directly, or that came from another bucket, is left untouched.
        const auto* from = header(*found, kSource);
        if (!from || *from != source) {
            throw AwsError("OperationAborted", "Destination version ID collision", 409);
        }
        // Compared as text, and equal counts as already applied: with "0B" recorded, "0A" and "0B"
        // are skipped and "0C" goes on. Two events without a sequencer both read "0", so the
        // second changes nothing.
        if (const auto* recorded = header(*found, kSequencer); recorded && *recorded >= sequencer) {
            return;
        }
        Bucket working = *current;
        // Loops over the separate list `versions`, so replacing records in `working` does not
        // disturb it.
        for (const auto& record : versions) {
            if (record->version_id != version.version_id) continue;
            objects::replace(working, intent.key, record,
                             updated_in_place(*record, version, sequencer, intent.id));
        }
        state_.commit(current.get(), &working);
        return;
    }
    // This copy runs with the gate held and so delays other writers to the destination. For a
    // delete marker it gives nothing again.
    if (!copied) copied = copy_body();  // the version went from the destination meanwhile

    // Keeps the source's version id, by which `same_version` finds the replica when a later change
    // of the same version is delivered.
    Object replica = version;
    replica.headers.erase(std::string(kAnnotations));
    if (copied) replica.blob = copied->blob();
    replica.headers.insert_or_assign("x-quoravin-delivery-origin", "replication");
    replica.headers.insert_or_assign(std::string(kSource), std::string(source));
    replica.headers.insert_or_assign(std::string(kSequencer), sequencer);
    replica.headers.insert_or_assign(std::string(kReplicationId), intent.id);
    replica.headers.insert_or_assign("x-amz-replication-status", "REPLICA");
    // The newest of the key: the next sequence, so that the list stays ordered by sequence.
    replica.sequence = versions.empty() ? 1 : versions.front()->sequence + 1;
    const ObjectPtr sealed = models::s3::seal(std::move(replica));
    Bucket working = *current;
    // For a key that had only a current object, `versions` holds that object, so it stays as the
    // older version behind the replica.
    VersionList list = versions;
    list.insert(list.begin(), sealed);
    working.versions.insert_or_assign(intent.key, std::move(list));
    // The newest entry decides what is current: behind a delete marker the key has no current
    // object, though its versions remain.
    if (sealed->delete_marker) {
        working.objects.erase(intent.key);
    } else {
        working.objects.insert_or_assign(intent.key, sealed);
    }
    // A copied body is committed together with its reservation; a delete marker has none and takes
    // the plain commit.
    if (copied) {
        state_.commit_reserved(current, working, std::move(*copied));
    } else {
        state_.commit(current.get(), &working);
    }
}

}  // namespace quoravin::services::s3
