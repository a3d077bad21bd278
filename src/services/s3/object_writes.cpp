// The write of one object version: admission, the body under no gate, then the conditions
// checked again under the bucket gate and the commit, which the versions waiting for one bucket
// share, writers of one key among them (see `publish_batch`).
#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>

#include "models/utf8.hpp"
#include "services/s3/access_control/store.hpp"
#include "services/s3/checksum.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "services/s3/encryption/server_side.hpp"
#include "services/s3/encryption/service_caller.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/protection/protection.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;

namespace {

constexpr std::uint64_t kMaxObjectSize = 5368709120;  // 5 GiB

const ObjectPtr* current_version(const Bucket& bucket, const std::string& key) {
    return bucket.objects.find(key);
}

}  // namespace

models::s3::Object ObjectVersions::make_object(std::string_view body, Headers headers,
                                               std::vector<Tag> tags) const {
    models::s3::Object object;
    object.blob = state_.ids_->uuid();
    object.etag = checksum::etag(body);
    object.size = body.size();
    object.modified = state_.clock_->now();
    if (state_.blob_store_->encrypted())
        headers.insert_or_assign("x-amz-server-side-encryption", "AES256");
    object.headers = std::move(headers);
    object.tags = std::move(tags);
    return object;
}

ObjectPtr ObjectVersions::put_reader_context(
    std::string_view bucket, const std::string& key, std::uint64_t length,
    clients::objects::ByteReader& reader, Headers headers, std::vector<Tag> tags,
    const std::optional<std::string>& if_match, const std::optional<std::string>& if_none_match,
    const streaming::Checksums& checksums, const std::optional<std::string>& payload_hash,
    const std::optional<encryption::EncryptionContext>& encryption) {
    const VersionCondition any = VersionCondition::any();
    return state_.write_version(bucket, key, length, reader, std::move(headers), std::move(tags),
                                {if_match, if_none_match, any}, checksums, payload_hash,
                                encryption);
}

ObjectPtr ObjectVersions::put_conditional_version(std::string_view bucket, const std::string& key,
                                                  std::string_view body, Headers headers,
                                                  std::vector<Tag> tags,
                                                  const std::optional<std::string>& if_match,
                                                  const std::optional<std::string>& if_none_match,
                                                  const VersionCondition& condition,
                                                  const models::caller::Caller& caller) {
    const auto encryption = state_.encryption().encryption_write(bucket, headers, caller);
    clients::objects::ViewReader reader(body);
    return state_.write_version(bucket, key, body.size(), reader, std::move(headers),
                                std::move(tags), {if_match, if_none_match, condition}, {},
                                std::nullopt, encryption);
}

ObjectPtr ObjectVersions::put_object(std::string_view bucket, const std::string& key,
                                     std::string_view body, Headers headers,
                                     std::vector<Tag> tags) {
    return put_conditional_version(bucket, key, body, std::move(headers), std::move(tags),
                                   std::nullopt, std::nullopt, VersionCondition::any(),
                                   encryption::service_caller());
}

