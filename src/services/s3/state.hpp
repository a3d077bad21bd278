// S3State: the S3 state of the account, which the service (`S3`, s3.hpp) owns and every component
// shares: every bucket record in memory, mirrored by the catalog; the blob store; the gates that
// serialise changes of one bucket or one object key; the quota state; the components themselves.
// Every change of a bucket is a read-copy-commit under that bucket's gate ending in `commit`.
// Built once at start by the service, then shared (std::shared_ptr); safe to use from many
// threads. Lock order, outermost first: key gate, bucket gate, state lock, quota lock; the gate
// map and the lock clock are leaves. The parts of the service beside it (the commit path, object
// versions, deliveries) include this header; the components in folders of their own read through
// `S3Components` and change it through the faces it implements (bucket_changes.hpp,
// stored_changes.hpp).
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "models/error.hpp"
#include "models/persistent_map.hpp"
#include "models/s3/records.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/load_gate.hpp"
#include "services/ids/id_source.hpp"
#include "services/locks/combiner.hpp"
#include "services/partitions/link.hpp"
#include "services/s3/bucket_changes.hpp"
#include "services/s3/catalog/catalog.hpp"
#include "services/s3/components.hpp"
#include "services/s3/delivery/backlog.hpp"
#include "services/s3/delivery/delivery.hpp"
#include "services/s3/delivery/mutation.hpp"
#include "services/s3/encryption/context.hpp"
#include "services/s3/gates.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/quota/estimate.hpp"
#include "services/s3/quota/reservation.hpp"
#include "services/s3/quota/totals.hpp"
#include "services/s3/stored_changes.hpp"
#include "services/s3/stored_check.hpp"
#include "services/s3/streaming.hpp"

namespace quoravin::services::s3 {

namespace delivery {
class DeliveryAdapter;
}

}  // namespace quoravin::services::s3

