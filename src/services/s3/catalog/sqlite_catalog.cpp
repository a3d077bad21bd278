/*
 * Keeps S3 bucket metadata as text rows in SQLite: one control record per bucket in `buckets`, and
 * its objects, versions, uploads, parts, intents and the like in `entries`. Opening takes the
 * owner lock before it touches the database, then creates the schema or checks the stored format
 * and account. A save passes through the queue into a shared transaction, where stored text is
 * compared with the caller's previous value before it is replaced. Loading rebuilds whole buckets,
 * while a single lookup decodes just the rows it needs. One mutex guards the connection and the
 * prepared statements those paths share.
 */
#include "services/s3/catalog/sqlite_catalog.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "clients/catalog/files.hpp"
#include "models/s3/intent.hpp"
#include "services/s3/catalog/entries.hpp"
#include "services/s3/catalog/owner_lock.hpp"

namespace quoravin::services::s3::catalog {

namespace fs = std::filesystem;
using clients::sqlite::Database;
using clients::sqlite::Statement;
using clients::sqlite::StatementScope;
using models::error::AwsError;

namespace {

constexpr int kBusyTimeoutMs = 5000;

// Deleting a bucket row removes its entries through ON DELETE CASCADE, which SQLite honours only
// while foreign_keys is on; `open` sets it. Kinds that need no `id` store an empty string, as the
// column is NOT NULL and part of the primary key.
constexpr const char* kSchema =
    "CREATE TABLE catalog_info (format INTEGER NOT NULL, account TEXT NOT NULL);\n"
    "        CREATE TABLE buckets (name TEXT PRIMARY KEY, value TEXT NOT NULL);\n"
    "        CREATE TABLE entries (bucket TEXT NOT NULL REFERENCES buckets(name) ON DELETE "
    "CASCADE,\n"
    "            kind TEXT NOT NULL, key TEXT NOT NULL, id TEXT NOT NULL, value TEXT NOT NULL,\n"
    "            PRIMARY KEY(bucket,kind,key,id));";

AwsError transaction_failed() { return AwsError::internal("S3 catalog transaction failed"); }

// Runs one database step, answering any database failure with the catalog's one error; the
// database's own text goes to the debug log only.
template <class F>
auto database_step(F&& step) {
    // Only database errors are translated. An AwsError thrown inside the step passes through
    // unchanged, which `load`, `object` and `store_change` rely on to keep their own texts.
    try {
        return step();
    } catch (const clients::sqlite::Error& error) {
        spdlog::debug("S3 catalog: {}", error.what());
        throw transaction_failed();
    }
}

// Runs only on a file that already existed. A zero-length file opens as an empty database, so
// `prepare` fails on the missing table and is answered with the text for a missing format.
void check_format(Database& database, std::string_view account) {
    std::int64_t format = 0;
    std::string stored;
    try {
        Statement info = database.prepare("SELECT format, account FROM catalog_info");
        if (!info.step()) throw AwsError::internal("no row");
        format = info.integer(0);
        stored = std::string(info.text(1));
    } catch (const std::exception&) {
        throw AwsError::internal("S3 catalog has no valid format information");
    }
    // Compared outside the try block, so a mismatch keeps its own text instead of being reported
    // as missing format information. Format 1 is the number `initialise` writes.
    if (format != 1 || stored != account) {
        throw AwsError::internal("S3 catalog format or account does not match");
    }
}

void initialise(Database& database, std::string_view account, const fs::path& path) {
    database_step([&] {
        // The tables and the format row commit together, so the tables never exist without the row
        // `check_format` reads.
        clients::sqlite::Transaction transaction(database);
        database.execute(kSchema);
        database.prepare("INSERT INTO catalog_info VALUES(1,?1)").bind(1, account).run();
        transaction.commit();
    });
    // Syncing the file does not make its name durable; the directory must be synced too, or a
    // power loss could drop the new file. A bare name such as "catalog.sqlite" has an empty parent
    // and is refused.
    const fs::path parent = path.parent_path();
    if (parent.empty()) throw AwsError::internal("Invalid catalog path");
    if (!clients::catalog::sync_directory(parent)) {
        throw AwsError::internal("Cannot sync S3 catalog directory");
    }
}

}  // namespace

std::shared_ptr<SqliteCatalog> SqliteCatalog::open(const fs::path& path, std::string account) {
    check_catalog_paths(path);
    // Taken before the file is looked at or created, so no second opener can change the answer to
    // `fresh` in between. A throw further down releases the lock with this local; success moves it
    // into the catalog.
    clients::UniqueFd owner = lock_owner(path);
    struct stat status;
    // `lstat` looks at the name itself, so even a dangling link counts as present. Any existing
    // file, a zero-length one included, must pass `check_format` and is never initialised.
    const bool fresh = ::lstat(path.c_str(), &status) != 0;
    // SQLite would create the file with the umask's mode, and its sidecars take the file's mode.
    if (fresh) create_private_file(path);
    Database database = database_step([&] { return Database::open(path, kBusyTimeoutMs); });
    // Reading the header refuses a file that is no database at once; the integrity check, which
    // reads every page, is `load`'s, off the start.
    database_step([&] { database.prepare("PRAGMA schema_version").step(); });
    if (!fresh) check_format(database, account);
    // Must run outside a transaction, where SQLite ignores foreign_keys and cannot switch to WAL.
    // With synchronous=FULL each commit syncs the log, so a save that has returned survives a
    // power loss.
    database_step([&] {
        database.execute(
            "PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL; PRAGMA journal_mode=WAL;");
    });
    if (fresh) initialise(database, account, path);
    // Comes after the steps that make SQLite create its sidecars, and also tightens the mode of a
    // catalog that already existed.
    protect_catalog_files(path);
    // The constructor is private, so `std::make_shared` cannot reach it.
    return std::shared_ptr<SqliteCatalog>(
        new SqliteCatalog(std::move(account), std::move(database), std::move(owner)));
}

// Prepared once at open, reset after every use.
struct SqliteCatalog::Statements {
    // The tables must exist by now, since preparing against a missing one fails. The CAST makes
    // `length` count bytes instead of characters, and COALESCE turns the NULL sum of an empty
    // table into 0. `bucket_entries` puts uploads first so that `load_entry` meets an upload
    // before its parts. `write_bucket` updates on conflict because REPLACE would delete the old
    // row and cascade to its entries.
    explicit Statements(Database& db)
        : total_size(
              db.prepare("SELECT COALESCE((SELECT SUM(length(CAST(value AS BLOB))) FROM buckets),0)"
                         "+COALESCE((SELECT SUM(length(CAST(value AS BLOB))) FROM entries),0)")),
          all_buckets(db.prepare("SELECT name,value FROM buckets ORDER BY name")),
          bucket_entries(db.prepare(
              "SELECT kind,key,id,value FROM entries WHERE bucket=?1 ORDER BY CASE kind WHEN "
              "'upload' THEN 0 ELSE 1 END,kind,key,id")),
          bucket_exists(db.prepare("SELECT 1 FROM buckets WHERE name=?1")),
          bucket_value(db.prepare("SELECT value FROM buckets WHERE name=?1")),
          entry_value(db.prepare(
              "SELECT value FROM entries WHERE bucket=?1 AND kind=?2 AND key=?3 AND id=?4")),
          delete_bucket(db.prepare("DELETE FROM buckets WHERE name=?1")),
          write_bucket(db.prepare(
              "INSERT INTO buckets(name,value) VALUES(?1,?2) ON CONFLICT(name) DO UPDATE SET "
              "value=excluded.value")),
          delete_entry(
              db.prepare("DELETE FROM entries WHERE bucket=?1 AND kind=?2 AND key=?3 AND id=?4")),
          write_entry(db.prepare(
              "INSERT INTO entries VALUES(?1,?2,?3,?4,?5) ON CONFLICT(bucket,kind,key,id) DO "
              "UPDATE SET value=excluded.value")),
          savepoint(db.prepare("SAVEPOINT change")),
          release(db.prepare("RELEASE change")),
          rollback_to(db.prepare("ROLLBACK TO change")) {}

