// The S3 Tables worker: one pass (`run_pending`) expires the due snapshots of tables with
// snapshot management, replicates every replicated table into its destination buckets as replica
// entries (through the region link) and writes the due metrics documents of table buckets; the
// loop that runs it 1 s after each pass.
#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "models/aws/arn.hpp"
#include "models/json/members.hpp"
#include "services/background/background.hpp"
#include "services/loops/delay_loop.hpp"
#include "services/loops/round.hpp"
#include "services/s3tables/bucket_metrics.hpp"
#include "services/s3tables/checks.hpp"
#include "services/s3tables/iceberg.hpp"
#include "services/s3tables/maintenance/settings.hpp"
#include "services/s3tables/metadata_files.hpp"
#include "services/s3tables/replication.hpp"
#include "services/s3tables/table_store.hpp"

namespace quoravin::services::s3tables {

using models::s3tables::Replication;
using nlohmann::json;

namespace {

// Key of the snapshot entry in a table's `maintenance` and `jobs` maps, and again the member name
// inside "settings". `snapshot_type` in settings.cpp holds the same text; if the two differ, the
// worker finds nothing to expire.
constexpr const char* expiry_type = "icebergSnapshotManagement";
constexpr const char* dropped_message = "Region partition dropped replication";
constexpr const char* replication_failure =
    "Local replication dependency, authorization or destination conflict";

// A replication that a region partition dropped: noted on the region link once the pass that
// found it has committed, since a pass may run again after a conflict.
struct NotedDrop {
    // `source` is the region of the replicated table and `target` that of the destination bucket,
    // both read from their ARNs.
    Region source;
    Region target;
};

// An object version the pass wrote: (bucket, key, version).
struct WrittenObject {
    std::string bucket;
    std::string key;
    // Passed on to `delete_version` when the pass fails, so that the rollback names the version
    // this pass wrote and not whatever the key holds by then.
    std::optional<std::string> version;
};

// Instant before which a snapshot counts as too old, clamped to the 64-bit range instead of
// overflowing. With now = 1,000,000,000 and hours = 120 the span is 432,000,000 ms and the cutoff
// 568,000,000. Hours too large to convert give the longest span, which puts the cutoff far in the
// past, so practically nothing expires.
std::int64_t saturating_cutoff(std::int64_t now, std::int64_t hours) {
    std::int64_t span = 0;
    if (__builtin_mul_overflow(hours, std::int64_t{3'600'000}, &span))
        span = hours > 0 ? std::numeric_limits<std::int64_t>::max()
                         : std::numeric_limits<std::int64_t>::min();
    std::int64_t cutoff = 0;
    // For a clock past 1970 only a negative span can overflow here, and the cutoff then becomes
    // the largest instant.
    if (__builtin_sub_overflow(now, span, &cutoff))
        cutoff = span > 0 ? std::numeric_limits<std::int64_t>::min()
                          : std::numeric_limits<std::int64_t>::max();
    return cutoff;
}

// Status an earlier pass stored for this destination, or null for a destination not seen yet. The
// pointer goes into `effective.destinations`, so it holds only until `replicate` replaces that
// list, after the last destination is done.
const json* previous_status(const Replication& effective, const std::string& arn) {
    for (const auto& status : effective.destinations) {
        const auto* named = member_of(status, "destinationTableBucketArn");
        if (named && *named == arn) return &status;
    }
    return nullptr;
}

// One pass over the working catalog.
class WorkerPass {
  public:
    // `written` and `drops` belong to `run_pending` and outlive the pass, because they are needed
    // after the transaction has ended either way.
    WorkerPass(TableStore& store, Change& change, std::int64_t now,
               std::vector<WrittenObject>& written, std::vector<NotedDrop>& drops)
        : store_(store), change_(change), now_(now), written_(written), drops_(drops) {}

    std::uint64_t changes() const { return changes_; }