namespace quoravin::services::s3 {

using objects::StoredObject;
using objects::VersionCondition;
using quota::S3Limits;

// The failure of the catalog save inside a commit. Whether the catalog holds the change is not
// known (a failed COMMIT may have reached the disk), so a writer keeps its blob and reservation
// (`Reservation::keep`) instead of discarding them.
class SaveFailure : public models::error::AwsError {
  public:
    explicit SaveFailure(models::error::AwsError error) : AwsError(std::move(error)) {}
};

class S3State final : public std::enable_shared_from_this<S3State>,
                      public S3Components,
                      public StoredChanges,
                      private ReservationLedger {
  public:
    // The delivery component (delivery/deliveries.hpp).
    friend class delivery::Deliveries;
    // The object versions component (object_versions.hpp).
    friend class ObjectVersions;
    // The core reads, and the collaborators handed out (components.hpp).
    friend class S3Components;

    // Loads every bucket and builds the object. The stored blobs are not looked at here, so
    // that opening does not grow with what is stored: `check_stored` does that afterwards.
    // Throws AwsError: the catalog's.
    static std::unique_ptr<S3State> persistent(
        std::shared_ptr<clients::objects::ObjectStore> blob_store,
        std::shared_ptr<catalog::Catalog> catalog, std::shared_ptr<const ids::IdSource> ids,
        std::shared_ptr<const clock::Clock> clock);
    // The same object before its catalog is loaded: every call waits until `start_loading` has
    // loaded it. Cannot fail.
    static std::unique_ptr<S3State> unloaded(
        std::shared_ptr<clients::objects::ObjectStore> blob_store,
        std::shared_ptr<catalog::Catalog> catalog, std::shared_ptr<const ids::IdSource> ids,
        std::shared_ptr<const clock::Clock> clock);
    // Loads the catalog of an `unloaded` object on a thread of its own after `pause`, as
    // `persistent` and `install_limits` would, so that the start of the server does not wait for
    // it; then runs the check of the stored objects after `check_pause` as `start_check` does.
    // Until the load ends every call waits for it (`engine::LoadGate::pass`); after a failed
    // load every call throws its error. `finished` hears how the load ended (null or its
    // exception). Once, after the builder steps; the object joins the thread when it goes.
    void start_loading(std::function<void(std::exception_ptr)> finished,
                       std::chrono::milliseconds pause, std::chrono::milliseconds check_pause);
    // Replaces the region link (open until then). Cannot fail.
    void install_region_link(std::shared_ptr<partitions::link::RegionLink> link);
    // Installs the limits and checks the loaded state against them (an `unloaded` object's load
    // checks them when it ends). Throws "InvalidArgument" for
    // a zero or an unloadable metadata limit, or the publication check's error.
    void install_limits(S3Limits limits);

    // The check of the stored objects (records_check.cpp).

    // Compares every record loaded at opening (delete markers aside) with the size of its blob,
    // sets aside every record whose blob is missing or incomplete (removed from its bucket in
    // one commit per bucket, the record logged whole so that it can be restored by hand), then
    // reconciles the blob store with the records: the blobs no record refers to go to its
    // quarantine. Until then a read of such a record fails as its blob read does. Runs while
    // requests are served: records changed since opening are left as they are, and blobs written
    // since are the store's to keep. Runs once; returns early when `stop` is requested. Throws
    // the store's AwsError when reconciliation fails.
    CheckReport check_stored(std::stop_token stop = {});
    // Runs `check_stored` on a thread of its own after `pause`, logging its start and its end
    // ("S3 object check finished"); the object joins the thread when it goes.
    void start_check(std::chrono::milliseconds pause);

    S3State(const S3State&) = delete;
    S3State& operator=(const S3State&) = delete;
    ~S3State();

    // The faces the components take (bucket_changes.hpp, stored_changes.hpp), each the member
    // of the same name of this object.
    const std::string& account() const override { return S3Components::account(); }
    const clock::Clock& clock() const override { return S3Components::clock(); }
    BucketPtr bucket(std::string_view name) const override { return S3Components::bucket(name); }
    std::shared_ptr<Gate> gate(std::string_view name) override {
        loading_.pass();
        return gates_.gate(name);
    }
    std::shared_ptr<Gate> key_gate(std::string_view bucket, std::string_view key) override {
        loading_.pass();
        return gates_.gate(key_gate_name(bucket, key));
    }

    // Read-change-commit of one bucket under its gate: `change` gets a working copy and may
    // throw AwsError; its result is returned after the commit. Never call it while holding the
    // same bucket's gate.
    template <class Change>
    auto update(std::string_view name, Change&& change) {
        return update_bucket(*this, name, std::forward<Change>(change));
    }

    // Publishes `next` (absent: the bucket is removed) in place of `previous` (absent: the
    // bucket is new): completes a copy with the outbox, journal and lock-clock steps, checks the
    // quotas, saves in the catalog and only then installs. The caller holds the bucket gate from
    // before it read `previous`. Throws AwsError (SaveFailure for the save); on any failure the
    // catalog and the memory are as before. The outbox step records the change's intents
    // (`delivery::prepare`) with this thread's mutation context, unless `outbox` says the caller
    // recorded them already.
    enum class Outbox { Prepare, Prepared };
    void commit(const SealedBucket* previous, const Bucket* next, Outbox outbox);
    void commit(const SealedBucket* previous, const Bucket* next) override {
        commit(previous, next, Outbox::Prepare);
    }

    // Reserves the storage estimate of a blob of `size` plain bytes, which the caller is about to
    // write. Throws the quota error (507) when it does not fit.
    Reservation reserve_blob(std::string blob, std::uint64_t size) override;
    // The commit of a writer that holds `reservation` for the new blob `working` refers to, under
    // the bucket gate from before it read `read`: the reservation ends committed and the blobs the
    // change drops are purged; a failed save keeps it (the catalog may hold the record), any other
    // failure discards it with its blob.
    void commit_reserved(const BucketPtr& read, const Bucket& working,
                         Reservation reservation) override;

    // After a successful commit: purges every blob the old record referred to and the new one
    // does not, in byte order. Called under the bucket gate. Never fails.
    void purge_removed(const Bucket& old_value, const Bucket& new_value) override;
    // Runs `work` on the delivery runner (inline without one), this object kept until it ran.
    void run_beside(std::function<void(S3Components&)> work) override;
    // Deletes one blob unless a record of the writers' view still files it or a pending
    // delivery still needs it (one lookup, whatever the number of buckets); a failed deletion
    // keeps its estimated bytes counted and warns. Never fails.
    void purge(std::string_view blob);

    // The bucket's retention clock: the earlier of the wall clock and the bucket's anchor (its
    // checkpoint, else the wall time, at its first reading in the process) advanced by the
    // monotonic time since. Never fails.
    models::date_time::Instant retention_now(const Bucket& bucket) override;

    // Whether a replication into the target bucket may pass now.
    partitions::link::Passage replication_admission(const delivery::Intent& intent) const;
    // Tells the region link that a partition dropped the replication. Never fails.
    void note_replication_drop(const delivery::Intent& intent);

    // For tests: the installed limits, the pending reservations, the quota figures as kept and
    // as a full walk computes them (throws AwsError when the two differ).
    S3Limits limits() const;
    std::map<std::string, std::uint64_t, std::less<>> reservations() const;
    quota::Totals::Figures figures() const;
    void check_totals() const;
    // For tests: how many new versions wait for the next combined commit of `bucket`.
    std::size_t waiting_publications(std::string_view bucket) const {
        return publications_.waiting(bucket);
    }

  private:
    // The four quota figures of a state, without the reservations.
    struct Usage {
        std::uint64_t stored = 0;
        std::uint64_t objects = 0;
        std::uint64_t buckets = 0;
        std::uint64_t metadata = 0;

        bool within(const S3Limits& limits) const;
        bool raises_none_of(const Usage& current) const;
    };

    S3State(std::string account, std::shared_ptr<clients::objects::ObjectStore> blob_store,
            std::shared_ptr<catalog::Catalog> catalog, std::shared_ptr<const ids::IdSource> ids,
            std::shared_ptr<const clock::Clock> clock, BucketMap state, quota::Totals totals);

    // Builds the completed copy of `next` that a commit publishes.
    BucketPtr complete(const SealedBucket* previous, const Bucket& next, Outbox outbox,
                       std::vector<delivery::Intent>& dropped);
    // The four quota figures of the state as it would stand after `change` (none: as it
    // stands), reservations left out, with the Outposts capacities checked when `outposts`
    // (those of the change's bucket, or of the whole state without a change). Costs the size of
    // the change, not of the state. Under the state lock.
    // `quarantined` is the store's quarantined bytes, read before the state lock was taken.
    Usage usage(std::uint64_t quarantined, const quota::Totals::Change* change,
                bool outposts) const;
    // The publication check of a change (none: of the state as it stands); under the state lock.
    void validate_publication(std::uint64_t quarantined, const quota::Totals::Change* change) const;
    // The blob store's size of a blob, as the totals ask for it.
    quota::Totals::BlobSize blob_size() const;
    // The ledger of the reservations (quota/reservation.hpp).
    void remove_reserved(const std::string& blob) override;
    void release(const std::string& blob) override;

    struct WriteConditions {
        const std::optional<std::string>& if_match;
        const std::optional<std::string>& if_none_match;
        const VersionCondition& version;
    };
    // The write both object writes share, from admission to the purge.
    ObjectPtr write_version(std::string_view bucket, const std::string& key, std::uint64_t length,
                            clients::objects::ByteReader& reader, Headers headers,
                            std::vector<Tag> tags, const WriteConditions& conditions,
                            const streaming::Checksums& checksums,
                            const std::optional<std::string>& payload_hash,
                            const std::optional<encryption::EncryptionContext>& encryption);
    void keep_charged(std::string_view blob);
    // A stream of the stored bytes [start, end) of the record's blob.
    std::unique_ptr<clients::objects::ByteReader> open_plain(const models::s3::Object& record,
                                                             std::uint64_t start,
                                                             std::uint64_t end) const;
    // The blobs that intents of `old_value`'s outbox carried and `new_value`'s no longer do.
    static std::set<std::string, std::less<>> dropped_carried(const Bucket& old_value,
                                                              const Bucket& new_value);

    // One writer's new version, waiting for the next combined commit of its bucket
    // (object_writes.cpp). The writer owns it; the thread that runs the batch fills in the
    // outcome.
    struct Publication {
        const std::string& key;
        // The writer's mutation context: its version's intents are named after it, whichever
        // writer's thread runs the batch.
        delivery::Mutation mutation;
        // The writer's conditions on the key's current version; throws their refusal.
        std::function<void(const Bucket&)> check;
        models::s3::Object record;
        Reservation& reservation;
        ObjectPtr stored;                  // the record as published, once committed
        std::exception_ptr error;          // the refusal of this version, when it was refused
        std::vector<std::string> removed;  // blobs the commit left unreferenced, to purge
    };
    // Applies the batch's versions one after another to one working copy of the bucket and
    // commits them together, under the bucket gate; a version refused by its conditions is
    // answered alone. When the combined commit fails before its save, each version is committed
    // on its own, so that each gets its own answer.
    void publish_batch(std::string_view bucket, const std::vector<Publication*>& batch);
    // Files one version in `working`; records the blobs it drops in `dropped`.
    ObjectPtr apply_publication(Bucket& working, Publication& publication,
                                std::set<std::string, std::less<>>& dropped);
    std::string account_;
    std::shared_ptr<partitions::link::RegionLink> region_link_;
    std::shared_ptr<clients::objects::ObjectStore> blob_store_;
    std::shared_ptr<const ids::IdSource> ids_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<catalog::Catalog> catalog_;

    // Writers' view: what every commit validated so far, including changes whose catalog save
    // is still running; the quota totals follow it. Under the state lock.
    mutable std::mutex state_mutex_;
    BucketMap state_;
    quota::Totals totals_;
    // Readers' view: only saved changes, published (under the state lock) as one immutable map
    // that readers take with one atomic load, never waiting behind a save.
    using Published = models::PersistentMap<std::string, BucketPtr>;
    std::atomic<std::shared_ptr<const Published>> published_;
    // Publishes `bucket` (none: removes `name`) to readers. Under the state lock.
    void publish(std::string_view name, const BucketPtr& bucket);

    Gates gates_;

    // Bounded so that a writer waits behind at most this many versions of its bucket.
    locks::Combiner<Publication> publications_{128};

    mutable std::mutex quota_mutex_;
    S3Limits limits_;
    std::map<std::string, std::uint64_t, std::less<>> reservations_;

    // The delivery worker's buckets and attempts, and where attempts run (none: inline).
    delivery::Backlog backlog_;
    std::shared_ptr<background::Background> delivery_runner_;

    // The retention clock: per bucket name, the monotonic reading and the instant it stood for
    // at the name's first reading. Under `lock_clock_mutex_` ("retention clock poisoned").
    struct ClockAnchor {
        std::chrono::nanoseconds monotonic;
        models::date_time::Instant instant;
    };
    std::mutex lock_clock_mutex_;
    std::map<std::string, ClockAnchor, std::less<>> lock_clock_;

    // The state as opened, for `check_stored`, which releases it. Under `opened_mutex_`.
    std::mutex opened_mutex_;
    BucketMap opened_;
    // Sets aside the records of `bucket` whose blob is one of `lost`, appending one line per
    // record to `report`.
    void set_aside(const std::string& bucket,
                   const std::map<std::string, LostBlob, std::less<>>& lost, CheckReport& report);
    // The readers' view of `state`.
    static std::shared_ptr<const Published> published_of(const BucketMap& state);
    // The records of `catalog`, read as every opening reads them: the blob store's index
    // finished, the journals migrated, the blob store's key checked against them (`check_blob_key`).
    // Throws the store's and the catalog's AwsError, and the key check's Failure.
    static BucketMap read_catalog(clients::objects::ObjectStore& blob_store,
                                  catalog::Catalog& catalog);
    // The work of `start_loading`: the catalog read, the totals, the limits' check, installed
    // for every caller. Throws the catalog's and the check's AwsError.
    void load_catalog();
    // The check of the stored objects after `pause`, logged, on the checker's thread.
    void run_check(std::stop_token stop, std::chrono::milliseconds pause);
    // The components this object hands out (components.hpp).
    std::unique_ptr<protection::Locks> locks_;
    std::unique_ptr<reports::ReportConfigurations> reports_;
    std::unique_ptr<multipart::Uploads> uploads_;
    std::unique_ptr<delivery::Deliveries> deliveries_;
    std::unique_ptr<ObjectVersions> objects_;
    std::unique_ptr<BucketSettings> settings_;
    std::unique_ptr<encryption::ServerSideEncryption> encryption_;
    std::unique_ptr<policy::AccessControl> access_;
    std::unique_ptr<directory::DirectoryBuckets> directory_;
    std::unique_ptr<reports::ReportWorker> report_worker_;
    std::unique_ptr<archive::ArchiveLifecycle> archive_;

    // Closed while `start_loading` loads the catalog.
    engine::LoadGate loading_{"S3"};
    // Last: stopped and joined before any member it uses goes.
    std::jthread checker_;
};

}  // namespace quoravin::services::s3
