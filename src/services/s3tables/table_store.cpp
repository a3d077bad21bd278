/*
 * Runs catalog reads and changes as commits on the logged engine and turns ARNs into catalog keys.
 * Bucket-level calls pass from in_bucket through transact to transact_with, which runs the step,
 * advances the revision and then checks the size and share limits. A read takes the same commit
 * path but stages nothing. A thread-local mark, set while a step runs, lets asserts catch a step
 * that calls back into the store.
 */
#include "services/s3tables/table_store.hpp"

#include <spdlog/spdlog.h>

#include <cassert>
#include <limits>

#include "models/date_time.hpp"
#include "models/s3tables/arns.hpp"
#include "services/s3tables/bucket_metrics.hpp"
#include "services/s3tables/checks.hpp"
#include "services/s3tables/metadata_files.hpp"

namespace quoravin::services::s3tables {

namespace {

using nlohmann::json;

// Set on the thread that runs a catalog step, which holds the engine's lock: a call back into
// S3 Tables from under it (an S3 hook on a backing bucket, say) would break the lock order.
thread_local bool inside_catalog_step = false;

// Scope guard for the flag. The destructor also runs when a step throws, so the thread can start
// another transaction afterwards. Copying is deleted because a copy's destructor would clear the
// flag while the first mark still stands.
class CatalogStepMark {
  public:
    CatalogStepMark() {
        assert(!inside_catalog_step && "an S3 Tables catalog step called back into S3 Tables");
        inside_catalog_step = true;
    }
    ~CatalogStepMark() { inside_catalog_step = false; }
    CatalogStepMark(const CatalogStepMark&) = delete;
    CatalogStepMark& operator=(const CatalogStepMark&) = delete;
};

// Whether the S3 service holds the bucket `name`.
Book::WarehouseCheck warehouse_check(std::shared_ptr<const TableWarehouses> s3) {
    if (!s3) return {};
    // The lambda owns a share of `s3`, so the check stays usable for as long as its holder keeps
    // it. Any AwsError counts as an absent bucket.
    return [s3 = std::move(s3)](const std::string& name) {
        try {
            s3->bucket(name);
            return true;
        } catch (const AwsError&) {
            return false;
        }
    };
}

}  // namespace

// The account, S3 and clock members copy their parameters because `state_`, declared after them,
// moves from the originals. Declaring `state_` earlier would make them copy from moved-from
// values. The last two members use the ones before them, `bucket_metrics_` even a reference to
// `*metadata_files_`, so their order matters too.
TableStore::TableStore(std::string account, std::shared_ptr<const TableWarehouses> s3,
                       std::shared_ptr<const ids::IdSource> ids,
                       std::shared_ptr<const clock::Clock> clock, std::string name_space)
    : LoggedLifecycle(state_, "S3 Tables requires an encrypted catalog"),
      account_(account),
      s3_(s3),
      ids_(std::move(ids)),
      clock_(clock),
      state_(std::move(clock), Book(std::move(account), warehouse_check(std::move(s3))),
             {.display_name = "S3 Tables", .name_space = std::move(name_space)}),
      metadata_files_(std::make_unique<MetadataFiles>(s3_, ids_, clock_)),
      bucket_metrics_(std::make_unique<BucketMetrics>(s3_, *metadata_files_, clock_)) {
    on_loaded([this] { check_current_metadata(); });
}

// Defined here, where MetadataFiles and BucketMetrics are complete types; the header only declares
// them, and unique_ptr needs the full type to delete.
TableStore::~TableStore() = default;

// A plain assignment under no lock, which is why it must come before other threads see the store.
TableStore& TableStore::with_region_link(std::shared_ptr<partitions::link::RegionLink> link) {
    region_link_ = std::move(link);
    return *this;
}

TableStore& TableStore::with_replication_authorizer(
    std::shared_ptr<const ReplicationAuthorizer> judge) {
    replication_authorizer_ = std::move(judge);
    return *this;
}

void TableStore::check_current_metadata() {
    read([&](const TableCatalog& catalog) {
        for (const auto& [bucket_key, bucket] : catalog.buckets) {
            for (const auto& [key, table] : bucket->tables) {
                if (!table->metadata) continue;
                // The try sits inside the loop so that the tables after an unreadable file are
                // still checked. An exception other than AwsError ends the pass.
                try {
                    metadata_files_->read_metadata(*table->metadata, *table);
                } catch (const AwsError& error) {
                    spdlog::warn(
                        "S3 Tables table {} of {}: its current metadata file {} does not read: {}",
                        key, bucket_key, *table->metadata, error.what());
                }
            }
        }
        return json();
    });
}

json TableStore::transact(const std::function<json(Change& change)>& step) {
    return transact_with([&](const Book&, Change& change) { return step(change); });
}

json TableStore::transact_with(const std::function<json(const Book& book, Change& change)>& step) {
    json result;
    assert(!inside_catalog_step && "an S3 Tables catalog step called back into S3 Tables");
    state_.commit(
        [&](Book& book, Change& working, std::int64_t) {
            const CatalogStepMark mark;
            result = step(book, working);
            // Tested before advancing, since one step past 18446744073709551615 does not fit in 64
            // bits.
            if (working.state().revision == std::numeric_limits<std::uint64_t>::max())
                throw AwsError::internal("Catalog revision overflow");
            // Get and list handlers also come through here; returning early keeps them from moving
            // the revision.
            if (working.empty()) return;
            working.advance_revision();
            // Both limits are judged on the working state with its new revision. A throw from here
            // leaves through the engine's commit, so the step's writes go with it.
            if (book.length_with(working.state(), working) > catalog_limit) throw book.over_limit();
            if (book.past_share(working.state(), working)) throw book.over_share();
        },
        engine::Settle::record_or_reads);
    return result;
}

json TableStore::read(const std::function<json(const TableCatalog& catalog)>& reading) {
    json result;
    // Through the engine's commit, writing nothing: the reply waits until what it shows is durable.
    assert(!inside_catalog_step && "an S3 Tables catalog step called back into S3 Tables");
    state_.commit(
        [&](Book&, Change& working, std::int64_t) {
            const CatalogStepMark mark;
            result = reading(working.state());
        },
        engine::Settle::record_or_reads);
    return result;
}

json TableStore::in_bucket(const Call& call, const TableBucketNamed& named,
                           const std::function<json(Change& change, const std::string& key,
                                                    const TableBucket& bucket)>& step) {
    // The ARN's form is checked before the engine's lock is taken, so a malformed or foreign one
    // starts no transaction. Existence is judged inside, on the state the step will change.
    const auto key = bucket_key(call.region, named.table_bucket_arn);
    return transact([&](Change& change) {
        const auto bucket = change.bucket(key);
        if (!bucket) throw not_found();
        return step(change, key, *bucket);
    });
}

std::string TableStore::bucket_arn(std::string_view region, std::string_view name) const {
    return models::s3tables::bucket_arn(region, account_, name);
}

std::string TableStore::bucket_key(std::string_view region, const Given& table_bucket_arn) const {
    const auto arn = text(table_bucket_arn);
    // An empty name gives the start shared by the bucket ARNs of this region and account, so one
    // comparison settles both. A slash after it means something below a bucket, such as "<bucket
    // ARN>/table/<id>", and is refused too.
    const auto prefix = bucket_arn(region, "");
    if (!arn.starts_with(prefix) || arn.find('/', prefix.size()) != std::string::npos)
        throw foreign_resource();
    return arn;
}

std::pair<std::string, std::string> TableStore::table_key(const TableCatalog& catalog,
                                                          std::string_view region,
                                                          const TableNamed& named) const {
    if (named.table_arn) {
        if (given(named.table_bucket_arn) || given(named.name_space) || given(named.name))
            throw bad_request();
        const auto& text = *named.table_arn;
        const auto split = text.find("/table/");
        if (split == std::string::npos) throw bad_request();
        const auto bucket = text.substr(0, split);
        // 7 is the length of "/table/": "<bucket ARN>/table/ab" splits into the bucket ARN and
        // "ab".
        const auto id = text.substr(split + 7);
        if (!bucket.starts_with(bucket_arn(region, ""))) throw foreign_resource();
        const auto* found = catalog.buckets.find(bucket);
        if (!found) throw not_found();
        // Tables are keyed by "<namespace>/<name>", so an id needs a scan. The key found is the
        // table's present one, even after a rename.
        for (const auto& [key, table] : (*found)->tables) {
            if (table->id == id) return {bucket, key};
        }
        throw not_found();
    }
    auto bucket = bucket_key(region, named.table_bucket_arn);
    const auto space = text(named.name_space);
    const auto name = text(named.name);
    name_component(space);
    name_component(name);
    // Only the form of the names has been checked here; callers such as in_table look up the
    // bucket and table themselves.
    return {std::move(bucket), space + "/" + name};
}

json TableStore::bucket_output(const TableBucket& bucket) const {
    return json::object({{"arn", bucket.arn},
                         {"createdAt", bucket.created},
                         {"name", bucket.name},
                         {"ownerAccountId", account_},
                         {"tableBucketId", bucket.id},
                         {"type", "customer"}});
}

std::string TableStore::now_text() const {
    return models::date_time::rfc3339(clock_->now(), models::date_time::Zone::Numeric);
}

const TableWarehouses& TableStore::s3() const { return warehouses(s3_); }

std::int64_t TableStore::now_milliseconds() const { return clock::millis(clock_->now()); }

}  // namespace quoravin::services::s3tables