    // Expiry comes first and `replicate` looks the table up again, so replicas receive the
    // metadata that expiry has just written. Replicas are skipped: they follow their source, and
    // treating them as sources would replicate them onward.
    void candidate(const EntryKey& key) {
        const auto found = current(key);
        if (!found || found->replica_source) return;
        expire_snapshots(key, *found);
        replicate(key);
    }

    void metrics(const std::string& key) {
        const auto bucket = change_.bucket(key);
        // The bucket may have gone or had its metrics turned off since the work was listed.
        if (!bucket || !bucket->metrics) return;
        if (bucket->last_metrics) {
            const auto last = instant_milliseconds(*bucket->last_metrics);
            // A last instant that can't be parsed doesn't hold the document back; it is written
            // again and the stamp replaced.
            if (last && now_ - *last < metrics_period_ms) return;
        }
        const auto document = store_.bucket_metrics().measure(*bucket);
        const auto written =
            store_.s3().put(bucket->warehouse, std::string(metrics_key), document.dump(),
                            {{"content-type", "application/json"}}, std::nullopt);
        // Each pass writes the bucket's document under the same key, so only a write that got a
        // version of its own is noted for the rollback.
        if (written && written->version_id)
            written_.push_back({bucket->warehouse, std::string(metrics_key), written->version_id});
        // Catalog entries are replaced and not edited in place: copy the bucket, change the copy,
        // put it back.
        auto next = std::make_shared<TableBucket>(*bucket);
        next->last_metrics = store_.now_text();
        change_.put_bucket(key, std::move(next));
        ++changes_;
    }

  private:
    // Looks in the working change and not in the committed catalog, so it sees what this pass has
    // already put. It returns a pointer of its own, which keeps the old table alive while the
    // caller puts a successor.
    TablePtr current(const EntryKey& key) const {
        const auto bucket = change_.bucket(key.first);
        if (!bucket) return nullptr;
        const auto* table = bucket->tables.find(key.second);
        return table ? *table : nullptr;
    }

    void put(const EntryKey& key, Table next) {
        change_.put_table(key.first, key.second, std::make_shared<Table>(std::move(next)));
    }

