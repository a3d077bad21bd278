/*
 * Builds the shared state from the catalog, serves bucket reads, relays replication questions to
 * the region link, and keeps the retention clock and the quota figures. persistent reads the
 * catalog, walks the totals and gives both to the constructor, which creates the components and
 * publishes the first readers' map. Bucket lookups and listings take that immutable map with one
 * atomic load, while replication and quota queries read state_ and totals_ under the state lock.
 * The bucket reads and the quota figures pass the load gate before they touch any data.
 */
#include "services/s3/state.hpp"

#include <algorithm>

#include "services/background/background.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "services/s3/directory/directory_buckets.hpp"
#include "services/s3/encryption/server_side.hpp"
#include "services/s3/multipart/uploads.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/protection/locks.hpp"
#include "services/s3/protection/protection.hpp"
#include "services/s3/reports/configurations.hpp"
#include "services/s3/reports/report_worker.hpp"
#include "services/s3/reports/reports.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;

namespace {

AwsError no_such_bucket() {
    return AwsError("NoSuchBucket", "The specified bucket does not exist", 404);
}

}  // namespace

// Members are initialised in the order the class declares them, so opened_ copies the already
// filled state_ and not the moved-from parameter. The components receive *this before parts_ is
// filled in the body; their constructors must therefore not call reads such as bucket(), which go
// through parts_.state.
S3State::S3State(std::string account, std::shared_ptr<clients::objects::ObjectStore> blob_store,
                 std::shared_ptr<catalog::Catalog> catalog,
                 std::shared_ptr<const ids::IdSource> ids,
                 std::shared_ptr<const clock::Clock> clock, BucketMap state, quota::Totals totals)
    : account_(std::move(account)),
      region_link_(std::make_shared<partitions::link::OpenLink>(
          std::make_shared<background::RuntimeBackground>())),
      blob_store_(std::move(blob_store)),
      ids_(std::move(ids)),
      clock_(std::move(clock)),
      catalog_(std::move(catalog)),
      state_(std::move(state)),
      totals_(std::move(totals)),
      opened_(state_),
      locks_(std::make_unique<protection::Locks>(*this)),
      reports_(std::make_unique<reports::ReportConfigurations>(*this, *this)),
      uploads_(std::make_unique<multipart::Uploads>(*this, *this)),
      deliveries_(std::make_unique<delivery::Deliveries>(*this)),
      objects_(std::make_unique<ObjectVersions>(*this)),
      settings_(std::make_unique<BucketSettings>(*this, *this)),
      encryption_(std::make_unique<encryption::ServerSideEncryption>(*this, *this)),
      access_(std::make_unique<policy::AccessControl>(*this, *this)),
      directory_(std::make_unique<directory::DirectoryBuckets>(*this, *this)),
      report_worker_(std::make_unique<reports::ReportWorker>(*this, *this)),
      archive_(std::make_unique<archive::ArchiveLifecycle>(*this, *this)) {
    parts_.state = this;
    parts_.account = &account_;
    parts_.locks = locks_.get();
    parts_.reports = reports_.get();
    parts_.uploads = uploads_.get();
    parts_.deliveries = deliveries_.get();
    parts_.objects = objects_.get();
    parts_.settings = settings_.get();
    parts_.encryption = encryption_.get();
    parts_.access = access_.get();
    parts_.directory = directory_.get();
    parts_.report_worker = report_worker_.get();
    parts_.archive = archive_.get();
    // No state lock is needed here, since no other thread can hold the object during construction.
    published_.store(published_of(state_));
    for (const auto& [name, bucket] : state_) {
        // Intents loaded from the catalog are still undelivered, so their buckets go back on the
        // delivery backlog at opening.
        if (!bucket->intents.empty()) backlog_.note(name);
        // The null previous record presents each loaded bucket as a new one.
        report_worker_->note_report_bucket(name, nullptr, bucket.get());
    }
    archive_->file_indexes(state_);
}

// Nothing is sorted here: the pairs reach from_sorted in the iteration order of the map, which
// must be name order.
std::shared_ptr<const S3State::Published> S3State::published_of(const BucketMap& state) {
    std::vector<std::pair<std::string, BucketPtr>> sorted(state.begin(), state.end());
    return std::make_shared<const Published>(Published::from_sorted(std::move(sorted)));
}

// Changes a copy of the current map and swaps it in, so readers that already loaded the old map
// keep a consistent view. The load and the store are separate steps; without the state lock two
// publishers could start from the same map and one change would be lost.
void S3State::publish(std::string_view name, const BucketPtr& bucket) {
    auto next = std::make_shared<Published>(*published_.load());
    if (bucket) {
        next->insert_or_assign(std::string(name), bucket);
    } else {
        next->erase(name);
    }
    published_.store(std::move(next));
}

