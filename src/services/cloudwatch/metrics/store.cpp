/*
 * Keeps metric identities and one-minute buckets in a SQLite database. Writes and source
 * replacements become Pending records that go through a queue; run_batch applies a batch in one
 * transaction, with a savepoint for each change so that a refused change does not undo its
 * neighbours. Queries and listings read directly under the same mutex, which guards the connection
 * and its prepared statements. Payloads pass through encode and decode, bound to account, metric,
 * unit and minute. The schema must exist before the statements are prepared, and the ownership
 * proof is checked before a store is handed out.
 */
#include "services/cloudwatch/metrics/store.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <map>
#include <system_error>

#include "clients/catalog/protection.hpp"
#include "clients/unique_fd.hpp"

namespace quoravin::services::cloudwatch::metrics {

namespace fs = std::filesystem;
using clients::sqlite::Database;
using clients::sqlite::Statement;
using clients::sqlite::StatementScope;
using models::error::AwsError;

namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr std::int64_t kDaySeconds = 86400;
// Stored in encoded form when the database is created and compared at each later open. Changing
// this text would make existing databases fail that comparison.
constexpr const char* kProof = "monitoring-v1";

// The indexes after the first two serve the queries (every unit and minute of one metric), the
// source replacement's delete and the dedup sweep; they add no rows and change no answer.
constexpr const char* kSchema =
    "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; "
    "CREATE TABLE IF NOT EXISTS metadata (id INTEGER PRIMARY KEY CHECK(id=1), version INTEGER "
    "NOT NULL, account TEXT NOT NULL, proof TEXT NOT NULL); "
    "CREATE TABLE IF NOT EXISTS metrics (id TEXT PRIMARY KEY, region TEXT NOT NULL, namespace "
    "TEXT NOT NULL, name TEXT NOT NULL, dimensions TEXT NOT NULL, updated INTEGER NOT NULL, "
    "creator TEXT NOT NULL DEFAULT ''); "
    "CREATE INDEX IF NOT EXISTS metric_scope ON metrics(region,namespace,name); "
    "CREATE TABLE IF NOT EXISTS buckets (metric TEXT NOT NULL, unit TEXT NOT NULL, time INTEGER "
    "NOT NULL, source TEXT NOT NULL, payload TEXT NOT NULL, PRIMARY KEY(metric,unit,time,source)); "
    "CREATE INDEX IF NOT EXISTS bucket_time ON buckets(time); "
    "CREATE TABLE IF NOT EXISTS dedup (id TEXT PRIMARY KEY, created INTEGER NOT NULL); "
    "CREATE INDEX IF NOT EXISTS bucket_metric_time ON buckets(metric,time); "
    "CREATE INDEX IF NOT EXISTS bucket_source ON buckets(source) WHERE source<>''; "
    "CREATE INDEX IF NOT EXISTS dedup_created ON dedup(created);";

// The creator of each identity (empty: the root), added to a store made before identities named
// one: its identities count as the root's.
constexpr const char* kCreatorColumn =
    "ALTER TABLE metrics ADD COLUMN creator TEXT NOT NULL DEFAULT ''";
// Kept out of kSchema because an older metrics table has no creator column until kCreatorColumn
// has run, and the index cannot be created before that.
constexpr const char* kCreatorIndex =
    "CREATE INDEX IF NOT EXISTS metric_creator ON metrics(creator) WHERE creator<>''";

// Created by the first replacement and not by init, so a database that has only seen plain writes
// does not have this table.
constexpr const char* kSourceVersions =
    "CREATE TABLE IF NOT EXISTS source_versions(id TEXT PRIMARY KEY, revision INTEGER NOT NULL, "
    "created INTEGER NOT NULL)";

// Every file-system, SQLite or stored-form failure inside the store: the cause goes to the debug
// log only.
AwsError disk(std::string_view cause) {
    spdlog::debug("metric store: {}", cause);
    return AwsError::internal("Monitoring database operation failed");
}

AwsError expired() {
    return AwsError::client("InvalidParameterValue", "Expired metric contribution");
}

// Runs a step and returns its result, turning a SQLite error into the general database failure.
// Other exceptions pass through unchanged.
template <class F>
auto database_step(F&& step) {
    try {
        return step();
    } catch (const clients::sqlite::Error& error) {
        throw disk(error.what());
    }
}

// Refuses a symbolic link at the path or any ancestor; paths that cannot be inspected are passed.
void refuse_links(const fs::path& path) {
    // For /a/b/c.db this looks at /a/b/c.db, /a/b, /a and /, then stops, as the root has no
    // relative part. Components that do not exist yet make lstat fail and are passed, which lets
    // open create them afterwards.
    for (fs::path each = path;; each = each.parent_path()) {
        struct stat status;
        // lstat reports on the link itself; stat would follow it and never show a link.
        if (::lstat(each.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            throw disk("symbolic link at " + each.string());
        }
        if (!each.has_relative_path() || each.parent_path() == each) break;
    }
}

// Creates the file owner-only without following a link, so that SQLite never creates it with the
// process umask nor opens through a link placed after the walk above.
void create_private(const fs::path& path) {
    // O_NOFOLLOW covers the last component only; the ancestors are left to refuse_links. The mode
    // applies only when the file is created.
    clients::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) throw disk("cannot open " + path.string());
    // Brings a file that already existed to owner-only access too. It works on the open
    // descriptor, so it changes the very file that was opened, whatever the path names by then.
    if (::fchmod(fd.get(), 0600) != 0) throw disk("cannot protect " + path.string());
}

// A sample exactly at the cut-off is kept. With a retention of 86400 and now at 100000 the cut-off
// is 13600: a timestamp of 13599 is expired and 13600 is not.
bool expired_sample(const std::vector<Sample>& samples, std::int64_t cutoff) {
    return std::any_of(samples.begin(), samples.end(),
                       [&](const Sample& sample) { return sample.timestamp < cutoff; });
}

}  // namespace