    // Drops old snapshots from the table's metadata document and points the table at a new
    // document. A snapshot goes only if it is older than the cutoff and is neither current, named
    // by a ref, nor among the newest `keep`. No data file or earlier metadata file is deleted
    // here.
    void expire_snapshots(const EntryKey& key, const Table& table) {
        const auto entry = table.maintenance.find(expiry_type);
        if (entry == table.maintenance.end() || !table.metadata) return;
        const auto* status = member_of(entry->second, "status");
        if (!status || *status != "enabled") return;
        // At most one run an hour. The division cuts off fractions: 3,599,999 ms since the last
        // run gives 3599 and returns, 3,600,000 ms gives 3600 and runs. A job without
        // "lastRunTimestamp", as `put_table_maintenance` leaves it, runs at once.
        if (const auto job = table.jobs.find(expiry_type); job != table.jobs.end()) {
            const auto* last = member_of(job->second, "lastRunTimestamp");
            const auto at = last && last->is_string()
                                ? instant_milliseconds(last->get_ref<const std::string&>())
                                : std::nullopt;
            if (at && (now_ - *at) / 1000 <= 3599) return;
        }
        auto document = store_.metadata_files().read_metadata(*table.metadata, table);
        const auto* settings_member = member_of(entry->second, "settings");
        const auto* settings = settings_member ? member_of(*settings_member, expiry_type) : nullptr;
        // These defaults equal those that `known_maintenance` reports to callers; change them
        // together, or the reported settings stop matching what the worker does.
        std::int64_t keep = 1;
        std::int64_t hours = 120;
        if (settings) {
            if (const auto* given = member_of(*settings, "minSnapshotsToKeep")) {
                const auto held = models::json::integer_of(*given);
                // A negative count is ignored and leaves 1. An unsigned number that doesn't fit 64
                // signed bits becomes the maximum, which keeps every dated snapshot.
                if (held && *held >= 0)
                    keep = *held;
                else if (given->is_number_unsigned())
                    keep = std::numeric_limits<std::int64_t>::max();
            }
            if (const auto* given = member_of(*settings, "maxSnapshotAgeHours")) {
                if (const auto held = models::json::integer_of(*given)) hours = *held;
            }
        }
        const auto cutoff = saturating_cutoff(now_, hours);
        auto* snapshots = document.contains("snapshots") ? &document["snapshots"] : nullptr;
        if (!snapshots || !snapshots->is_array()) throw bad_request();
        // Ids that stay whatever their age, gathered from three places: the refs, the current
        // snapshot and the newest `keep` snapshots.
        std::set<std::int64_t> protected_ids;
        if (const auto* refs = member_of(document, "refs"); refs && refs->is_object()) {
            for (const auto& [name, ref] : refs->items()) {
                if (const auto* id = member_of(ref, "snapshot-id")) {
                    if (const auto held = models::json::integer_of(*id))
                        protected_ids.insert(*held);
                }
            }
        }
        if (const auto* current_id = member_of(document, "current-snapshot-id")) {
            const auto held = models::json::integer_of(*current_id);
            // In Iceberg metadata -1 stands for "no current snapshot", so it is not an id to
            // protect.
            if (held && *held != -1) protected_ids.insert(*held);
        }
        // Pairs of (timestamp, id), so that sorting puts the oldest first and settles equal
        // timestamps by id. Snapshots without both numbers can't be ranked and don't use up a
        // place among the kept ones.
        std::vector<std::pair<std::int64_t, std::int64_t>> dated;
        for (const auto& snapshot : *snapshots) {
            const auto* stamp = member_of(snapshot, "timestamp-ms");
            const auto* id = member_of(snapshot, "snapshot-id");
            if (stamp == nullptr || id == nullptr) continue;
            const auto stamp_held = models::json::integer_of(*stamp);
            const auto id_held = models::json::integer_of(*id);
            if (stamp_held && id_held) dated.emplace_back(*stamp_held, *id_held);
        }
        std::stable_sort(dated.begin(), dated.end());
        // Clamped to the number of dated snapshots, since `keep` can be as large as the 64-bit
        // maximum and the iterator below must not move before the beginning. With keep = 2 and
        // timestamps 10, 20, 30, the ids of 20 and 30 are protected.
        const auto kept = static_cast<std::size_t>(
            std::min<std::int64_t>(keep, static_cast<std::int64_t>(dated.size())));
        for (auto at = dated.end() - static_cast<std::ptrdiff_t>(kept); at != dated.end(); ++at)
            protected_ids.insert(at->second);
        json remaining = json::array();
        // Needed for the snapshot log, whose lines name snapshots by id.
        std::set<std::int64_t> remaining_ids;
        bool expired = false;
        for (const auto& snapshot : *snapshots) {
            const auto* stamp = member_of(snapshot, "timestamp-ms");
            const auto stamp_held = stamp ? models::json::integer_of(*stamp) : std::nullopt;
            const auto* id = member_of(snapshot, "snapshot-id");
            const auto id_held = id ? models::json::integer_of(*id) : std::nullopt;
            // A snapshot without a readable timestamp stays, as its age is unknown. The cutoff
            // itself still counts as young enough: at cutoff 568,000,000 a snapshot of that
            // instant stays and one of 567,999,999 goes unless protected.
            if (!stamp_held || *stamp_held >= cutoff ||
                (id_held && protected_ids.contains(*id_held))) {
                remaining.push_back(snapshot);
                if (id_held) remaining_ids.insert(*id_held);
            } else {
                expired = true;
            }
        }
        Table next = table;
        // Without an expired snapshot no new metadata file is written and the table keeps its
        // version; only the job record below changes.
        if (expired) {
            *snapshots = std::move(remaining);
            // Log lines for expired snapshots go too, or the log would refer to snapshots the
            // document no longer lists. Lines without a readable id are dropped with them.
            if (auto log = document.find("snapshot-log");
                log != document.end() && log->is_array()) {
                json kept_log = json::array();
                for (const auto& line : *log) {
                    const auto* id = member_of(line, "snapshot-id");
                    const auto held = id ? models::json::integer_of(*id) : std::nullopt;
                    if (held && remaining_ids.contains(*held)) kept_log.push_back(line);
                }
                *log = std::move(kept_log);
            }
            document["last-updated-ms"] = now_;
            std::optional<std::string> version;
            const auto location = store_.metadata_files().write_metadata(table, document, &version);
            const auto [bucket, object_key] = iceberg::s3_location(location);
            // Noted right after the write, so that any later failure in the pass takes the new
            // file back.
            written_.push_back({bucket, object_key, version});
            // The replaced location is remembered on the table, as the file itself is still in the
            // bucket.
            next.retained_metadata.push_back(*table.metadata);
            next.metadata = location;
            next.version = store_.ids().uuid();
            next.modified = store_.now_text();
            ++changes_;
        }
        // Recorded even when nothing expired, so that the hourly gap counts from each run and the
        // document isn't read again on the next pass.
        next.jobs[expiry_type] = {{"lastRunTimestamp", store_.now_text()},
                                  {"status", "Successful"}};
        put(key, std::move(next));
    }