// Defined here because destroying the unique_ptr members needs the complete component types, which
// the includes above supply.
S3State::~S3State() = default;

BucketMap S3State::read_catalog(clients::objects::ObjectStore& blob_store,
                                catalog::Catalog& catalog) {
    // The blob store's own index first: a store it cannot read fails the opening.
    blob_store.finish_opening();
    BucketMap loaded = catalog.load();
    // Gets both the catalog and the loaded map, so the key check and the caller see the migrated
    // records.
    reports::migrate_journals(catalog, loaded);
    // Before anything looks at the blobs: a wrong key would make every one of them look broken.
    check_blob_key(blob_store, loaded);
    return loaded;
}

std::unique_ptr<S3State> S3State::persistent(
    std::shared_ptr<clients::objects::ObjectStore> blob_store,
    std::shared_ptr<catalog::Catalog> catalog, std::shared_ptr<const ids::IdSource> ids,
    std::shared_ptr<const clock::Clock> clock) {
    // The load, the walk and the account lookup use the store and the catalog, so they come before
    // the moves into the constructor. If one of them throws, no S3State exists yet.
    BucketMap loaded = read_catalog(*blob_store, *catalog);
    quota::Totals totals = quota::Totals::walk(
        loaded, blob_store->encrypted(),
        [&store = *blob_store](std::string_view blob) { return store.size(blob); });
    std::string account = catalog->account();
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<S3State>(
        new S3State(std::move(account), std::move(blob_store), std::move(catalog), std::move(ids),
                    std::move(clock), std::move(loaded), std::move(totals)));
}

// Replaces the pointer without a lock, so it must run before other threads use the object.
void S3State::install_region_link(std::shared_ptr<partitions::link::RegionLink> link) {
    region_link_ = std::move(link);
}

void S3State::install_limits(S3Limits limits) {
    // Runs before the assignment, so refused limits leave the installed ones untouched.
    quota::check_limits(limits);
    {
        // This scope ends before the state lock is taken below. Holding the quota lock across it
        // would invert the lock order, state before quota, and could deadlock with a commit.
        std::lock_guard lock(quota_mutex_);
        limits_ = limits;
    }
    // An unloaded object has nothing to check yet: its load checks what it loads.
    if (!loading_.loaded()) return;
    // Read before the state lock, as usage expects, so the store is not asked for it while commits
    // wait.
    const std::uint64_t quarantined = blob_store_->quarantined_bytes();
    std::lock_guard lock(state_mutex_);
    validate_publication(quarantined, nullptr);
}

BucketPtr S3Components::bucket(std::string_view name) const {
    const S3State& s3 = *parts_.state;
    s3.loading_.pass();
    // The local shared_ptr must outlive found, which points into the map; the returned BucketPtr
    // then keeps the record alive by itself.
    const auto published = s3.published_.load();
    const BucketPtr* found = published->find(name);
    if (!found) throw no_such_bucket();
    return *found;
}

// All records come from one published map, so a commit during the loop neither adds nor removes an
// entry.
std::vector<BucketPtr> S3Components::buckets() const {
    const S3State& s3 = *parts_.state;
    s3.loading_.pass();
    const auto published = s3.published_.load();
    std::vector<BucketPtr> all;
    all.reserve(published->size());
    for (const auto& [name, bucket] : *published) all.push_back(bucket);
    return all;
}

// Starts at the first name not below from, which is included if it exists: with buckets a, c and
// e, "b" starts at c and "c" does too. The visitor runs with no state lock held and sees the map
// as it was at the start, whatever is committed meanwhile. Returning false ends the walk.
void S3Components::visit_buckets(std::string_view from,
                                 const std::function<bool(const BucketPtr&)>& visit) const {
    const S3State& s3 = *parts_.state;
    s3.loading_.pass();
    const auto published = s3.published_.load();
    for (auto it = published->lower_bound(from); it != published->end(); ++it) {
        if (!visit(it->second)) return;
    }
}

// The store, the id source and the clock are given at construction, so these accessors do not wait
// at the load gate.
clients::objects::ObjectStore& S3Components::blob_store() const {
    return *parts_.state->blob_store_;
}

const ids::IdSource& S3Components::ids() const { return *parts_.state->ids_; }

const clock::Clock& S3Components::clock() const { return *parts_.state->clock_; }