// The statements are prepared once and reused for each change, so they may be used only while the
// store's mutex is held.
struct MetricStore::Statements {
    // Rows in buckets with an empty source come from plain writes and are merged in place; rows
    // with a source belong to replacements and are deleted and inserted as a set. On a conflict
    // the metric upsert touches only the updated time, so an identity keeps its first creator, and
    // max() stops that time from moving back.
    explicit Statements(Database& db)
        : savepoint(db.prepare("SAVEPOINT change")),
          release(db.prepare("RELEASE change")),
          rollback_to(db.prepare("ROLLBACK TO change")),
          dedup(db.prepare("INSERT OR IGNORE INTO dedup VALUES(?1,?2)")),
          upsert_metric(db.prepare("INSERT INTO metrics(id,region,namespace,name,dimensions,"
                                   "updated,creator) VALUES(?1,?2,?3,?4,?5,?6,?7) ON "
                                   "CONFLICT(id) DO UPDATE SET "
                                   "updated=max(updated,excluded.updated)")),
          direct_row(db.prepare("SELECT payload FROM buckets WHERE metric=?1 AND unit=?2 AND "
                                "time=?3 AND source=''")),
          write_direct(db.prepare("INSERT OR REPLACE INTO buckets VALUES(?1,?2,?3,'',?4)")),
          count_metrics(db.prepare("SELECT count(*) FROM metrics")),
          count_created(db.prepare("SELECT count(*) FROM metrics WHERE creator=?1")),
          sweep_buckets(db.prepare("DELETE FROM buckets WHERE rowid IN (SELECT rowid FROM "
                                   "buckets WHERE time<?1 LIMIT 10000)")),
          sweep_metrics(db.prepare("DELETE FROM metrics WHERE updated<?1 AND NOT EXISTS(SELECT "
                                   "1 FROM buckets WHERE metric=metrics.id)")),
          sweep_dedup(db.prepare("DELETE FROM dedup WHERE rowid IN (SELECT rowid FROM dedup "
                                 "WHERE created<?1 LIMIT 10000)")),
          delete_source(db.prepare("DELETE FROM buckets WHERE source=?1 AND source<>''")),
          insert_bucket(db.prepare("INSERT INTO buckets VALUES(?1,?2,?3,?4,?5)")),
          query(db.prepare("SELECT time,unit,payload FROM buckets WHERE metric=?1 AND time>=?2 "
                           "AND time<?3 ORDER BY time")),
          list(db.prepare("SELECT namespace,name,dimensions,updated FROM metrics WHERE region=?1 "
                          "ORDER BY id")) {}