    // Brings each destination of the table up to date and stores the outcome on the source table.
    // It needs metadata, since the metadata location is what a replica is given.
    void replicate(const EntryKey& key) {
        const auto source = current(key);
        const auto bucket = change_.bucket(key.first);
        if (!source || !bucket || !source->metadata) return;
        auto effective = effective_replication(*bucket, *source);
        if (!effective) return;
        const auto targets = replication_targets(effective->configuration);
        // `destination` works on this copy and records partition drops in it, so the drops are
        // stored by the same `put` as the statuses.
        Table next = *source;
        std::vector<json> statuses;
        for (const auto& arn : targets) statuses.push_back(destination(next, *effective, arn));
        // A table without a record of its own got this configuration from its bucket. The flag has
        // to remember that, because a record is now stored on the table and would look like its
        // own on the next pass.
        next.inherited_replication = source->inherited_replication || !source->replication;
        effective->destinations = std::move(statuses);
        next.replication = std::move(effective);
        put(key, std::move(next));
    }

    // The status of one destination; `source` takes the partition drops.
    json destination(Table& source, const Replication& effective, const std::string& arn) {
        const auto from = models::aws::arn_field(source.arn, models::aws::ArnField::region);
        const auto to = models::aws::arn_field(arn, models::aws::ArnField::region);
        // Stays open when there is no region link or either ARN has no region: without a link
        // nothing holds replication back.
        auto decision = partitions::link::Passage::Open;
        const auto& link = store_.region_link();
        if (from && to && link)
            decision = link->admits(Region(std::string(*from)), Region(std::string(*to)));
        // A drop sticks to the metadata location it happened at. If location m1 was dropped, the
        // destination stays failed for m1 even after the link opens again; once the table moves to
        // m2 the comparison fails and replication is tried anew.
        const auto drop = source.partition_drops.find(arn);
        const bool dropped_before =
            drop != source.partition_drops.end() && drop->second == source.metadata;
        const auto* previous = previous_status(effective, arn);
        if (decision == partitions::link::Passage::Open && !dropped_before) {
            auto status = replicate_to(source, effective, arn);
            // Nothing new was replicated, so the old status is returned whole and keeps the time
            // at which this metadata first arrived. Otherwise each pass would move that timestamp
            // forward.
            if (previous && status["replicationStatus"] == "completed" &&
                (*previous)["replicationStatus"] == "completed" &&
                previous->contains("lastSuccessfulReplicatedUpdate") &&
                (*previous)["lastSuccessfulReplicatedUpdate"].value("metadataLocation", json()) ==
                    status["lastSuccessfulReplicatedUpdate"]["metadataLocation"]) {
                return *previous;
            }
            // A failure doesn't erase what was reached before: the last successful update is
            // carried into the failed status.
            if (previous && status["replicationStatus"] == "failed") {
                const auto* last = member_of(*previous, "lastSuccessfulReplicatedUpdate");
                if (last && !last->is_null()) status["lastSuccessfulReplicatedUpdate"] = *last;
            }
            return status;
        }
        // Starting from the previous status keeps its last successful update while the link holds
        // or drops the replication.
        json status = previous ? *previous : json{{"destinationTableBucketArn", arn}};
        const bool held = decision == partitions::link::Passage::Held && !dropped_before;
        status["replicationStatus"] = held ? "pending" : "failed";
        // Held means the update still waits, so an earlier failure text no longer applies.
        if (held) {
            status.erase("failureMessage");
        } else {
            // Noted once for each dropped metadata location: the entry stored below makes
            // `dropped_before` true on later passes.
            if (!dropped_before && from && to && link)
                drops_.push_back({Region(std::string(*from)), Region(std::string(*to))});
            status["failureMessage"] = dropped_message;
            source.partition_drops[arn] = source.metadata;
        }
        return status;
    }