ObjectPtr S3State::write_version(std::string_view bucket_name, const std::string& key,
                                 std::uint64_t length, clients::objects::ByteReader& reader,
                                 Headers headers, std::vector<Tag> tags,
                                 const WriteConditions& conditions,
                                 const streaming::Checksums& checksums,
                                 const std::optional<std::string>& payload_hash,
                                 const std::optional<encryption::EncryptionContext>& encryption) {
    if (length > kMaxObjectSize) {
        throw AwsError("EntityTooLarge", "Object exceeds transfer limit", 413);
    }
    {
        const BucketPtr bucket = this->bucket(bucket_name);
        access_->normalize_acl_headers(*bucket, headers);
    }
    objects::validate_key_tags(key.size(), tags);
    objects_->validate_protection_upload(bucket_name, headers);
    objects_->prepare_archive_upload(bucket_name, headers);
    streaming::validate_algorithms(checksums);
    objects::require_utf8(key, headers);

    // The Object Lock headers are judged again on the bucket each commit files the version in.
    Headers lock_headers;
    for (const auto& [name, value] : headers) {
        if (name.starts_with("x-amz-object-lock")) lock_headers.emplace(name, value);
    }
    // So is the stored ACL, on the bucket's ownership and public access block of that moment.
    models::s3::Object acl_only;
    if (const auto stored = headers.find(std::string(acl::object_acl_header));
        stored != headers.end()) {
        acl_only.headers.insert(*stored);
    }
    const bool blocks_public_acls = access_->account_public_flag("BlockPublicAcls");
    const auto check = [&, lock_headers, acl_only](const Bucket& bucket) {
        protection::validate_upload(bucket, lock_headers, clock_->now());
        acl::validate_object(bucket, account_, acl_only, blocks_public_acls);
        const ObjectPtr* current = current_version(bucket, key);
        objects::check_version_condition(current, conditions.version);
        objects::check_write_conditions(current, conditions.if_match, conditions.if_none_match);
    };

    // Refuses early, on the published record, before the body is read; the check that counts
    // comes again in the order the combined commit files the versions. Writers of one key hold
    // no gate here, so that their versions share a commit as those of distinct keys do.
    check(*bucket(bucket_name));

    // From here on a failure discards the reservation (its destructor) unless kept. A sealed
    // body takes its stored size.
    Reservation reservation = reserve_blob(
        ids_->uuid(), encryption ? encryption::stored_size(length, encryption->layers()) : length);
    const auto failure = std::make_shared<streaming::FailureSlot>();
    streaming::CheckedReader checked(reader, checksums, failure, length, payload_hash);
    std::optional<AwsError> store_error;
    try {
        if (encryption) {
            encryption->put_reader(*blob_store_, reservation.blob(), length, checked);
        } else {
            blob_store_->put_reader(reservation.blob(), length, checked);
        }
    } catch (const AwsError& error) {
        store_error = error;
    } catch (const std::exception& error) {
        spdlog::error("S3 blob write: {}", error.what());
        store_error = AwsError::internal("S3 blob write failed");
    }
    if (auto slot = failure->take()) throw *slot;
    if (store_error) throw *store_error;
    char probe = 0;
    try {
        checked.read(&probe, 1);
    } catch (const clients::objects::ReadFailure&) {
    }
    if (!checked.finished()) {
        if (auto slot = failure->take()) throw *slot;
        throw AwsError("IncompleteBody", "Incorrect stream length", 400);
    }

    if (encryption) {
        encryption->persist(headers, length);
    } else if (blob_store_->encrypted()) {
        headers.insert_or_assign("x-amz-server-side-encryption", "AES256");
    }
    for (const auto& [name, value] : checksums) {
        if (name.size() >= 15 && name.starts_with("x-amz-checksum-")) headers[name] = value;
    }
    models::s3::Object record;
    record.blob = reservation.blob();
    record.etag = checked.etag();
    record.size = length;
    record.modified = clock_->now();
    record.headers = std::move(headers);
    record.tags = std::move(tags);

    // Checked again and committed, together with the other versions waiting for the bucket, by
    // one of their writers.
    Publication publication{key,         delivery::current_mutation(), check, std::move(record),
                            reservation, {},                           {},    {}};
    publications_.submit(bucket_name, publication,
                         [this](std::string_view name, const std::vector<Publication*>& batch) {
                             publish_batch(name, batch);
                         });
    if (publication.error) std::rethrow_exception(publication.error);
    for (const auto& blob : publication.removed) purge(blob);
    return publication.stored;
}

ObjectPtr S3State::apply_publication(Bucket& working, Publication& publication,
                                     std::set<std::string, std::less<>>& dropped) {
    const std::string& key = publication.key;
    // A filing drops at most the current version and, unless versioning is enabled, the "null"
    // versions, so only those are looked up again afterwards: a key with many versions costs no
    // set of all their blobs, and with versioning enabled no walk of its versions.
    std::vector<ObjectPtr> candidates;
    if (const ObjectPtr* current = working.objects.find(key)) candidates.push_back(*current);
    if (const models::s3::VersionList* versions = working.versions.find(key);
        versions && objects::versioning(working) != "Enabled") {
        for (const auto& version : *versions) {
            if (objects::version_label(version->version_id) == "null") candidates.push_back(version);
        }
    }
    ObjectPtr stored = protection::publish_with_retention(working, key, publication.record, *ids_);
    const ObjectPtr* current = working.objects.find(key);
    const models::s3::VersionList* versions = working.versions.find(key);
    for (const auto& candidate : candidates) {
        if (candidate->delete_marker) continue;
        const bool filed = (current && *current == candidate) ||
                           (versions && std::find(versions->begin(), versions->end(),
                                                  candidate) != versions->end());
        // A blob that another record still files stays: the purge asks the totals first.
        if (!filed) dropped.insert(candidate->blob);
    }
    return stored;
}