    // These three bracket one change inside the batch's transaction.
    Statement savepoint, release, rollback_to;
    Statement dedup, upsert_metric, direct_row, write_direct, count_metrics, count_created;
    // The bucket and dedup sweeps delete at most 10000 rows per run, so a large backlog shrinks
    // over several batches. A metric goes only once it is old and has no bucket left.
    Statement sweep_buckets, sweep_metrics, sweep_dedup;
    Statement delete_source, insert_bucket;
    Statement query, list;
    // Prepared at the first replacement, which creates their table.
    std::optional<Statement> revision, record_revision, sweep_revisions;
};

MetricStore::MetricStore(std::string account, Database connection, Protector protector,
                         std::int64_t retention_seconds)
    : account_(std::move(account)),
      protector_(std::move(protector)),
      retention_(retention_seconds),
      connection_(std::move(connection)) {}

// Defined here because Statements is complete only in this file, and deleting it through the
// owning pointer needs the full type.
MetricStore::~MetricStore() = default;

// The order matters: links are refused before anything is created, the directory is closed to
// others before the file appears in it, and the file exists with its final mode before SQLite
// opens it.
std::unique_ptr<MetricStore> MetricStore::open(const fs::path& path, std::string account,
                                               Protector protector, std::uint32_t retention_days) {
    if (retention_days < kMinRetentionDays || retention_days > kMaxRetentionDays) {
        throw AwsError::client("InvalidParameterValue", "Retention must be 1..455 days");
    }
    refuse_links(path);
    const fs::path parent = path.parent_path();
    // A bare file name such as "metrics.db" has an empty parent and is refused, as there would be
    // no directory to protect.
    if (parent.empty()) throw disk("database path without a directory");
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) throw disk("cannot create " + parent.string() + ": " + error.message());
    // Applies to a directory that already existed as well, so the database needs one of its own:
    // other users lose access to whatever else is in it.
    if (::chmod(parent.c_str(), 0700) != 0) throw disk("cannot protect " + parent.string());
    create_private(path);
    Database connection = database_step(
        [&] { return Database::open(path, kBusyTimeoutMs, Database::Links::Refuse); });
    // Retention is held in seconds from here on; the longest, 455 days, is 39312000.
    return init(std::move(connection), std::move(account), std::move(protector),
                static_cast<std::int64_t>(retention_days) * kDaySeconds);
}

// A store without a file and without a protector, so encode and decode hand the bytes through as
// they are. Retention is fixed at 15 days, 1296000 seconds.
std::unique_ptr<MetricStore> MetricStore::memory(std::string account) {
    Database connection = database_step([] { return Database::open(":memory:", kBusyTimeoutMs); });
    return init(std::move(connection), std::move(account), nullptr, 15 * kDaySeconds);
}

