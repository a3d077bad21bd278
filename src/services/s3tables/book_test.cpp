/*
 * Checks how the catalog document loads, how its length is tracked and how changes commit or get
 * refused. The first tests drive a Book directly on a small stored document, built from the table
 * up through its bucket to the whole catalog, and edit a fresh copy in each case. The later ones
 * go through a store fixture, so they also cover what a transaction adds: advancing the revision,
 * taking back a failed step and enforcing the two size limits. Exact lengths are compared with the
 * dump of the whole document, which serves as the reference for the cached sizes.
 */
#include "services/s3tables/book.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "models/error.hpp"
#include "test_support/failure_text.hpp"
#include "test_support/s3tables_table_store_fixture.hpp"

namespace quoravin::services::s3tables {
namespace {

using nlohmann::json;
using test_support::failure_text;

// Built from the same account the Book is given, because load refuses a bucket whose ARN names
// another one.
const std::string stored_arn =
    std::string("arn:aws:s3tables:us-east-1:") + tables_account + ":bucket/demo";

// The identity checks tie these members together: the ARN ends in the id, and the bucket must list
// the table under "ns/orders", its namespace and name. There is no partition_drops here, so that a
// load has to fill in the default.
json stored_table() {
    return {{"id", "t1"},
            {"arn", stored_arn + "/table/t1"},
            {"namespace", "ns"},
            {"name", "orders"},
            {"created", "2024-01-01T00:00:00+00:00"},
            {"modified", "2024-01-01T00:00:00+00:00"},
            {"version", "v1"},
            {"warehouse", "s3://tables-1/t1"},
            {"metadata", nullptr},
            {"retained_metadata", json::array()},
            {"tags", json::object()},
            {"policy", nullptr},
            {"encryption", {{"sseAlgorithm", "AES256"}}},
            {"storage_class", {{"storageClass", "STANDARD"}}},
            {"maintenance", json::object()},
            {"jobs", json::object()},
            {"expiration", {{"status", "disabled"}}},
            {"replication", nullptr},
            {"replica_source", nullptr}};
}

// Holds one namespace and one table, the least that lets a case break an identity at either level.
// The key in the catalog has to equal "arn", and "region" has to be the one inside that ARN.
json stored_bucket() {
    return {{"name", "demo"},
            {"arn", stored_arn},
            {"region", "us-east-1"},
            {"id", "b1"},
            {"warehouse", "tables-1"},
            {"created", "2024-01-01T00:00:00+00:00"},
            {"namespaces", {{"ns", {{"id", "n1"}, {"created", "2024-01-01T00:00:00+00:00"}}}}},
            {"tables", {{"ns/orders", stored_table()}}},
            {"tags", json::object()},
            {"policy", nullptr},
            {"encryption", {{"sseAlgorithm", "AES256"}}},
            {"storage_class", {{"storageClass", "STANDARD"}}},
            {"maintenance", json::object()},
            {"metrics", false},
            {"last_metrics", nullptr},
            {"replication", nullptr}};
}

// The revision starts at 7, so the third change of the replay test takes it from 9 to 10 and adds
// a digit to the document.
json stored_catalog() {
    return {{"format", 1}, {"revision", 7}, {"buckets", {{stored_arn, stored_bucket()}}}};
}

// Loads with no warehouse check, so a refusal comes from the document or from the list of repeated
// members and not from a backing bucket.
std::string load_error(const json& document, const std::vector<std::string>& repeated = {}) {
    return failure_text<AwsError>([&] { Book(tables_account, {}).load(document, repeated); });
}

TEST(TablesBook, LoadRefusals) {
    const std::string invalid = "InternalFailure: Invalid S3 Tables catalog";
    const std::string bucket_identity = "InternalFailure: Invalid S3 Tables bucket identity";
    const std::string table_identity = "InternalFailure: Invalid S3 Tables table identity";
    struct Case {
        std::string name;
        std::function<void(json&)> edit;
        std::string expected;
    };
    // Each edit breaks one rule and leaves the others intact, so the expected message shows which
    // check refused the document.
    const Case cases[] = {
        {"as stored", [](json&) {}, ""},
        {"an extra member anywhere",
         [](json& d) {
             // Unknown members are ignored both at the top of the document and inside a bucket.
             d["deleting"] = true;
             d["buckets"][stored_arn]["x"] = 1;
         },
         ""},
        {"no revision", [](json& d) { d.erase("revision"); }, invalid},
        {"not an object", [](json& d) { d = json::array(); }, invalid},
        {"a table without retained_metadata",
         [](json& d) {
             // A member that is absent makes the document invalid, while one that is present and
             // null can load, as the next test shows for encryption.
             d["buckets"][stored_arn]["tables"]["ns/orders"].erase("retained_metadata");
         },
         invalid},
        {"a table without encryption",
         [](json& d) { d["buckets"][stored_arn]["tables"]["ns/orders"].erase("encryption"); },
         invalid},
        {"format 2", [](json& d) { d["format"] = 2; },
         "InternalFailure: Unknown S3 Tables catalog format"},
        {"a bucket under another key",
         [](json& d) {
             // The bucket is copied before the old key is erased. Its "arn" still ends in "demo"
             // while the key now ends in "demox".
             d["buckets"][stored_arn + "x"] = d["buckets"][stored_arn];
             d["buckets"].erase(stored_arn);
         },
         bucket_identity},
        {"an arn of another account",
         [](json& d) {
             // Key and "arn" are changed together and the region still agrees, which leaves the
             // account as the only mismatch.
             const auto other = "arn:aws:s3tables:us-east-1:999999999999:bucket/demo";
             d["buckets"][other] = d["buckets"][stored_arn];
             d["buckets"][other]["arn"] = other;
             d["buckets"].erase(stored_arn);
         },
         bucket_identity},
        {"an arn of a region other than its own",
         [](json& d) { d["buckets"][stored_arn]["region"] = "us-west-2"; }, bucket_identity},
        {"a table key one character off",
         [](json& d) {
             // The table still calls itself "orders", so the key it belongs under is "ns/orders"
             // and not "ns/orderz".
             auto& tables = d["buckets"][stored_arn]["tables"];
             tables["ns/orderz"] = tables["ns/orders"];
             tables.erase("ns/orders");
         },
         table_identity},
        {"a table arn naming another id",
         [](json& d) {
             // The id stays "t1", so the ARN's last part no longer matches it.
             d["buckets"][stored_arn]["tables"]["ns/orders"]["arn"] = stored_arn + "/table/t2";
         },
         table_identity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = stored_catalog();
        c.edit(document);
        EXPECT_EQ(load_error(document), c.expected);
    }
    // The document itself is the one that loads in the first case. The list alone causes the
    // refusal, even though it names a bucket the document does not hold.
    EXPECT_EQ(load_error(stored_catalog(), {"/buckets/x/name"}), invalid);
}

TEST(TablesBook, LoadKeepsNullsAndDefaultsAndWritesThemBack) {
    auto document = stored_catalog();
    auto& table = document["buckets"][stored_arn]["tables"]["ns/orders"];
    // Null replaces the object here, to show that a null encryption survives the load and is not
    // turned into the default configuration.
    table["encryption"] = nullptr;
    const auto state = Book(tables_account, {}).load(document, {});
    EXPECT_EQ(state.revision, 7u);
    // The find gives a pointer to the stored TablePtr: the first star reaches that pointer, the
    // second the table.
    const auto& loaded = **state.buckets.at(stored_arn)->tables.find("ns/orders");
    EXPECT_TRUE(loaded.partition_drops.empty());
    EXPECT_FALSE(loaded.inherited_replication);
    EXPECT_FALSE(loaded.metadata);
    EXPECT_TRUE(loaded.encryption.is_null());
    // Writing the state back shows which forms are kept: null stays null, and the partition_drops
    // missing from the input comes out as an empty object.
    const auto written = models::s3tables::catalog_json(state);
    const auto& back = written["buckets"][stored_arn]["tables"]["ns/orders"];
    EXPECT_TRUE(back.at("metadata").is_null());
    EXPECT_TRUE(back.at("encryption").is_null());
    EXPECT_EQ(back.at("partition_drops"), json::object());
    EXPECT_FALSE(written.contains("deleting"));
}

// The check answers that the bucket does not exist, yet the load goes through. It is asked once,
// with the bucket's warehouse name and not its ARN.
TEST(TablesBook, MissingBackingBucketIsAWarning) {
    std::vector<std::string> asked;
    const Book book(tables_account, [&](const std::string& name) {
        asked.push_back(name);
        return false;
    });
    EXPECT_NO_THROW(book.load(stored_catalog(), {}));
    EXPECT_EQ(asked, std::vector<std::string>{"tables-1"});
}

// The cached length follows every kind of write exactly, and a replayed log gives the state
// the change made.
TEST(TablesBook, LengthAndReplayFollowEveryWrite) {
    Book book(tables_account, {});
    auto state = book.load(stored_catalog(), {});
    // Measures the whole state once. The refreshes in the loop then only need to measure what each
    // change touched, so they depend on this starting point.
    book.reset(state, nullptr);
    EXPECT_EQ(book.length(), models::s3tables::catalog_json(state).dump().size());
    // The steps run in order on one state and build on each other: the table has to stay until the
    // step that removes it, and the second bucket has to be added before it can be removed.
    const std::vector<std::function<void(Change&)>> steps = {
        [](Change& c) {
            c.put_namespace(stored_arn, "more", Namespace{"n2", "t"});
        },
        [](Change& c) { c.put_namespace(stored_arn, "ns", std::nullopt); },
        [](Change& c) {
            c.put_namespace(stored_arn, "owned", Namespace{"n4", "t", "arn:aws:iam::1:user/u"});
            // Records are replaced whole, so the table is copied, edited and put back rather than
            // changed in place. The new owner also gives the record a member whose bytes must be
            // counted.
            auto table = std::make_shared<Table>(**c.bucket(stored_arn)->tables.find("ns/orders"));
            table->owner = "arn:aws:iam::1:user/u";
            c.put_table(stored_arn, "ns/orders", table);
        },
        [](Change& c) {
            auto bucket = std::make_shared<TableBucket>(*c.bucket(stored_arn));
            bucket->policy = std::string(300, 'p');
            // Characters that JSON escapes take more bytes in the document than in memory: the
            // three characters of the key are written as five, and the two of the value as three.
            bucket->tags["k\"\\"] = "v\n";
            c.put_bucket(stored_arn, bucket);
        },
        [](Change& c) {
            auto table = std::make_shared<Table>(**c.bucket(stored_arn)->tables.find("ns/orders"));
            table->tags["a"] = "b";
            c.put_table(stored_arn, "ns/orders", table);
        },
        [](Change& c) {
            // The copy still carries the first bucket's namespaces and tables, but put_bucket
            // ignores those, so the second bucket starts empty and then gains the namespace "a".
            auto other = std::make_shared<TableBucket>(*c.bucket(stored_arn));
            other->name = "second";
            other->arn =
                std::string("arn:aws:s3tables:us-east-1:") + tables_account + ":bucket/second";
            c.put_bucket(other->arn, other);
            c.put_namespace(other->arn, "a", Namespace{"n3", "t"});
        },
        [](Change& c) { c.put_table(stored_arn, "ns/orders", nullptr); },
        [](Change& c) {
            // Removing the bucket also removes the namespace it holds, and the bytes of both must
            // leave the length.
            c.put_bucket(
                std::string("arn:aws:s3tables:us-east-1:") + tables_account + ":bucket/second",
                nullptr);
        },
    };
    for (std::size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE(k);
        // Copied before the change is made, because Change writes to the live state and the replay
        // has to start from the catalog as it was.
        auto replayed = state;
        Change change(state);
        steps[k](change);
        // Comes before the length is predicted, since the digits of the revision are part of the
        // document.
        change.advance_revision();
        // Asked while the cached sizes still describe the catalog before the change. The refresh
        // below brings them up to date and has to arrive at the same number.
        const auto predicted = book.length_with(state, change);
        EXPECT_EQ(predicted, models::s3tables::catalog_json(state).dump().size());
        book.replay(replayed, json::parse(change.record_text()));
        EXPECT_EQ(models::s3tables::catalog_json(replayed), models::s3tables::catalog_json(state));
        book.refresh(state, change.take(), nullptr);
        EXPECT_EQ(book.length(), predicted);
    }
}

// The records put here are new objects with equal contents, so the comparison has to go by value
// and not by pointer. Removing a namespace that is not there counts as no write either.
TEST(TablesBook, WritingWhatIsThereWritesNothing) {
    auto state = Book(tables_account, {}).load(stored_catalog(), {});
    Change change(state);
    change.put_bucket(stored_arn, std::make_shared<TableBucket>(*change.bucket(stored_arn)));
    change.put_namespace(stored_arn, "ns", Namespace{"n1", "2024-01-01T00:00:00+00:00"});
    change.put_table(
        stored_arn, "ns/orders",
        std::make_shared<Table>(**change.bucket(stored_arn)->tables.find("ns/orders")));
    change.put_namespace(stored_arn, "absent", std::nullopt);
    EXPECT_TRUE(change.empty());
}

using TablesTransaction = S3TablesStoreFixture;

TEST_F(TablesTransaction, AnUnchangedStepStagesNothingAndKeepsTheRevision) {
    EXPECT_EQ(catalog_now().revision, 0u);
    const auto arn = create("demo");
    EXPECT_EQ(catalog_now().revision, 1u);
    // A step that writes nothing still returns its answer, but the revision stays at 1.
    const auto sequence = store->transact([](Change&) { return json::object(); });
    EXPECT_EQ(sequence, json::object());
    call("GetTableBucket", {{"tableBucketARN", arn}});
    // A new bucket already has this encryption, so the put changes nothing and the revision holds.
    // Turning on metrics further down is a real write and takes it to 2.
    call("PutTableBucketEncryption",
         {{"tableBucketARN", arn}, {"encryptionConfiguration", {{"sseAlgorithm", "AES256"}}}});
    EXPECT_EQ(catalog_now().revision, 1u);
    reopen();
    EXPECT_EQ(catalog_now().revision, 1u);
    call("PutTableBucketMetricsConfiguration", {{"tableBucketARN", arn}});
    EXPECT_EQ(catalog_now().revision, 2u);
}

TEST_F(TablesTransaction, RevisionAtItsLargestRefusesEvenAReadAndAFailedStepTakesBackAll) {
    const auto arn = create("demo");
    // The bucket is already gone from the live catalog when the step throws, so finding it
    // afterwards shows that the removal was rolled back.
    EXPECT_THROW(store->transact([&](Change& change) -> json {
        change.put_bucket(arn, nullptr);
        throw AwsError("X", "y", 400);
    }),
                 AwsError);
    EXPECT_TRUE(catalog_now().buckets.contains(arn));
    // The store is stopped before the document is written behind its back, and a new one is opened
    // so that it loads the largest revision.
    store->stop();
    auto document = models::s3tables::catalog_json(catalog_now());
    document["revision"] = std::numeric_limits<std::uint64_t>::max();
    catalog->save(document);
    store.reset();
    store = open();
    // Describing a bucket runs as a transaction too, and at the largest revision it is refused
    // although it would write nothing.
    EXPECT_EQ(refusal("GetTableBucket", {{"tableBucketARN", arn}}),
              "InternalFailure: Catalog revision overflow (500)");
    EXPECT_EQ(refusal("PutTableBucketMetricsConfiguration", {{"tableBucketARN", arn}}),
              "InternalFailure: Catalog revision overflow (500)");
    EXPECT_FALSE(catalog_now().buckets.at(arn)->metrics);
}

// The document's compact text may be 67,108,864 bytes, not one more.
TEST_F(TablesTransaction, TheCatalogLimitIsExact) {
    const auto arn = create("demo");
    const auto policy_of = [&](std::size_t bytes) {
        return store->transact([&](Change& change) {
            auto bucket = std::make_shared<TableBucket>(*change.bucket(arn));
            bucket->policy = std::string(bytes, 'p');
            change.put_bucket(arn, bucket);
            return json();
        });
    };
    policy_of(1);
    // The length with a one-byte policy, once the next commit advances the revision to 3.
    auto probe = catalog_now();
    probe.revision = 3;
    const auto base = models::s3tables::catalog_json(probe).dump().size();
    // The base already counts one policy byte, and each further "p" adds exactly one. If the base
    // were 700, the policy could hold 67,108,165 bytes, as 700 + 67,108,165 - 1 is 67,108,864.
    const auto fits = catalog_limit - base + 1;
    const auto before = catalog_now();
    try {
        policy_of(fits + 1);
        FAIL() << "a catalog one byte over the limit was saved";
    } catch (const AwsError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "ServiceQuotaExceededException: Table catalog exceeds 64 MiB");
        EXPECT_EQ(error.status, 402);
    }
    // The refused change leaves the revision and the one-byte policy as they were. The next
    // attempt therefore commits at the revision the base was computed for.
    EXPECT_EQ(catalog_now().revision, before.revision);
    EXPECT_EQ(catalog_now().buckets.at(arn)->policy->size(), 1u);
    EXPECT_NO_THROW(policy_of(fits));
    EXPECT_EQ(models::s3tables::catalog_json(catalog_now()).dump().size(), catalog_limit);
}

TEST_F(TablesTransaction, OneOwnersRecordsHoldAtMostHalfTheCatalog) {
    const auto arn = create("demo");
    const auto table_of = [&](const std::string& name, const std::string& owner,
                              std::size_t bytes) {
        return store->transact([&](Change& change) {
            auto table = std::make_shared<Table>();
            table->id = name;
            table->arn = arn + "/table/" + name;
            table->name_space = "ns";
            table->name = name;
            table->owner = owner;
            table->policy = std::string(bytes, 'p');
            change.put_table(arn, "ns/" + name, table);
            return json();
        });
    };
    const std::string narrow = "arn:aws:iam::123456789012:user/narrow";
    // The share is 33,554,432 bytes, so this policy of 33,550,336 leaves less than 4096 for
    // anything else of hers. The 8192 bytes that follow cannot fit, though the catalog as a whole
    // is only about half full.
    table_of("first", narrow, owner_share - 4096);
    try {
        table_of("second", narrow, 8192);
        FAIL() << "one owner's records passed her share";
    } catch (const AwsError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "ServiceQuotaExceededException: The records of this principal hold their share "
                  "of the table catalog");
        EXPECT_EQ(error.status, 402);
    }
    EXPECT_FALSE(catalog_now().buckets.at(arn)->tables.contains("ns/second"));
    // Another principal's records, and those that name none, still go in; her smaller rewrite
    // does too.
    EXPECT_NO_THROW(table_of("other", "arn:aws:iam::123456789012:user/other", 8192));
    EXPECT_NO_THROW(table_of("unowned", "", 8192));
    // The rewrite replaces the large record, so its bytes are given back to her share. The second
    // table, refused before, now fits, which is why these two calls must stay in this order.
    EXPECT_NO_THROW(table_of("first", narrow, 1024));
    EXPECT_NO_THROW(table_of("second", narrow, 8192));
}

}  // namespace
}  // namespace quoravin::services::s3tables
