/*
 * Runs SqliteCatalog against real files in temporary directories, from opening through saving to
 * loading. A second plain SQLite connection goes round the catalog to plant damaged rows or to
 * read what was really stored. Small helpers build records that differ only where a test needs it,
 * and refusals are compared by their message text. Several tests are tables of cases, most of
 * which get a new directory per case, while the row-count table carries one bucket from step to
 * step.
 */
#include "services/s3/catalog/sqlite_catalog.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <thread>

#include "models/error.hpp"
#include "models/s3/intent.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::s3::catalog {
namespace {

namespace fs = std::filesystem;
using clients::sqlite::Database;
using clients::sqlite::Statement;
using models::error::AwsError;
using models::s3::Bucket;

const std::string kAccount = "000000000000";

// Gives the message of the error the step throws, or "passed" when it throws nothing, so that
// success and failure can share one expected column.
std::string refusal(const std::function<void()>& step) {
    return test_support::outcome_line(step, {.form = "{message}", .passed = "passed"});
}

unsigned mode_of(const fs::path& path) {
    struct stat status;
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // The mask drops the file type bits, which would otherwise spoil a comparison with 0600.
    return status.st_mode & 0777;
}

// The etag is fixed, so equal arguments give records with equal encodings. The "equal record under
// a new pointer" step depends on that.
models::s3::ObjectPtr object(std::string blob, std::optional<std::string> version = std::nullopt,
                             std::uint64_t sequence = 0) {
    models::s3::Object value;
    value.blob = std::move(blob);
    value.etag = "\"e\"";
    value.version_id = std::move(version);
    value.sequence = sequence;
    return models::s3::seal(std::move(value));
}

Bucket bucket_with(std::initializer_list<std::string> keys) {
    Bucket bucket;
    // The raw SQL in the tests below names this bucket as 'b'.
    bucket.name = "b";
    bucket.region = "us-east-1";
    for (const auto& key : keys) bucket.objects.insert_or_assign(key, object("blob-" + key));
    return bucket;
}

// `dir` is declared first, so it outlives the catalog and the directory is removed only after the
// database is closed. `raw` gets past the owner lock because only `SqliteCatalog::open` takes it.
struct Opened {
    test_support::TempDirectory dir;
    fs::path path = dir / "s3" / "catalog.sqlite";
    std::shared_ptr<SqliteCatalog> catalog;
    Opened() {
        // Opening creates the files but not their directory.
        fs::create_directories(dir / "s3");
        catalog = SqliteCatalog::open(path, kAccount);
    }
    // A second connection, behind the catalog's back.
    Database raw() { return Database::open(path, 1000); }
};

TEST(SqliteCatalogOpen, FreshFileIsPrivateAndEmptyAndOwned) {
    Opened opened;
    EXPECT_TRUE(opened.catalog->load().empty());
    EXPECT_EQ(opened.catalog->account(), kAccount);
    const auto bucket = models::s3::seal(bucket_with({"k"}));
    opened.catalog->save(nullptr, bucket.get());
    for (const char* name :
         {"catalog.sqlite", "catalog.sqlite-wal", "catalog.sqlite-shm", "catalog.owner"}) {
        // Read while the catalog is still open, since SQLite normally deletes the -wal and -shm
        // files when the last connection closes.
        EXPECT_EQ(mode_of(opened.dir / "s3" / name), 0600u) << name;
    }
    // The lock also turns away a second catalog in the same process, not just one in another
    // process.
    EXPECT_EQ(refusal([&] { SqliteCatalog::open(opened.path, kAccount); }),
              "S3 catalog already has an active owner");
    // Dropping the last reference releases the owner lock, so the next open gets as far as the
    // account check.
    opened.catalog.reset();
    EXPECT_EQ(refusal([&] { SqliteCatalog::open(opened.path, "111111111111"); }),
              "S3 catalog format or account does not match");
    // Shows two things: the refused open above let go of the lock, and the bucket saved earlier
    // survived closing the file.
    EXPECT_EQ(SqliteCatalog::open(opened.path, kAccount)->load().size(), 1u);
}

TEST(SqliteCatalogOpen, Refusals) {
    struct Case {
        const char* name;
        // Puts the directory into the state that `open` must refuse.
        std::function<void(const fs::path& dir, const fs::path& path)> prepare;
        std::string message;
    };
    const Case cases[] = {
        {"zero-length file",
         [](const fs::path&, const fs::path& path) { std::ofstream(path).close(); },
         "S3 catalog has no valid format information"},
        {"format 2",
         [](const fs::path&, const fs::path& path) {
             // Opens and closes a real catalog first, so that the format number is the only thing
             // wrong with the file.
             SqliteCatalog::open(path, kAccount).reset();
             Database::open(path, 1000).execute("UPDATE catalog_info SET format=2");
         },
         "S3 catalog format or account does not match"},
        {"not a database",
         [](const fs::path&, const fs::path& path) {
             // These bytes carry no SQLite header, so the first read of the file fails with the
             // general text. The zero-length file above gets further, because SQLite takes it for
             // an empty database, and is refused for its missing format row.
             std::ofstream(path) << std::string(4096, 'z');
         },
         "S3 catalog transaction failed"},
        {"linked directory",
         [](const fs::path& dir, const fs::path&) {
             // The path still leads to a usable directory through the link, so only the link check
             // can refuse it. The old directory is empty, which lets `fs::remove` delete it.
             fs::create_directories(dir / "real");
             fs::remove(dir / "s3");
             fs::create_directory_symlink(dir / "real", dir / "s3");
         },
         "Catalog paths cannot contain symlinks"},
        {"linked database",
         [](const fs::path& dir, const fs::path& path) {
             // The target is never created, so the check has to notice the link itself and not
             // what it points to.
             fs::create_symlink(dir / "elsewhere", path);
         },
         "Catalog paths cannot contain symlinks"},
        {"linked log",
         [](const fs::path& dir, const fs::path& path) {
             fs::create_symlink(dir / "elsewhere", path.string() + "-wal");
         },
         "Catalog sidecar cannot be a symlink"},
        {"linked owner",
         [](const fs::path& dir, const fs::path& path) {
             // The owner file's name is the catalog's with its extension replaced:
             // "catalog.sqlite" gives "catalog.owner".
             fs::create_symlink(dir / "elsewhere", path.parent_path() / "catalog.owner");
         },
         "Catalog owner cannot be a symlink"},
    };
    for (const auto& c : cases) {
        // A new directory for each case, so the damage of one cannot decide the outcome of the
        // next.
        test_support::TempDirectory dir;
        fs::create_directories(dir / "s3");
        const fs::path path = dir / "s3" / "catalog.sqlite";
        c.prepare(dir.path(), path);
        EXPECT_EQ(refusal([&] { SqliteCatalog::open(path, kAccount); }), c.message) << c.name;
    }
}

// Uses the connection's running count of changed rows to measure what each save writes. The steps
// build on each other, so their order matters.
TEST(SqliteCatalogSave, WritesOnlyTheRowsThatChanged) {
    Opened opened;
    auto& catalog = *opened.catalog;
    struct Step {
        const char* name;
        // Edits a copy of the bucket as the previous step left it.
        std::function<void(Bucket&)> change;
        // The rows the save may insert, update or delete, taken together.
        std::int64_t rows;
    };
    auto first = models::s3::seal(bucket_with({"a", "b", "c"}));
    std::int64_t before = catalog.total_changes();
    catalog.save(nullptr, first.get());
    EXPECT_EQ(catalog.total_changes() - before, 4);  // the bucket row and three objects
    const Step steps[] = {
        // The bucket's own row is written only when its control record changes.
        {"nothing changes", [](Bucket&) {}, 0},
        {"a setting changes", [](Bucket& next) { next.settings["tagging"] = "<Tagging/>"; }, 1},
        {"one object replaced",
         [](Bucket& next) { next.objects.insert_or_assign("b", object("blob-new")); }, 1},
        {"one object removed", [](Bucket& next) { next.objects.erase("a"); }, 1},
        {"an equal record under a new pointer",
         [](Bucket& next) { next.objects.insert_or_assign("c", object("blob-c")); }, 0},
        {"two versions and an upload with two parts",
         [](Bucket& next) {
             // Listed with the highest sequence first, as `load` returns them; another order would
             // fail the comparison after the step. The five rows are two versions, the upload and
             // its two parts.
             next.versions.insert_or_assign(
                 "v", models::s3::VersionList{object("v2", "id-2", 2), object("v1", "id-1", 1)});
             models::s3::MultipartUpload upload;
             upload.id = "u";
             upload.key = "k";
             // As unpadded text "10" would sort before "2", so this pair also checks that part
             // numbers come back as numbers.
             upload.parts.insert_or_assign(2, object("p2"));
             upload.parts.insert_or_assign(10, object("p10"));
             next.uploads.insert_or_assign("u", models::s3::seal(std::move(upload)));
         },
         5},
        // The outbox and the sequencer numbers are rows of their own: a change costs what it
        // touches, however many intents and keys the bucket holds.
        {"two intents and a sequencer number",
         [](Bucket& next) {
             // One row for each of the two intents and one for the sequencer number make three.
             for (std::uint64_t position : {3u, 4u}) {
                 models::s3::Intent intent;
                 intent.id = "i-" + std::to_string(position);
                 intent.target = models::s3::target::EventBridge{};
                 next.intents.insert_or_assign(position, models::s3::seal(intent));
             }
             next.sequences.insert_or_assign("a", 1);
         },
         3},
        {"one intent retried, one delivered, a number advanced",
         [](Bucket& next) {
             // Works on a copy, because the sealed intent is shared with the previous bucket,
             // which must still show the old value for the change to be noticed. Rewriting 3,
             // deleting 4 and updating the number touch three rows.
             models::s3::Intent retried = **next.intents.find(3);
             retried.attempts = 1;
             next.intents.insert_or_assign(3, models::s3::seal(retried));
             next.intents.erase(4);
             next.sequences.insert_or_assign("a", 2);
         },
         3},
        // A batch receipt is one row: adding one leaves the others and the bucket row alone.
        {"two batch receipts",
         [](Bucket& next) {
             next.receipts.insert_or_assign("batch-receipt/j:0", true);
             next.receipts.insert_or_assign("batch-receipt/j:report", true);
         },
         2},
        {"a third batch receipt",
         [](Bucket& next) { next.receipts.insert_or_assign("batch-receipt/j:1", true); }, 1},
        // So is a metadata journal row: a commit writes the rows it adds and drops, however
        // long the journal.
        {"three journal rows",
         [](Bucket& next) {
             for (std::uint64_t position : {0u, 1u, 2u}) {
                 next.journal.insert_or_assign(position,
                                               R"({"event_id":)" + std::to_string(position) + "}");
             }
         },
         3},
        {"one journal row added, the oldest pruned",
         [](Bucket& next) {
             // One delete and one insert; the journal rows in between stay untouched.
             next.journal.erase(0);
             next.journal.insert_or_assign(next.journal.next_position(), R"({"event_id":3})");
         },
         2},
    };
    models::s3::BucketPtr current = first;
    for (const auto& step : steps) {
        // Copies the sealed bucket, so `current` stays as stored and can serve as the previous
        // value of the save.
        Bucket edited = *current;
        step.change(edited);
        auto next = models::s3::seal(std::move(edited));
        before = catalog.total_changes();
        catalog.save(current.get(), next.get());
        EXPECT_EQ(catalog.total_changes() - before, step.rows) << step.name;
        current = next;
        // The row count alone would not notice a change that was left out, so the whole bucket is
        // read back and compared after each step. The cast compares the plain records without
        // their sealed wrapper.
        EXPECT_TRUE(static_cast<const Bucket&>(*catalog.load().at("b")) == *current) << step.name;
    }
    before = catalog.total_changes();
    // A null `after` deletes the bucket, and its entries go with it.
    catalog.save(current.get(), nullptr);
    EXPECT_TRUE(catalog.load().empty());
    EXPECT_EQ(refusal([&] { catalog.object("b", "c", std::nullopt); }),
              "The specified bucket does not exist");
}

// Makes the bucket row and an entry change in one save while the stored entry no longer matches.
// The bucket row is written first, so the refusal comes with one write already made.
TEST(SqliteCatalogSave, StaleEntryRollsTheBucketRowBack) {
    Opened opened;
    auto& catalog = *opened.catalog;
    auto first = models::s3::seal(bucket_with({"a"}));
    catalog.save(nullptr, first.get());
    opened.raw().execute("UPDATE entries SET value='{}' WHERE key='a'");

    Bucket changed = *first;
    changed.settings["tagging"] = "<Tagging/>";
    changed.objects.insert_or_assign("a", object("blob-other"));
    auto next = models::s3::seal(changed);
    EXPECT_EQ(refusal([&] { catalog.save(first.get(), next.get()); }), "Stale S3 catalog entry");
    Statement row = opened.raw().prepare("SELECT value FROM buckets WHERE name='b'");
    ASSERT_TRUE(row.step());
    // Still the first encoding: the write of the new setting was undone together with the refused
    // entry.
    EXPECT_EQ(row.text(0), first->encoded());

    // A null `before` claims that the bucket does not exist, while its row does.
    EXPECT_EQ(refusal([&] { catalog.save(nullptr, first.get()); }), "Stale S3 catalog transaction");
}

Bucket named(std::string name, std::initializer_list<std::string> keys) {
    Bucket bucket = bucket_with(keys);
    bucket.name = std::move(name);
    return bucket;
}

TEST(SqliteCatalogSave, AFailingChangeOfABatchIsRolledBackAloneAndTheOthersCommit) {
    Opened opened;
    auto& catalog = *opened.catalog;
    std::vector<models::s3::BucketPtr> first;
    for (const char* name : {"one", "two", "three"}) {
        first.push_back(models::s3::seal(named(name, {"a"})));
        catalog.save(nullptr, first.back().get());
    }
    // "two" fails after its bucket row was written: its entry no longer holds what it says.
    opened.raw().execute("UPDATE entries SET value='{}' WHERE bucket='two' AND key='a'");
    std::vector<models::s3::BucketPtr> next;
    // Each change touches the bucket row, replaces "a" and adds "b", so the failing one has
    // something to undo.
    for (const auto& bucket : first) {
        Bucket changed = *bucket;
        changed.settings["tagging"] = "<Tagging/>";
        changed.objects.insert_or_assign("a", object("blob-new"));
        changed.objects.insert_or_assign("b", object("blob-b"));
        next.push_back(models::s3::seal(std::move(changed)));
    }
    // Calls `save_batch` directly, so the three changes are certain to share a transaction; with
    // `save` the grouping would depend on timing.
    const auto results = catalog.save_batch({{first[0].get(), next[0].get()},
                                             {first[1].get(), next[1].get()},
                                             {first[2].get(), next[2].get()}});
    ASSERT_EQ(results.size(), 3u);
    // An empty result means the change was stored.
    EXPECT_FALSE(results[0]);
    ASSERT_TRUE(results[1]);
    EXPECT_EQ(results[1]->message, "Stale S3 catalog entry");
    EXPECT_FALSE(results[2]);

    Statement row = opened.raw().prepare("SELECT value FROM buckets WHERE name='two'");
    ASSERT_TRUE(row.step());
    // The bucket row of "two" is back to its old text although the transaction itself committed.
    EXPECT_EQ(row.text(0), first[1]->encoded());
    Statement added = opened.raw().prepare("SELECT count(*) FROM entries WHERE bucket='two'");
    ASSERT_TRUE(added.step());
    // Only "a" is left, so "b" was not added.
    EXPECT_EQ(added.integer(0), 1);
    // Puts the original record back, because `load` would refuse '{}' as corrupt and the final
    // comparison could not run.
    opened.raw().execute("UPDATE entries SET value='" + (*first[1]->objects.find("a"))->encoded() +
                         "' WHERE bucket='two' AND key='a'");
    const auto loaded = catalog.load();
    EXPECT_TRUE(static_cast<const Bucket&>(*loaded.at("one")) == *next[0]);
    EXPECT_TRUE(static_cast<const Bucket&>(*loaded.at("two")) == *first[1]);
    EXPECT_TRUE(static_cast<const Bucket&>(*loaded.at("three")) == *next[2]);
}

// Eight writers with 25 saves each send 200 saves through the one queue. Each thread keeps to its
// own bucket, so its previous value is always what it stored last and no save should be stale.
TEST(SqliteCatalogSave, ConcurrentSavesOfManyBucketsAllLand) {
    Opened opened;
    auto& catalog = *opened.catalog;
    constexpr int kBuckets = 8;
    constexpr int kRounds = 25;
    std::vector<std::thread> writers;
    // Sized in advance, so each thread fills its own slot and the vector never reallocates under
    // them.
    std::vector<models::s3::BucketPtr> last(kBuckets);
    for (int b = 0; b < kBuckets; ++b) {
        // `b` is captured by value, since the loop changes it while the thread runs.
        writers.emplace_back([&, b] {
            models::s3::BucketPtr current;
            for (int round = 0; round < kRounds; ++round) {
                Bucket changed =
                    current ? Bucket(*current) : named("bucket-" + std::to_string(b), {});
                changed.objects.insert_or_assign("k" + std::to_string(round),
                                                 object("blob-" + std::to_string(round)));
                auto next = models::s3::seal(std::move(changed));
                // A refused save would throw out of the thread and end the whole test program, so
                // reaching the joins already means that all were accepted.
                catalog.save(current.get(), next.get());
                current = next;
            }
            last[b] = current;
        });
    }
    for (auto& writer : writers) writer.join();
    const auto loaded = catalog.load();
    ASSERT_EQ(loaded.size(), static_cast<std::size_t>(kBuckets));
    for (const auto& bucket : last) {
        EXPECT_TRUE(static_cast<const Bucket&>(*loaded.at(bucket->name)) == *bucket);
        // One key per round, "k0" to "k24", so a lost save would show as a smaller count.
        EXPECT_EQ(bucket->objects.size(), static_cast<std::size_t>(kRounds));
    }
}

TEST(SqliteCatalogLoad, EntryRows) {
    // A part row holds an ordinary encoded object.
    const std::string part = models::s3::encode(*object("p"));
    models::s3::MultipartUpload upload;
    upload.id = "u";
    upload.key = "k";
    // The upload is encoded without parts, which have rows of their own.
    const std::string upload_row = models::s3::encode(upload);
    struct Case {
        const char* name;
        std::vector<std::array<std::string, 4>> rows;  // kind, key, id, value
        // The number of the upload's first part when the load succeeds, otherwise the error text.
        std::string outcome;
    };
    // The first four spellings of the id must all be read as part 7. The others must fail the
    // load, each with the text for its kind of damage.
    const Case cases[] = {
        {"part 00007", {{"upload", "u", "", upload_row}, {"part", "u", "00007", part}}, "7"},
        {"part 007", {{"upload", "u", "", upload_row}, {"part", "u", "007", part}}, "7"},
        {"part 7", {{"upload", "u", "", upload_row}, {"part", "u", "7", part}}, "7"},
        {"part +7", {{"upload", "u", "", upload_row}, {"part", "u", "+7", part}}, "7"},
        {"part 65536",
         {{"upload", "u", "", upload_row}, {"part", "u", "65536", part}},
         "Invalid part index"},
        {"part -1",
         {{"upload", "u", "", upload_row}, {"part", "u", "-1", part}},
         "Invalid part index"},
        {"part without id",
         {{"upload", "u", "", upload_row}, {"part", "u", "", part}},
         "Invalid part index"},
        {"orphan part", {{"part", "u", "00001", part}}, "Orphan S3 upload part"},
        {"unknown kind", {{"tag", "k", "", part}}, "S3 catalog contains unknown entries"},
        {"corrupt version", {{"version", "k", "null", "{}"}}, "S3 version metadata is corrupt"},
    };
    for (const auto& c : cases) {
        Opened opened;
        // Stores an empty bucket first, because `load` reaches entries only through a bucket row.
        // The temporary lives until the end of the statement, long enough for `save` to use its
        // pointer.
        opened.catalog->save(nullptr, models::s3::seal(bucket_with({})).get());
        {
            // The block closes the second connection before the catalog loads.
            Database raw = opened.raw();
            for (const auto& row : c.rows) {
                raw.prepare("INSERT INTO entries VALUES('b',?1,?2,?3,?4)")
                    .bind(1, row[0])
                    .bind(2, row[1])
                    .bind(3, row[2])
                    .bind(4, row[3])
                    .run();
            }
        }
        std::string outcome;
        try {
            const auto buckets = opened.catalog->load();
            const auto* loaded = buckets.at("b")->uploads.find("u");
            outcome = std::to_string((*loaded)->parts.begin()->first);
        } catch (const AwsError& error) {
            outcome = error.message;
        }
        EXPECT_EQ(outcome, c.outcome) << c.name;
    }
}

TEST(SqliteCatalogLoad, DamagedDeliveryRowsFailTheLoad) {
    struct Case {
        const char* kind;
        const char* key;
        const char* value;
        // Empty where the load must succeed.
        const char* message;
    };
    // Most refused rows have an accepted twin that differs in one detail, such as the padded key
    // against "1", the sequence 7 against -1 or the receipt "1" against "2". That ties the refusal
    // to the detail.
    const Case cases[] = {
        {"intent", "00000000000000000001", R"({"id":"i"})", "Invalid S3 delivery outbox"},
        {"intent", "1", R"(["i","r","k",null,null,"EventBridge",0,0,null])",
         "Invalid S3 delivery outbox"},
        {"intent", "00000000000000000001", R"(["i","r","k",null,null,{"Queue":{}},0,0,null])",
         "Invalid S3 delivery outbox"},
        {"sequence", "k", "-1", "Invalid sequencer state"},
        {"sequence", "k", "7", ""},
        {"receipt", "batch-receipt/j:0", "2", "Invalid S3 batch receipt"},
        {"receipt", "batch-receipt/j:0", "1", ""},
        {"journal", "7", R"({"event_id":1})", "Invalid S3 metadata journal"},
        {"journal", "00000000000000000007", R"({"event_id":1})", ""},
        {"intent", "00000000000000000001", R"(["i","r","k",null,null,"EventBridge",0,0,null])", ""},
    };
    for (const auto& c : cases) {
        Opened opened;
        opened.catalog->save(nullptr, models::s3::seal(bucket_with({})).get());
        opened.raw()
            .prepare("INSERT INTO entries VALUES('b',?1,?2,'',?3)")
            .bind(1, c.kind)
            .bind(2, c.key)
            .bind(3, c.value)
            .run();
        // An empty message has the terminator as its first character, which selects "passed" as
        // the expected outcome.
        EXPECT_EQ(refusal([&] { opened.catalog->load(); }), *c.message ? c.message : "passed")
            << c.kind << " " << c.value;
    }
}

TEST(SqliteCatalogLoad, VersionsByDescendingSequenceAndLookups) {
    Opened opened;
    Bucket bucket = bucket_with({});
    bucket.objects.insert_or_assign("plain", object("blob-plain"));
    // Rows come back by id as "a", "null", "z", which is sequence 3, 5, 9. The expected order is
    // the exact reverse, so a load that forgot to sort would fail.
    bucket.versions.insert_or_assign(
        "k", models::s3::VersionList{object("v3", "a", 3), object("v9", "z", 9),
                                     object("v5", std::nullopt, 5)});
    opened.catalog->save(nullptr, models::s3::seal(bucket).get());
    const auto loaded = opened.catalog->load().at("b");
    std::vector<std::string> order;
    for (const auto& version : *loaded->versions.find("k")) order.push_back(version->blob);
    EXPECT_EQ(order, (std::vector<std::string>{"v9", "v5", "v3"}));
    // The version without an id is stored under "null" and found among the version rows.
    EXPECT_EQ(opened.catalog->object("b", "k", "null")->blob, "v5");
    // This key has no version rows, so the lookup falls back to the current object, whose missing
    // id counts as "null".
    EXPECT_EQ(opened.catalog->object("b", "plain", "null")->blob, "blob-plain");
    // The fallback must compare ids: the current object is not returned for a version it does not
    // carry.
    EXPECT_FALSE(opened.catalog->object("b", "plain", "other"));
    // A missing key in an existing bucket gives an empty result, not the error a missing bucket
    // gives.
    EXPECT_FALSE(opened.catalog->object("b", "missing", std::nullopt));
}

}  // namespace
}  // namespace quoravin::services::s3::catalog