// The common end of open and memory: brings the schema up to date, prepares the statements and
// then either checks the metadata row or writes it. The store is returned only if all of this
// succeeds.
std::unique_ptr<MetricStore> MetricStore::init(Database connection, std::string account,
                                               Protector protector,
                                               std::int64_t retention_seconds) {
    database_step([&] {
        connection.execute(kSchema);
        // CREATE TABLE IF NOT EXISTS leaves an older metrics table as it is, so its columns are
        // looked up. Column 1 of table_info is the column name. Adding a column that is already
        // there would be an error, hence the flag.
        bool named = false;
        Statement columns = connection.prepare("PRAGMA table_info(metrics)");
        while (columns.step()) named = named || columns.text(1) == "creator";
        if (!named) connection.execute(kCreatorColumn);
        connection.execute(kCreatorIndex);
    });
    std::unique_ptr<MetricStore> store(new MetricStore(std::move(account), std::move(connection),
                                                       std::move(protector), retention_seconds));
    std::lock_guard lock(store->mutex_);
    Database& db = store->connection_;
    // Preparing compiles the SQL against the tables and columns, so it has to follow the schema
    // step above.
    database_step([&] { store->statements_ = std::make_unique<Statements>(db); });
    // The row is copied out so that the metadata statement is gone before the checks run or the
    // first row is inserted.
    std::optional<std::tuple<std::int64_t, std::string, std::string>> row;
    database_step([&] {
        Statement metadata = db.prepare("SELECT version,account,proof FROM metadata");
        if (metadata.step()) {
            row.emplace(metadata.integer(0), metadata.text(1), metadata.text(2));
        }
    });
    if (row) {
        const auto& [version, owner, proof] = *row;
        // The owner is compared before the proof is decoded, since the account is part of the
        // decoding context and a foreign row could not be expected to decode.
        if (version != 1 || owner != store->account_) throw disk("metadata of another owner");
        // Shows at open that this store's protector can read what the database holds, instead of
        // leaving that to the first payload read.
        if (store->decode(proof, "ownership") != kProof) throw disk("ownership proof differs");
    } else {
        // First open of a new database. The row's id is fixed at 1, and the table's CHECK allows
        // no other, so there can be one owner only.
        const std::string proof = store->encode(kProof, "ownership");
        database_step([&] {
            db.prepare("INSERT INTO metadata VALUES(1,1,?1,?2)")
                .bind(1, store->account_)
                .bind(2, proof)
                .run();
        });
    }
    return store;
}

// For account "acct" and purpose "ownership" the result is "cloudwatch:acct:ownership". Stored
// values are tied to this text, so a change of format would cut them off from their readers.
std::string MetricStore::context(std::string_view purpose) const {
    std::string context = "cloudwatch:" + account_ + ":";
    context += purpose;
    return context;
}

std::string MetricStore::encode(std::string_view bytes, std::string_view purpose) const {
    return protector_ ? protector_->protect(bytes, context(purpose)) : std::string(bytes);
}

// The purpose must be the one given to encode: "ownership" for the proof, bucket_purpose for a
// payload.
std::string MetricStore::decode(std::string_view stored, std::string_view purpose) const {
    return protector_ ? protector_->unprotect(stored, context(purpose)) : std::string(stored);
}

// The Pending lives on this stack frame and points at the caller's arguments, so submit must not
// return before its batch has run.
void MetricStore::write(const std::vector<Sample>& samples, const std::optional<std::string>& dedup,
                        std::int64_t now, std::string_view creator) {
    Pending pending;
    pending.samples = &samples;
    // Set even when the optional is empty. The pointer tells run_batch that this is a write and
    // not a replacement; the optional inside tells whether there is a key to check.
    pending.dedup = &dedup;
    pending.creator = creator;
    pending.now = now;
    submit(pending);
}

// Replaces everything a source has contributed with the given samples, provided the revision is
// newer than the recorded one. A single expired sample refuses the whole replacement before it
// reaches the queue.
void MetricStore::replace_source(const std::vector<Sample>& samples, std::string_view source,
                                 std::int64_t revision, std::int64_t now) {
    if (expired_sample(samples, now - retention_)) throw expired();
    // An empty source marks the rows of plain writes, which a replacement must not touch.
    if (source.empty()) throw disk("replacement without a source");
    Pending pending;
    pending.samples = &samples;
    pending.source = source;
    pending.revision = revision;
    pending.now = now;
    submit(pending);
}