    // The decision on (role, action, resource), taken once a pass; `table` is the table of that
    // ARN when the caller holds it (else the bucket's tables are searched).
    void allowed(const std::string& role, const char* action, const std::string& resource,
                 const Table* table = nullptr) {
        // Many tables can share a role and a destination, so the answer is remembered under all
        // three values. A refusal is remembered as well and thrown again for the next caller.
        const auto memo = std::make_tuple(role, std::string(action), resource);
        if (const auto found = decisions_.find(memo); found != decisions_.end()) {
            if (found->second) throw *found->second;
            return;
        }
        try {
            if (table) {
                // A table ARN is the bucket ARN, "/table/" and the id, so the text before
                // "/table/" is the bucket's key in the catalog.
                const auto bucket = change_.bucket(resource.substr(0, resource.find("/table/")));
                resource_policy_check(store_.account(), role, action, resource, bucket.get(),
                                      bucket ? table : nullptr);
            } else {
                replication_resource_check(store_.account(), change_.state(), role, action,
                                           resource);
            }
            // Needs an authorizer; `replicate_to` makes sure there is one before calling.
            store_.replication_authorizer()->authorize(role, action, resource);
            decisions_.emplace(memo, std::nullopt);
        } catch (const AwsError& error) {
            decisions_.emplace(memo, error);
            throw;
        }
    }

    // Creates or refreshes the replica in one destination bucket and returns its status. All
    // checks come before the first write to the change, so a refused destination is left as it
    // was. An `AwsError` becomes a failed status here, which lets the other destinations go on.
    json replicate_to(const Table& source, const Replication& effective, const std::string& arn) {
        try {
            if (!store_.replication_authorizer()) {
                throw AwsError("NotImplementedException",
                               "Table replication role provider is unavailable", 501);
            }
            const auto role = text(effective.configuration, "role");
            allowed(role, "s3tables:GetTableData", source.arn, &source);
            allowed(role, "s3tables:PutTableData", arn);
            const auto target = change_.bucket(arn);
            if (!target) throw not_found();
            const auto table_key = source.name_space + "/" + source.name;
            const auto* held = target->tables.find(table_key);
            // A table of the same name that is an ordinary one, or the replica of another source,
            // is not overwritten; the destination fails instead.
            if (held && (*held)->replica_source != source.arn) throw conflict();
            if (!target->namespaces.contains(source.name_space)) {
                change_.put_namespace(arn, source.name_space,
                                      Namespace{store_.ids().uuid(), store_.now_text()});
            }
            // The copy keeps the source's metadata location, so the replica reads the same
            // metadata; no file is copied.
            Table replica = source;
            const Table* existing = held ? held->get() : nullptr;
            // An existing replica keeps its id, and with it its ARN, across updates.
            replica.id = existing ? existing->id : store_.ids().uuid();
            replica.arn = arn + "/table/" + replica.id;
            // The version changes only when the metadata does. An unchanged replica keeps its
            // version and isn't counted as a change.
            const bool same = existing && existing->metadata == source.metadata;
            replica.version = same ? existing->version : store_.ids().uuid();
            replica.replica_source = source.arn;
            // Replication, policy, maintenance and jobs belong to the source alone, so the replica
            // starts without them.
            replica.replication.reset();
            replica.inherited_replication = false;
            replica.policy.reset();
            replica.maintenance.clear();
            replica.jobs.clear();
            replica.expiration = {{"status", "disabled"}};
            if (!same) ++changes_;
            // Read before the move below, which empties `replica`.
            const auto replica_arn = replica.arn;
            change_.put_table(arn, table_key, std::make_shared<Table>(std::move(replica)));
            return {{"destinationTableArn", replica_arn},
                    {"destinationTableBucketArn", arn},
                    {"lastSuccessfulReplicatedUpdate",
                     {{"metadataLocation", *source.metadata}, {"timestamp", store_.now_text()}}},
                    {"replicationStatus", "completed"}};
        } catch (const AwsError&) {
            return {{"destinationTableBucketArn", arn},
                    {"failureMessage", replication_failure},
                    {"replicationStatus", "failed"}};
        }
    }

