// The change protocol of the S3 service object: completing, checking, saving and installing one
// bucket's new value, the publication check that every commit passes, and the storage
// reservations writers hold until their commit.
#include <spdlog/spdlog.h>

#include "models/s3/intent.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/protection/protection.hpp"
#include "services/s3/reports/report_worker.hpp"
#include "services/s3/reports/reports.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;
using quota::checked_add;

bool S3State::Usage::within(const S3Limits& limits) const {
    return stored <= limits.max_stored_bytes && objects <= limits.max_objects &&
           buckets <= limits.max_buckets && metadata <= limits.max_metadata_bytes;
}

bool S3State::Usage::raises_none_of(const Usage& current) const {
    return stored <= current.stored && objects <= current.objects && buckets <= current.buckets &&
           metadata <= current.metadata;
}

S3State::Usage S3State::usage(std::uint64_t quarantined, const quota::Totals::Change* change,
                              bool outposts) const {
    const auto figures = totals_.figures(change);
    // Blobs that only pending deliveries hold count with their size in the store.
    const auto delivered = totals_.delivered(change);
    Usage usage{checked_add(checked_add(quarantined, figures.stored), delivered.stored),
                checked_add(figures.objects, delivered.objects), figures.buckets, figures.metadata};
    if (outposts && change) totals_.check_outposts(*change);
    if (outposts && !change) quota::Outposts::check_all(state_);
    return usage;
}

void S3State::validate_publication(std::uint64_t quarantined,
                                   const quota::Totals::Change* change) const {
    Usage published = usage(quarantined, change, true);
    std::lock_guard lock(quota_mutex_);
    // A reservation of a blob that the state already counts is not counted twice.
    const auto add_reservations = [&](Usage& usage, const quota::Totals::Change* counted) {
        for (const auto& [blob, bytes] : reservations_) {
            if (!totals_.holds(blob, counted)) usage.stored = checked_add(usage.stored, bytes);
        }
    };
    add_reservations(published, change);
    if (published.within(limits_)) return;
    // A change that raises none of the totals may pass while the state is over a limit, so that
    // deletions can bring it back under.
    if (change) {
        Usage current = usage(quarantined, nullptr, false);
        add_reservations(current, nullptr);
        if (published.raises_none_of(current)) return;
    }
    throw quota::quota_error();
}

BucketPtr S3State::complete(const SealedBucket* previous, const Bucket& next, Outbox outbox,
                            std::vector<delivery::Intent>& dropped) {
    Bucket candidate = next;
    reports::prepare(previous, candidate, clock_->now());
    if (outbox == Outbox::Prepare) delivery::prepare(previous, candidate, *ids_);
    // The replications this change added: the positions the previous outbox did not hold.
    static const models::s3::Outbox kNone;
    std::vector<std::pair<std::uint64_t, delivery::Intent>> added;
    models::s3::Outbox::Entries::diff(
        (previous ? previous->intents : kNone).entries(), candidate.intents.entries(),
        [&](std::uint64_t position, const models::s3::IntentPtr* was,
            const models::s3::IntentPtr* is) {
            // Only replications pass the region link; the other intents are admitted as made.
            if (!was && is && std::holds_alternative<models::s3::target::Replication>((*is)->target)) {
                added.emplace_back(position, **is);
            }
        },
        [](const models::s3::IntentPtr& a, const models::s3::IntentPtr& b) { return a == b; });
    for (auto& [position, intent] : added) {
        if (replication_admission(intent) != partitions::link::Passage::Dropped) continue;
        intent.error = "PartitionDropped";
        delivery::replication_status(candidate, intent, "FAILED");
        try {
            candidate.intents.insert_or_assign(position, models::s3::seal(intent));
        } catch (const std::invalid_argument&) {
            throw AwsError::internal("S3 outbox serialization failed");
        }
        dropped.push_back(std::move(intent));
    }
    if (candidate.settings.contains(protection::kObjectLockSetting)) {
        protection::checkpoint(candidate, retention_now(candidate));
    }
    return models::s3::seal(std::move(candidate), previous);
}