// Queues one change and throws its error, if any, in the call that made it. Failures of single
// changes are stored in their Pending by run_batch; the handler here deals with those that end the
// whole batch.
void MetricStore::submit(Pending& pending) {
    queue_.submit("", pending, [this](std::string_view, const std::vector<Pending*>& batch) {
        try {
            run_batch(batch);
        } catch (const std::exception& error) {
            const AwsError failure = disk(error.what());
            // An exception that leaves run_batch means the commit did not complete, so changes
            // that had succeeded on their own are failed too, and an earlier error of a single
            // change is replaced.
            for (Pending* each : batch) each->error = failure;
        }
    });
    if (pending.error) throw *pending.error;
}

// Applies the changes in queue order within one transaction, so many callers share the cost of one
// commit. No change is reported as done until that commit has returned.
void MetricStore::run_batch(const std::vector<Pending*>& batch) {
    std::lock_guard lock(mutex_);
    Statements& s = *statements_;
    const auto run = [](Statement& statement) { StatementScope(statement)->run(); };
    std::optional<std::int64_t> write_cutoff;
    std::optional<std::int64_t> version_cutoff;
    clients::sqlite::Transaction transaction(connection_);
    for (Pending* pending : batch) {
        // Each change gets its own savepoint, so it can be undone without losing those before it.
        run(s.savepoint);
        try {
            if (pending->dedup) {
                apply_write(*pending);
            } else {
                apply_replacement(*pending);
            }
            // Merges the change into the outer transaction; it is not durable before the commit at
            // the end.
            run(s.release);
        } catch (const AwsError& error) {
            // This change alone goes; a failed rollback fails the whole transaction.
            run(s.rollback_to);
            // ROLLBACK TO undoes the work but leaves the savepoint open, so it still has to be
            // released.
            run(s.release);
            pending->error = error;
            continue;
        }
        // False after a repeated dedup key or a stale revision: nothing was written, so the change
        // asks for no sweep.
        if (!pending->swept) continue;
        const std::int64_t cutoff = pending->now - retention_;
        // The two kinds are kept apart because the source_versions table and its sweep statement
        // exist only once a replacement has been applied.
        auto& kind = pending->dedup ? write_cutoff : version_cutoff;
        // With a retention of 86400, changes at 200000 and 200050 give 113600 and 113650, and
        // 113650 is kept.
        kind = std::max(kind.value_or(cutoff), cutoff);
    }
    // The sweep runs once for the batch: each statement's bound on deleted rows keeps the cost of
    // a transaction flat, and the latest cut-off of its changes covers the earlier ones.
    if (write_cutoff) {
        // Buckets go first, so that a metric whose last bucket has just been deleted can go in the
        // same pass.
        for (Statement* sweep : {&s.sweep_buckets, &s.sweep_metrics, &s.sweep_dedup}) {
            StatementScope(*sweep)->bind(1, *write_cutoff).run();
        }
    }
    // The optional holds a statement here: this cut-off is set only by a replacement that ran to
    // its end, and that one has prepared it.
    if (version_cutoff) StatementScope(*s.sweep_revisions)->bind(1, *version_cutoff).run();
    transaction.commit();
}

// Creates the identity or refreshes it. The time recorded is that of the write and not the
// sample's, so a metric still being written with older timestamps does not count as idle in the
// sweep.
void MetricStore::upsert_identity(const Sample& sample, const std::string& id,
                                  std::string_view creator, std::int64_t now) {
    StatementScope upsert(statements_->upsert_metric);
    upsert->bind(1, id)
        .bind(2, sample.region)
        .bind(3, sample.namespace_)
        .bind(4, sample.name)
        .bind(5, dimensions_json(sample.dimensions))
        .bind(6, now)
        .bind(7, creator)
        .run();
}

// Runs after the change has stored its identities, so the counts include them. Reaching the limit
// exactly is allowed, and going over it throws, which makes run_batch roll the new identities
// back.
void MetricStore::check_quota(std::string_view creator) {
    {
        StatementScope count(statements_->count_metrics);
        if (count->step() && count->integer(0) > kMaxIdentities) {
            throw AwsError::client("LimitExceeded", "Local metric identity quota is 10000");
        }
    }
    // The root has no share of its own and is held by the overall quota alone.
    if (creator.empty()) return;
    StatementScope created(statements_->count_created);
    if (created->bind(1, creator).step() && created->integer(0) > kCreatorShare) {
        throw AwsError::client(
            "LimitExceeded",
            "The metric identities of this principal hold their share of the identity quota");
    }
}