partitions::link::Passage S3State::replication_admission(const delivery::Intent& intent) const {
    const auto target = delivery::replication_bucket(intent);
    // An intent without a target bucket is not a replication, and the link has no say over it.
    if (!target) return partitions::link::Passage::Open;
    std::string target_region;
    loading_.pass();
    {
        std::lock_guard lock(state_mutex_);
        auto found = state_.find(*target);
        // With no target bucket there is no region to ask about, so the link does not hold the
        // intent back.
        if (found == state_.end()) return partitions::link::Passage::Open;
        target_region = found->second->region;
    }
    // The region was copied out under the lock, so the link is called after its release and cannot
    // stall commits.
    return region_link_->admits(models::region::Region(intent.region),
                                models::region::Region(target_region));
}

void S3State::note_replication_drop(const delivery::Intent& intent) {
    const auto target = delivery::replication_bucket(intent);
    if (!target) return;
    std::string target_region;
    {
        std::lock_guard lock(state_mutex_);
        auto found = state_.find(*target);
        // A target that is gone has no region to report, so the drop goes unnoted.
        if (found == state_.end()) return;
        target_region = found->second->region;
    }
    region_link_->drop_noted(models::region::Region(intent.region),
                             models::region::Region(target_region));
}

// Keeps a forward jump of the wall clock from ending a retention early. Say the anchor is 12:00 at
// monotonic 100 s. At monotonic 160 s the anchor gives 12:01: a wall clock set to 15:00 still
// yields 12:01, while one set back to 11:00 yields 11:00.
models::date_time::Instant S3State::retention_now(const Bucket& bucket) {
    const auto wall = clock_->now();
    const auto monotonic = clock_->monotonic_now();
    const auto recorded = protection::checkpointed(bucket);
    std::lock_guard lock(lock_clock_mutex_);
    auto anchor = lock_clock_.find(bucket.name);
    if (anchor == lock_clock_.end()) {
        // The anchor is set once per name. A recorded checkpoint is preferred to the wall time, so
        // a restart does not accept a clock that was moved forward in between.
        anchor =
            lock_clock_.emplace(bucket.name, ClockAnchor{monotonic, recorded.value_or(wall)}).first;
    }
    // The clocks are read before the mutex, so another thread may have stored an anchor with a
    // later monotonic reading. Clamping to zero keeps the result from falling before the anchor.
    const auto elapsed =
        std::max(monotonic - anchor->second.monotonic, std::chrono::nanoseconds(0));
    auto reading = anchor->second.instant;
    std::int64_t sum = 0;
    // If the sum does not fit 64 bits, the reading stays at the anchor, the earlier instant, which
    // cannot shorten a retention.
    if (!__builtin_add_overflow(reading.time_since_epoch().count(), elapsed.count(), &sum)) {
        reading = models::date_time::Instant{std::chrono::nanoseconds(sum)};
    }
    return std::min(reading, wall);
}

S3Limits S3State::limits() const {
    std::lock_guard lock(quota_mutex_);
    return limits_;
}

std::map<std::string, std::uint64_t, std::less<>> S3State::reservations() const {
    std::lock_guard lock(quota_mutex_);
    return reservations_;
}

quota::Totals::BlobSize S3State::blob_size() const {
    // Captures the shared_ptr by value, so the function stays usable even if it outlives this
    // object.
    return [store = blob_store_](std::string_view blob) { return store->size(blob); };
}

quota::Totals::Figures S3State::figures() const {
    loading_.pass();
    std::lock_guard lock(state_mutex_);
    return totals_.figures();
}

// Recomputes the totals from every record and compares them with those the commits maintain. The
// state lock is held for the whole walk, because a commit in between would make the two differ;
// the cost grows with the state, unlike figures().
void S3State::check_totals() const {
    loading_.pass();
    std::lock_guard lock(state_mutex_);
    const auto walked = quota::Totals::walk(state_, blob_store_->encrypted(), blob_size());
    if (!(walked == totals_)) {
        const auto kept = totals_.figures();
        const auto full = walked.figures();
        const auto kept_delivered = totals_.delivered();
        const auto full_delivered = walked.delivered();
        // Each group reads stored/objects/buckets/metadata: "kept 300/2/1/40" is 300 stored bytes,
        // 2 objects, 1 bucket and 40 of metadata.
        throw AwsError::internal(fmt::format(
            "S3 quota totals differ from a full walk: kept {}/{}/{}/{} (delivered {}/{}), walked "
            "{}/{}/{}/{} (delivered {}/{})",
            kept.stored, kept.objects, kept.buckets, kept.metadata, kept_delivered.stored,
            kept_delivered.objects, full.stored, full.objects, full.buckets, full.metadata,
            full_delivered.stored, full_delivered.objects));
    }
}

}  // namespace quoravin::services::s3