void S3State::commit(const SealedBucket* previous, const Bucket* next, Outbox outbox) {
    std::vector<delivery::Intent> dropped;
    BucketPtr completed;
    if (next) {
        completed = guarded_step("S3 commit preparation",
                                 [&] { return complete(previous, *next, outbox, dropped); });
    }
    const std::string name = completed  ? completed->name
                             : previous ? previous->name
                                        : std::string();
    // Validated and taken into the writers' view first, so that commits of other buckets
    // validate against it while this one's save runs without the state lock; readers see the
    // change only once it is saved. The bucket gate keeps this bucket's entry ours throughout.
    BucketPtr replaced;
    // Read before the state lock: the quarantine changes only while the store reconciles.
    const std::uint64_t quarantined = blob_store_->quarantined_bytes();
    {
        std::lock_guard lock(state_mutex_);
        auto stored = state_.find(name);
        if (stored != state_.end()) replaced = stored->second;
        const auto change = guarded_step("S3 publication check", [&] {
            auto change = totals_.change(replaced.get(), completed.get(), blob_store_->encrypted(),
                                         blob_size());
            validate_publication(quarantined, &change);
            return change;
        });
        totals_.apply(change);
        if (completed) {
            state_.insert_or_assign(name, completed);
        } else if (stored != state_.end()) {
            state_.erase(stored);
        }
    }
    if (catalog_) {
        try {
            guarded_step("S3 catalog save", [&] { catalog_->save(previous, completed.get()); });
        } catch (const AwsError& error) {
            // Back to the value the save did not replace. The way back may not fail: a blob that
            // only intents hold again, and whose size cannot be read now, counts as empty.
            const quota::Totals::BlobSize size_or_empty = [this](std::string_view blob) {
                try {
                    return blob_store_->size(blob);
                } catch (const std::exception&) {
                    spdlog::warn("S3 quota: a carried blob's size is unreadable; counted empty");
                    return std::uint64_t{0};
                }
            };
            std::lock_guard lock(state_mutex_);
            totals_.apply(totals_.change(completed.get(), replaced.get(), blob_store_->encrypted(),
                                         size_or_empty));
            if (replaced) {
                state_.insert_or_assign(name, replaced);
            } else {
                state_.erase(name);
            }
            throw SaveFailure(error);
        }
    }
    {
        std::lock_guard lock(state_mutex_);
        publish(name, completed);
    }
    // The caller's bucket gate keeps the notes of one bucket in commit order.
    archive_->file_commit(replaced.get(), completed.get());
    report_worker_->note_report_bucket(name, previous, completed.get());
    if (completed && !completed->intents.empty()) backlog_.note(name);
    for (const auto& intent : dropped) note_replication_drop(intent);
}

Reservation S3State::reserve_blob(std::string blob, std::uint64_t size) {
    loading_.pass();
    const std::uint64_t need = quota::storage_estimate(size, blob_store_->encrypted());
    const std::uint64_t quarantined = blob_store_->quarantined_bytes();
    std::lock_guard state_lock(state_mutex_);
    const Usage current = usage(quarantined, nullptr, false);
    std::lock_guard quota_lock(quota_mutex_);
    std::uint64_t total = quota::checked_add(current.stored, need);
    for (const auto& [name, bytes] : reservations_) total = quota::checked_add(total, bytes);
    if (total > limits_.max_stored_bytes) throw quota::quota_error();
    reservations_.insert_or_assign(blob, need);
    return Reservation(*this, std::move(blob));
}

void S3State::remove_reserved(const std::string& blob) { blob_store_->remove(blob); }

void S3State::release(const std::string& blob) {
    std::lock_guard lock(quota_mutex_);
    reservations_.erase(blob);
}

void S3State::commit_reserved(const BucketPtr& read, const Bucket& working,
                              Reservation reservation) {
    try {
        commit(read.get(), &working);
    } catch (const SaveFailure&) {
        std::move(reservation).keep();
        throw;
    }
    std::move(reservation).committed();
    purge_removed(*read, working);
}

void S3State::run_beside(std::function<void(S3Components&)> work) {
    if (!delivery_runner_) {
        work(*this);
        return;
    }
    delivery_runner_->submit([self = shared_from_this(), work = std::move(work)] { work(*self); });
}

}  // namespace quoravin::services::s3