// Merges each sample into the plain-write bucket of its metric, unit and minute. A failure part
// way leaves nothing behind, as run_batch rolls the savepoint back.
void MetricStore::apply_write(Pending& pending) {
    Statements& s = *statements_;
    const std::vector<Sample>& samples = *pending.samples;
    try {
        if (*pending.dedup) {
            if (expired_sample(samples, pending.now - retention_)) throw expired();
            // INSERT OR IGNORE does not report a key that is already there as an error, so an
            // unchanged total of changes is what shows it.
            const std::int64_t before = connection_.total_changes();
            // The key is recorded in the same savepoint as the samples. If a later step fails both
            // vanish, and a retry with the same key is not mistaken for a repeat.
            StatementScope(s.dedup)->bind(1, **pending.dedup).bind(2, pending.now).run();
            // Already recorded: the write was applied before and counts as done.
            if (connection_.total_changes() == before) return;
        }
        // Samples are handled one at a time, so two for the same minute in one write add up: the
        // second reads the row the first has just stored.
        for (const Sample& sample : samples) {
            const std::string id = metric_id(sample);
            const std::int64_t minute = minute_of(sample.timestamp);
            upsert_identity(sample, id, pending.creator, pending.now);
            const std::string purpose = bucket_purpose(id, sample.unit, minute);
            Aggregate merged = sample.aggregate;
            {
                // The inner block ends the read of this row before the same row is written below.
                StatementScope direct(s.direct_row);
                if (direct->bind(1, id).bind(2, sample.unit).bind(3, minute).step()) {
                    merged = read_payload(decode(direct->text(0), purpose)).merged(merged);
                }
            }
            // Samples within range can still add up beyond a double. This has to be caught before
            // encoding, since payload() would write null and the bucket could not be read again.
            if (!merged.finite()) {
                throw AwsError::client("InvalidParameterValue", "Metric aggregate overflow");
            }
            StatementScope store(s.write_direct);
            store->bind(1, id)
                .bind(2, sample.unit)
                .bind(3, minute)
                .bind(4, encode(payload(merged), purpose))
                .run();
        }
        // Checked once after the loop and not per sample, so the whole write is accepted or
        // refused together.
        check_quota(pending.creator);
    } catch (const std::runtime_error& error) {
        // SQLite, or a payload that does not read back (AwsError is not a runtime_error).
        throw disk(error.what());
    }
    // Reached only when the samples were applied; the return for a repeated key above leaves it
    // unset.
    pending.swept = true;
}

// Swaps a source's buckets for a new set and records the revision, all within one savepoint, so
// readers see either the old contribution or the new one.
void MetricStore::apply_replacement(Pending& pending) {
    Statements& s = *statements_;
    try {
        // Repeated for each replacement, because rolling back the change that created the table
        // removes the table as well.
        connection_.execute(kSourceVersions);
        // Prepared once, and only after the table exists, since preparing against a missing table
        // fails.
        if (!s.revision) {
            s.revision = connection_.prepare("SELECT revision FROM source_versions WHERE id=?1");
            s.record_revision =
                connection_.prepare("INSERT OR REPLACE INTO source_versions VALUES(?1,?2,?3)");
            s.sweep_revisions = connection_.prepare(
                "DELETE FROM source_versions WHERE rowid IN (SELECT rowid FROM source_versions "
                "WHERE created<?1 LIMIT 10000)");
        }
        {
            StatementScope recorded(*s.revision);
            // A revision at least as new is in force: a repeated or stale delivery is done.
            if (recorded->bind(1, pending.source).step() &&
                recorded->integer(0) >= pending.revision) {
                return;
            }
        }
        // The old rows must go first. The insert below has no conflict clause and would clash with
        // them on the primary key, and minutes absent from the new set would otherwise remain.
        StatementScope(s.delete_source)->bind(1, pending.source).run();
        for (const Sample& sample : *pending.samples) {
            const std::string id = metric_id(sample);
            const std::int64_t minute = minute_of(sample.timestamp);
            // Without a creator a new identity counts as the root's; an existing one keeps the
            // creator it has.
            upsert_identity(sample, id, {}, pending.now);
            // Values are stored as given and not merged, so a replacement may hold only one sample
            // for each metric, unit and minute. A second one would break the primary key and fail
            // the replacement.
            StatementScope(s.insert_bucket)
                ->bind(1, id)
                .bind(2, sample.unit)
                .bind(3, minute)
                .bind(4, pending.source)
                .bind(5, encode(payload(sample.aggregate), bucket_purpose(id, sample.unit, minute)))
                .run();
        }
        check_quota({});
        // Written in the same savepoint as the buckets, so a recorded revision always has its rows
        // in place and a failed one can be delivered again.
        StatementScope(*s.record_revision)
            ->bind(1, pending.source)
            .bind(2, pending.revision)
            .bind(3, pending.now)
            .run();
    } catch (const clients::sqlite::Error& error) {
        throw disk(error.what());
    }
    pending.swept = true;
}