void S3State::publish_batch(std::string_view name, const std::vector<Publication*>& batch) {
    const auto bucket_gate = gate(name);
    std::lock_guard bucket_lock(*bucket_gate);
    // Files the publications, in order, into one working copy and commits it; false when the
    // commit of more than one failed before its save (nothing changed, none answered).
    const auto together = [&](const std::vector<Publication*>& publications) {
        BucketPtr read;
        try {
            read = bucket(name);
        } catch (const AwsError&) {
            for (Publication* publication : publications) {
                publication->error = std::current_exception();
            }
            return true;
        }
        Bucket working = *read;
        std::vector<std::set<std::string, std::less<>>> dropped;
        std::vector<Publication*> applied;
        for (Publication* publication : publications) {
            try {
                publication->check(working);
            } catch (const AwsError&) {
                publication->error = std::current_exception();
                continue;
            }
            const Bucket before = working;
            dropped.emplace_back();
            publication->stored = guarded_step("S3 object publication", [&] {
                return apply_publication(working, *publication, dropped.back());
            });
            // Each version's intents are recorded as it is filed, under its writer's context,
            // so that versions sharing a commit keep their own events.
            try {
                guarded_step("S3 commit preparation", [&] {
                    delivery::with_mutation(publication->mutation.event,
                                            publication->mutation.principal,
                                            [&] { delivery::prepare(&before, working, *ids_); });
                });
            } catch (const AwsError&) {
                publication->error = std::current_exception();
                publication->stored.reset();
                working = before;
                dropped.pop_back();
                continue;
            }
            applied.push_back(publication);
        }
        if (applied.empty()) return true;
        // The delivery outcomes waiting for this bucket ride along in the same commit; should it
        // fail, their intents stay in the outbox and are delivered again.
        const std::string bucket_name(name);
        const delivery::Deliveries::HeldOutcomes riders = deliveries_->take_held(bucket_name);
        bool rode = false;
        if (!riders.held.empty()) {
            Bucket with_riders = working;
            try {
                guarded_step("S3 delivery outcome",
                             [&] { delivery::Deliveries::apply_outcomes(with_riders, riders.batch); });
                working = std::move(with_riders);
                rode = true;
            } catch (const AwsError&) {
            }
        }
        try {
            commit(read.get(), &working, Outbox::Prepared);
        } catch (const SaveFailure&) {
            deliveries_->settle_held(bucket_name, riders, false);
            for (Publication* publication : applied) {
                publication->stored.reset();
                publication->error = std::current_exception();
                std::move(publication->reservation).keep();
            }
            return true;
        } catch (const AwsError&) {
            deliveries_->settle_held(bucket_name, riders, false);
            for (Publication* publication : applied) publication->stored.reset();
            if (applied.size() > 1) return false;
            applied.front()->error = std::current_exception();
            return true;
        }
        deliveries_->settle_held(bucket_name, riders, rode);
        // The purge keeps those that another record still files or an intent carries.
        for (std::size_t i = 0; i < applied.size(); ++i) {
            applied[i]->removed.assign(dropped[i].begin(), dropped[i].end());
        }
        for (const auto& blob : dropped_carried(*read, working)) {
            applied.front()->removed.push_back(blob);
        }
        for (Publication* publication : applied) std::move(publication->reservation).committed();
        return true;
    };
    if (together(batch)) return;
    for (Publication* publication : batch) {
        if (!publication->error) together({publication});
    }
}

std::vector<Tag> ObjectVersions::object_version_tags(std::string_view bucket,
                                                     const std::string& key,
                                                     const std::optional<std::string>& version,
                                                     std::optional<std::vector<Tag>> replacement) {
    if (!replacement) return metadata(bucket, key, version)->tags;
    return state_.update(bucket, [&](Bucket& working) {
        return objects::retag(working, key, version, std::move(*replacement))->tags;
    });
}

}  // namespace quoravin::services::s3