    Statement total_size, all_buckets, bucket_entries, bucket_exists, bucket_value, entry_value,
        delete_bucket, write_bucket, delete_entry, write_entry;
    // One per change of a batch.
    Statement savepoint, release, rollback_to;
};

SqliteCatalog::SqliteCatalog(std::string account, Database database, clients::UniqueFd owner)
    : account_(std::move(account)), owner_(std::move(owner)), database_(std::move(database)) {
    // Prepared from the member, since the parameter has been moved from by the time the body runs.
    statements_ = database_step([&] { return std::make_unique<Statements>(database_); });
}

// Defined here because `Statements` is incomplete in the header, and `unique_ptr` needs the full
// type to delete it.
SqliteCatalog::~SqliteCatalog() = default;

std::int64_t SqliteCatalog::total_changes() {
    std::lock_guard lock(mutex_);
    return database_.total_changes();
}

namespace {

// Bytes of stored values, 256 * 1024 * 1024, that `load` accepts over both tables; exactly this
// many still passes. Names and keys are not counted.
constexpr std::int64_t kRecoveryCapacity = 268435456;

// Decodes one stored record, answering a fault with the catalog's text for that kind of row.
template <class Read>
auto decode(std::string_view text, const char* corrupt, Read&& read) {
    try {
        return read(text);
    } catch (const models::s3::UnreadableRecord& error) {
        // The reader's detail stays in the debug log, and the caller sees only the text for the
        // row's kind.
        spdlog::debug("S3 catalog: {}", error.what());
        throw AwsError::internal(corrupt);
    }
}

models::s3::Object read_object(std::string_view text, const char* corrupt) {
    return decode(text, corrupt, [](std::string_view t) { return models::s3::read_object(t); });
}

// One bucket under construction: its control record, the versions as read, the uploads with
// their parts.
struct Loading {
    models::s3::Bucket bucket;
    // Filled in row order, which within a key is by version id; `finish` puts the lists in their
    // final order.
    std::map<std::string, std::vector<models::s3::ObjectPtr>, std::less<>> versions;
    // Left unsealed so that part rows can still be added; `finish` seals them.
    std::map<std::string, models::s3::MultipartUpload, std::less<>> uploads;
};

// Puts one entry row in its place in the bucket. The meaning of `key` depends on the kind: an
// object key for objects and versions, the upload id for uploads and parts, a position for intents
// and journal rows. Any fault throws and so fails the whole load; a row is never skipped.
void load_entry(Loading& loading, std::string_view kind, std::string_view key, std::string_view id,
                std::string_view value) {
    if (kind == "upload") {
        loading.uploads.insert_or_assign(
            std::string(key),
            decode(value, "S3 upload metadata is corrupt",
                   [](std::string_view t) { return models::s3::read_upload(t); }));
    } else if (kind == "object") {
        loading.bucket.objects.insert_or_assign(
            std::string(key),
            models::s3::seal(read_object(value, "S3 object metadata is corrupt")));
    } else if (kind == "version") {
        loading.versions[std::string(key)].push_back(
            models::s3::seal(read_object(value, "S3 version metadata is corrupt")));
    } else if (kind == "part") {
        // Uploads sort before all other kinds, so a miss here means the upload has no row at all,
        // not that it comes later.
        auto upload = loading.uploads.find(key);
        if (upload == loading.uploads.end()) throw AwsError::internal("Orphan S3 upload part");
        // The id is read as a number, so "00007", "007" and "+7" all name part 7. If two such rows
        // exist, the later in id order replaces the earlier.
        const auto number = models::s3::parse_part_row_id(id);
        if (!number) throw AwsError::internal("Invalid part index");
        upload->second.parts.insert_or_assign(
            *number, models::s3::seal(read_object(value, "S3 part metadata is corrupt")));
    } else if (kind == "intent") {
        // Positions are stored zero-padded to a fixed width: "00000000000000000001" is accepted
        // and "1" is refused.
        const auto position = models::s3::parse_intent_row_id(key);
        if (!position) throw AwsError::internal("Invalid S3 delivery outbox");
        auto intent = decode(value, "Invalid S3 delivery outbox",
                             [](std::string_view t) { return models::s3::read_intent(t); });
        // An intent can decode and still be refused by `seal` with `invalid_argument`; both cases
        // get the same text.
        try {
            loading.bucket.intents.insert_or_assign(*position, models::s3::seal(std::move(intent)));
        } catch (const std::invalid_argument&) {
            throw AwsError::internal("Invalid S3 delivery outbox");
        }
    } else if (kind == "sequence") {
        loading.bucket.sequences.insert_or_assign(
            std::string(key), decode(value, "Invalid sequencer state", [](std::string_view t) {
                return models::s3::read_sequence(t);
            }));
    } else if (kind == "receipt") {
        // The row's presence is the information, so "1" is the only value allowed.
        if (value != "1") throw AwsError::internal("Invalid S3 batch receipt");
        loading.bucket.receipts.insert_or_assign(std::string(key), true);
    } else if (kind == "journal") {
        const auto position = models::s3::parse_intent_row_id(key);
        if (!position) throw AwsError::internal("Invalid S3 metadata journal");
        // Kept as the stored text without decoding, so only the position is checked here.
        loading.bucket.journal.insert_or_assign(*position, std::string(value));
    } else {
        throw AwsError::internal("S3 catalog contains unknown entries");
    }
}

models::s3::BucketPtr finish(Loading loading) {
    for (auto& [key, list] : loading.versions) {
        // Highest sequence first: 3, 9, 5 becomes 9, 5, 3. The sort is stable, so versions with
        // equal sequences stay in id order.
        std::stable_sort(list.begin(), list.end(),
                         [](const auto& a, const auto& b) { return a->sequence > b->sequence; });
        loading.bucket.versions.insert_or_assign(key, std::move(list));
    }
    // Sealed only now, when every part row of the bucket has been read.
    for (auto& [id, upload] : loading.uploads) {
        loading.bucket.uploads.insert_or_assign(id, models::s3::seal(std::move(upload)));
    }
    return models::s3::seal(std::move(loading.bucket));
}

// Binds the four columns that name an entry row.
Statement& bind_entry(Statement& statement, std::string_view bucket, const EntryKey& key) {
    // The entry statements number these columns alike, ?1 to ?4, so one helper serves lookup,
    // write and delete. Returning the statement lets a write go on to bind the value as ?5.
    return statement.bind(1, bucket).bind(2, key.kind).bind(3, key.key).bind(4, key.id);
}

}  // namespace

BucketMap SqliteCatalog::load() {
    std::lock_guard lock(mutex_);
    // A sound file yields the single row "ok"; otherwise the first row describes a problem. No row
    // at all gives an empty string and is treated as corrupt too.
    const std::string check = database_step([&] {
        Statement quick = database_.prepare("PRAGMA quick_check");
        return quick.step() ? std::string(quick.text(0)) : std::string();
    });
    if (check != "ok") throw AwsError::internal("S3 catalog is corrupt");
    return database_step([&] {
        {
            StatementScope total(statements_->total_size);
            // Checked before any record is decoded, so an oversized catalog is refused before its
            // contents fill memory.
            if (!total->step() || total->integer(0) > kRecoveryCapacity) {
                throw AwsError::internal("S3 metadata exceeds bounded recovery capacity");
            }
        }
        BucketMap buckets;
        StatementScope rows(statements_->all_buckets);
        while (rows->step()) {
            const std::string name(rows->text(0));
            Loading loading;
            loading.bucket = decode(rows->text(1), "S3 bucket metadata is corrupt",
                                    [](std::string_view t) { return models::s3::read_bucket(t); });
            // The name is stored twice, in the column and inside the record. They must agree,
            // because the map is keyed by the column while `store_change` finds the row by the
            // record's name.
            if (loading.bucket.name != name) {
                throw AwsError::internal("S3 bucket index does not match metadata");
            }
            // The same statement serves every bucket. The scope resets it at the end of each pass,
            // as SQLite refuses to bind a statement that is still mid-query.
            StatementScope entries(statements_->bucket_entries);
            entries->bind(1, name);
            while (entries->step()) {
                load_entry(loading, entries->text(0), entries->text(1), entries->text(2),
                           entries->text(3));
            }
            buckets.emplace(name, finish(std::move(loading)));
        }
        return buckets;
    });
}

std::optional<Object> SqliteCatalog::object(std::string_view bucket, std::string_view key,
                                            std::optional<std::string_view> version_id) {
    std::lock_guard lock(mutex_);
    return database_step([&]() -> std::optional<Object> {
        {
            // Separates a missing bucket, which is an error, from a missing key, which returns
            // nothing.
            StatementScope exists(statements_->bucket_exists);
            if (!exists->bind(1, bucket).step()) {
                throw AwsError("NoSuchBucket", "The specified bucket does not exist", 404);
            }
        }
        auto read = [&](const EntryKey& entry) -> std::optional<Object> {
            StatementScope statement(statements_->entry_value);
            if (!bind_entry(*statement, bucket, entry).step()) return std::nullopt;
            return read_object(statement->text(0), "S3 object metadata is corrupt");
        };
        // A version row wins; failing that, the current object answers if its id matches. An
        // object without a version id goes by "null", so asking for "null" finds an object stored
        // without versioning.
        if (version_id) {
            if (auto version = read({"version", std::string(key), std::string(*version_id)})) {
                return version;
            }
            auto current = read({"object", std::string(key), ""});
            if (current && current->version_id.value_or("null") == *version_id) return current;
            return std::nullopt;
        }
        return read({"object", std::string(key), ""});
    });
}

// A null `before` means create, a null `after` means delete, and both null is refused. A throw may
// leave rows already written, so the caller must hold a savepoint to undo them.
void SqliteCatalog::store_change(const Change& change) {
    const SealedBucket* before = change.before;
    const SealedBucket* after = change.after;
    if (!before && !after) throw AwsError::internal("Missing catalog transaction");
    const std::string& name = after ? after->name : before->name;
    {
        StatementScope stored(statements_->bucket_value);
        const bool present = stored->bind(1, name).step();
        // A present row must match `before` byte for byte, and an absent row requires a null
        // `before`. Creating a bucket that already exists therefore fails here, as does saving
        // from an outdated copy.
        const bool matches = present ? before && stored->text(0) == before->encoded() : !before;
        if (!matches) throw AwsError::internal("Stale S3 catalog transaction");
    }
    if (!after) {
        // The cascade removes the entries, which are not compared with `before` first.
        StatementScope remove(statements_->delete_bucket);
        remove->bind(1, name).run();
        return;
    }
    // Most changes touch entries only: the bucket's own row is written when it changed.
    if (!before || before->encoded() != after->encoded()) {
        // Written before any entry, because an entry row must refer to an existing bucket row.
        StatementScope write(statements_->write_bucket);
        write->bind(1, name).bind(2, after->encoded()).run();
    }
    for (const EntryChange& entry : entry_changes(before, after)) {
        {
            StatementScope stored(statements_->entry_value);
            const bool present = bind_entry(*stored, name, entry.key).step();
            // The same rule as for the bucket row, applied to each changed entry. Entries that did
            // not change are not checked.
            const bool matches = present
                                     ? entry.before && stored->text(0) == entry.before->encoded()
                                     : !entry.before;
            if (!matches) throw AwsError::internal("Stale S3 catalog entry");
        }
        if (entry.after) {
            StatementScope write(statements_->write_entry);
            bind_entry(*write, name, entry.key).bind(5, entry.after->encoded()).run();
        } else {
            StatementScope remove(statements_->delete_entry);
            bind_entry(*remove, name, entry.key).run();
        }
    }
}

std::vector<std::optional<AwsError>> SqliteCatalog::save_batch(const std::vector<Change>& changes) {
    std::lock_guard lock(mutex_);
    // Starts with no errors, so a change that is never marked counts as stored.
    std::vector<std::optional<AwsError>> results(changes.size());
    try {
        clients::sqlite::Transaction transaction(database_);
        const auto run = [](Statement& statement) { StatementScope(statement)->run(); };
        for (std::size_t i = 0; i < changes.size(); ++i) {
            // Each savepoint is released before the next opens, so the shared name "change" never
            // nests.
            run(statements_->savepoint);
            try {
                // `database_step` turns a database error into an AwsError, so it is caught below
                // and costs this change alone. The savepoint statements run outside it; their
                // errors reach the outer catch and fail the batch.
                database_step([&] { store_change(changes[i]); });
                run(statements_->release);
            } catch (const AwsError& error) {
                // This change alone goes; a failed rollback fails the whole transaction.
                run(statements_->rollback_to);
                // ROLLBACK TO undoes the writes but leaves the savepoint open, so it still has to
                // be released.
                run(statements_->release);
                results[i] = error;
            }
        }
        transaction.commit();
    } catch (const clients::sqlite::Error& error) {
        spdlog::debug("S3 catalog: {}", error.what());
        // Overwrites the earlier results as well: nothing was committed, so no change may be
        // reported as stored.
        for (auto& result : results) result = transaction_failed();
    }
    return results;
}

void SqliteCatalog::save(const SealedBucket* before, const SealedBucket* after) {
    // Lives on the caller's stack while the queue holds a pointer to it, so `submit` must not
    // return before the batch has filled in the outcome.
    Pending pending{{before, after}, std::nullopt};
    queue_.submit("", pending, [this](std::string_view, const std::vector<Pending*>& batch) {
        std::vector<Change> changes;
        changes.reserve(batch.size());
        for (const auto* each : batch) changes.push_back(each->change);
        std::vector<std::optional<AwsError>> results;
        // The batch may carry other callers' saves, so a failure is handed to each of them instead
        // of escaping from here. `assign` also gives `results` one element per save, which the
        // loop below indexes.
        try {
            results = save_batch(changes);
        } catch (const std::exception& error) {
            spdlog::error("S3 catalog: {}", error.what());
            results.assign(batch.size(), transaction_failed());
        }
        for (std::size_t i = 0; i < batch.size(); ++i) batch[i]->error = std::move(results[i]);
    });
    // Each caller throws only its own error, whatever became of the other saves in the batch.
    if (pending.error) throw *pending.error;
}

}  // namespace quoravin::services::s3::catalog