// Groups the minutes in [start, end) into periods counted from start, separately for each unit.
// Only the id fields of the identity are used; its unit is ignored in favour of the argument. The
// period must not be zero, as it is a divisor.
std::vector<Period> MetricStore::query(const Sample& identity, std::int64_t start, std::int64_t end,
                                       std::int64_t period, const std::optional<std::string>& unit,
                                       std::int64_t now) {
    const std::string id = metric_id(identity);
    std::lock_guard lock(mutex_);
    // Sweeps run only with writes and delete in limited steps, so expired rows may still be
    // present; raising the lower bound hides them.
    const std::int64_t lower = std::max(start, now - retention_);
    std::map<std::pair<std::int64_t, std::string>, Aggregate> periods;
    try {
        StatementScope rows(statements_->query);
        rows->bind(1, id).bind(2, lower).bind(3, end);
        while (rows->step()) {
            const std::int64_t time = rows->integer(0);
            const std::string_view row_unit = rows->text(1);
            // Without a requested unit all units are returned, each in periods of its own.
            if (unit && *unit != row_unit) continue;
            // The row's time is the minute it was stored under, so this builds the same purpose
            // that was used for encoding.
            const Aggregate aggregate =
                read_payload(decode(rows->text(2), bucket_purpose(id, row_unit, time)));
            // Periods align to start and not to the clock. With start 60 and period 300, a row at
            // 420 gives 360 / 300 = 1 and so begins at 360. Rows are never before start, so the
            // division does not round the wrong way.
            const std::int64_t begins = start + period * ((time - start) / period);
            // The first row of a period and unit becomes its aggregate, and later ones are merged
            // into it.
            auto [entry, fresh] = periods.try_emplace({begins, std::string(row_unit)}, aggregate);
            if (!fresh) entry->second = entry->second.merged(aggregate);
        }
    } catch (const std::runtime_error& error) {
        throw disk(error.what());
    }
    std::vector<Period> result;
    result.reserve(periods.size());
    // The map's order carries over: by start of period, then by unit. Periods without data do not
    // appear.
    for (auto& [key, aggregate] : periods) result.push_back({key.first, key.second, aggregate});
    return result;
}

// Lists the region's identities in id order, with the dimensions as their stored JSON text. An
// identity can appear after its last bucket has expired, until a sweep removes it.
std::vector<Listed> MetricStore::list(std::string_view region) {
    std::lock_guard lock(mutex_);
    std::vector<Listed> out;
    database_step([&] {
        StatementScope rows(statements_->list);
        rows->bind(1, region);
        while (rows->step()) {
            // The texts are copied because the next step moves the statement on to another row.
            out.push_back({std::string(rows->text(0)), std::string(rows->text(1)),
                           std::string(rows->text(2)), rows->integer(3)});
        }
    });
    return out;
}

}  // namespace quoravin::services::cloudwatch::metrics