    TableStore& store_;
    Change& change_;
    std::int64_t now_;
    std::vector<WrittenObject>& written_;
    std::vector<NotedDrop>& drops_;
    std::uint64_t changes_ = 0;
    // An empty value means allowed, an error means refused. The memo lives as long as the pass
    // object, so a repeated transaction decides afresh.
    std::map<std::tuple<std::string, std::string, std::string>, std::optional<AwsError>> decisions_;
};

}  // namespace

std::uint64_t TableStore::run_pending() {
    const auto now = now_milliseconds();
    // A plain read first, so that a quiet store doesn't open a transaction each second.
    const bool idle =
        state_.read([&](const TableCatalog&, const Book& book) { return book.work().idle(now); });
    if (idle) return 0;
    std::vector<WrittenObject> written;
    std::vector<NotedDrop> drops;
    std::uint64_t changes = 0;
    try {
        transact_with([&](const Book& book, Change& change) {
            // This body may run more than once; drops from an earlier attempt must not be
            // reported, and a new `WorkerPass` starts its count and decisions from nothing.
            drops.clear();
            WorkerPass pass(*this, change, now, written, drops);
            // Tables go before metrics, so the documents measure buckets as this pass leaves them.
            for (const auto& key : book.work().candidates(now)) pass.candidate(key);
            for (const auto& key : book.work().metrics_due(now)) pass.metrics(key);
            changes = pass.changes();
            return json();
        });
    } catch (...) {
        // Nothing refers to what the pass wrote: take it back, as far as S3 lets us.
        for (const auto& object : written) {
            // One object that can't be deleted must not stop the others or hide the original
            // error, which is thrown again below.
            try {
                s3().delete_version(object.bucket, object.key, object.version);
            } catch (const AwsError&) {
            }
        }
        throw;
    }
    if (const auto& link = region_link()) {
        for (const auto& drop : drops) link->drop_noted(drop.source, drop.target);
    }
    return changes;
}

void TableStore::start_worker(const std::shared_ptr<TableStore>& store,
                              std::shared_ptr<const loops::Pace> pace,
                              std::shared_ptr<background::Background> runner) {
    // The task holds the store weakly, so the background loop alone doesn't keep the store alive.
    runner->submit([pace, weak = std::weak_ptr<TableStore>(store)] {
        loops::DelayLoop<TableStore> loop(
            pace, std::chrono::seconds(1), weak, [](TableStore& tables) {
                loops::run_round({"S3 Tables worker failed", true, "S3 Tables worker interrupted"},
                                 [&] { tables.run_pending(); });
            });
        loop.run();
    });
}

}  // namespace quoravin::services::s3tables
