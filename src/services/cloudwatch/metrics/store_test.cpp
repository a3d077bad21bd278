/*
 * Exercises the metric store through its public calls and checks the outcome from two sides: the
 * aggregates a query returns and the rows a second SQLite connection counts in the same file.
 * Nearly all tests work on a file in a temporary directory, and one uses the in-memory form. Time
 * is passed in as a number, so expiry is reached by raising `now`, not by waiting. A refusal is
 * compared by code, message and status, and is usually followed by a check that the stored rows
 * did not change.
 */
#include "services/cloudwatch/metrics/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <thread>

#include "clients/catalog/protection.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::cloudwatch::metrics {
namespace {

namespace fs = std::filesystem;
using clients::catalog::protection::SecretProtector;
using clients::sqlite::Database;
using test_support::Refusal;
using test_support::refusal_of;

constexpr const char* kAccount = "123456789012";
// Seconds, the unit of timestamps, `now` and the value `retention()` returns, while `open` takes
// its retention in days.
constexpr std::int64_t kDay = 86400;
// 2024-05-01T10:00:00Z
constexpr std::int64_t kTen = 1714557600;

// Repeats one byte over the whole key, so equal fills give equal keys: `key(7)` can reopen what
// `key(7)` sealed, and `key(8)` stands for a wrong master key.
Protector key(unsigned char fill) {
    std::array<unsigned char, SecretProtector::key_size> bytes{};
    bytes.fill(fill);
    return SecretProtector::from_key(bytes);
}

Sample sample(std::string name, std::int64_t time, double value, std::string unit = "Count",
              Dimensions dimensions = {}) {
    Sample sample;
    sample.region = "us-east-1";
    sample.namespace_ = "App";
    sample.name = std::move(name);
    sample.dimensions = std::move(dimensions);
    sample.unit = std::move(unit);
    sample.timestamp = time;
    // One observation in the order count, sum, minimum, maximum. Merging the values 1 and 3
    // therefore gives {2, 4, 1, 3}, the form the expected periods below are written in.
    sample.aggregate = {1, value, value, value};
    return sample;
}

// Code, message and status are all compared, so rewording a message in the store breaks the tests
// that expect it.
const Refusal kExpired{"InvalidParameterValue", "Expired metric contribution", 400};
const Refusal kDisk{"InternalFailure", "Monitoring database operation failed", 500};

// A store on a file in a fresh directory, with a second connection to count its rows.
class MetricStoreTest : public ::testing::Test {
  protected:
    // The "monitoring" directory does not exist at first; opening the store has to create it. A
    // test that opens the database itself beforehand must make the directory first.
    fs::path path() const { return dir_.path() / "monitoring" / "metrics.sqlite"; }
    // The defaults are the same on each call, so a second `open()` in a test reaches the same file
    // with the same account and key.
    std::unique_ptr<MetricStore> open(std::uint32_t days = 15, Protector protector = key(7),
                                      std::string account = kAccount) {
        return MetricStore::open(path(), std::move(account), std::move(protector), days);
    }
    // Returns the first column of the first row, so it also reads a single value such as a
    // revision; the query must yield a row, because the result of `step` is not looked at. Its own
    // connection sees only committed data, which works here because a store call returns after its
    // COMMIT.
    std::int64_t count(const std::string& sql) {
        Database db = Database::open(path(), 1000);
        auto statement = db.prepare(sql);
        statement.step();
        return statement.integer(0);
    }
    std::vector<Period> minutes(MetricStore& store, const std::string& name, std::int64_t now,
                                std::optional<std::string> unit = std::nullopt) {
        // The identity comes from region, namespace, name and dimensions; the sample's "Count"
        // does not filter, and only the `unit` argument does. The window reaches 20 days back from
        // kTen and one hour past `now`, so samples a few minutes ahead of `now` are found. It
        // starts on a whole minute, so each 60-second period holds exactly one stored minute.
        return store.query(sample(name, 0, 0), kTen - 20 * kDay, now + 3600, 60, unit, now);
    }

    test_support::TempDirectory dir_;
};

TEST_F(MetricStoreTest, SamplesOfOneMinuteMergeIntoOneRowPerUnit) {
    auto store = open();
    store->write({sample("M", kTen + 5, 1)}, std::nullopt, kTen);
    store->write({sample("M", kTen + 59, 3)}, std::nullopt, kTen);
    // One call carrying both merges the same way.
    store->write({sample("N", kTen + 5, 1), sample("N", kTen + 59, 3)}, std::nullopt, kTen);
    for (const char* name : {"M", "N"}) {
        EXPECT_EQ(minutes(*store, name, kTen), (std::vector<Period>{{kTen, "Count", {2, 4, 1, 3}}}))
            << name;
    }
    store->write({sample("M", kTen, 9, "Seconds")}, std::nullopt, kTen);
    EXPECT_EQ(minutes(*store, "M", kTen), (std::vector<Period>{{kTen, "Count", {2, 4, 1, 3}},
                                                               {kTen, "Seconds", {1, 9, 9, 9}}}));
    EXPECT_EQ(minutes(*store, "M", kTen, "Seconds"),
              (std::vector<Period>{{kTen, "Seconds", {1, 9, 9, 9}}}));
    // Three rows: M in Count, M in Seconds and N in Count. The unit separates buckets but not
    // identities, hence two metrics.
    EXPECT_EQ(count("SELECT count(*) FROM buckets"), 3);
    EXPECT_EQ(count("SELECT count(*) FROM metrics"), 2);
}

TEST_F(MetricStoreTest, QueryGroupsMinutesIntoPeriodsWithinTheWindow) {
    auto store = open();
    // Each sample's value equals its minute offset, so an aggregate shows which minutes went into
    // it: offsets 0 and 4 give {2, 4, 0, 4}, and offset 5 opens the period at kTen + 300.
    for (std::int64_t minute : {0, 4, 5, 60}) {
        store->write({sample("M", kTen + minute * 60, static_cast<double>(minute))}, std::nullopt,
                     kTen);
    }
    // 10:00 and 10:04 share the first five minutes; the bucket at the end (11:00) is out.
    EXPECT_EQ(
        store->query(sample("M", 0, 0), kTen, kTen + 3600, 300, std::nullopt, kTen),
        (std::vector<Period>{{kTen, "Count", {2, 4, 0, 4}}, {kTen + 300, "Count", {1, 5, 5, 5}}}));
    // A window whose start lies after its end yields an empty result, not a refusal.
    EXPECT_TRUE(store->query(sample("M", 0, 0), kTen + 60, kTen, 60, std::nullopt, kTen).empty());
}

TEST_F(MetricStoreTest, DirectAndSourceRowsOfOneMinuteAreSummed) {
    auto store = open();
    store->write({sample("M", kTen, 1), sample("M", kTen, 3)}, std::nullopt, kTen);
    // Second 30 falls into the minute of kTen, so the query adds {1, 10, 10, 10} to the direct {2,
    // 4, 1, 3} and gets {3, 14, 1, 10}. The source is part of a bucket's key, so two rows remain;
    // that lets a later replacement drop its own share without touching direct data.
    store->replace_source({sample("M", kTen + 30, 10)}, "filter-1", 1, kTen);
    const auto periods = minutes(*store, "M", kTen);
    ASSERT_EQ(periods, (std::vector<Period>{{kTen, "Count", {3, 14, 1, 10}}}));
    EXPECT_DOUBLE_EQ(periods[0].aggregate.statistic("Average"), 14.0 / 3);
    EXPECT_EQ(count("SELECT count(*) FROM buckets"), 2);
}

TEST_F(MetricStoreTest, RepeatedDedupIdentifierChangesAndSweepsNothing) {
    auto store = open(1);
    store->write({sample("Old", kTen - 600, 1)}, std::nullopt, kTen);
    store->write({sample("M", kTen, 1)}, "export-1", kTen);
    const std::int64_t later = kTen + kDay + 3600;  // "Old" and "M" are now past the retention
    // With one day of retention the cutoff is now kTen + 3600, so both stored rows are expired.
    // They still remain after this call, because a known identifier ends the write before samples
    // are added and before the sweep runs.
    store->write({sample("M", later, 50), sample("Other", later, 5)}, "export-1", later);
    EXPECT_EQ(count("SELECT count(*) FROM buckets"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM metrics"), 2);
    EXPECT_TRUE(minutes(*store, "Other", later).empty());
    // A plain write sweeps; the identifier, now expired too, is accepted again afterwards.
    store->write({}, std::nullopt, later);
    EXPECT_EQ(count("SELECT count(*) FROM buckets"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM dedup"), 0);
    store->write({sample("M", later, 50)}, "export-1", later);
    EXPECT_EQ(minutes(*store, "M", later),
              (std::vector<Period>{{later, "Count", {1, 50, 50, 50}}}));
}

TEST_F(MetricStoreTest, ContributionsOlderThanTheRetentionAreRefused) {
    auto store = open(1);
    // The second sample is one second past the one-day limit and the first is valid. Both calls
    // must refuse the pair as a whole, and "id-1" must stay unrecorded, or its reuse below would
    // be taken for a repeat and store nothing.
    const std::vector<Sample> old = {sample("M", kTen, 1), sample("M", kTen - kDay - 1, 1)};
    EXPECT_EQ(refusal_of([&] { store->write(old, "id-1", kTen); }), kExpired);
    EXPECT_EQ(refusal_of([&] { store->replace_source(old, "f", 1, kTen); }), kExpired);
    EXPECT_EQ(count("SELECT count(*) FROM buckets"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM dedup"), 0);
    // The edge itself is within the retention.
    store->write({sample("M", kTen - kDay, 1)}, "id-1", kTen);
    EXPECT_EQ(count("SELECT count(*) FROM buckets"), 1);
}

TEST_F(MetricStoreTest, ReplacementKeepsOnlyTheNewestRevision) {
    auto store = open();
    store->replace_source({sample("A", kTen, 1), sample("B", kTen + 60, 2)}, "f", 5, kTen);
    store->replace_source({sample("A", kTen, 100)}, "f", 4, kTen);  // stale: nothing changes
    EXPECT_EQ(minutes(*store, "A", kTen), (std::vector<Period>{{kTen, "Count", {1, 1, 1, 1}}}));
    EXPECT_EQ(minutes(*store, "B", kTen).size(), 1u);
    // Revision 6 names only A at a later minute, yet B and A's old minute vanish as well: a
    // replacement removes everything the source contributed before, not just the minutes it names
    // again.
    store->replace_source({sample("A", kTen + 120, 6)}, "f", 6, kTen);
    EXPECT_EQ(minutes(*store, "A", kTen),
              (std::vector<Period>{{kTen + 120, "Count", {1, 6, 6, 6}}}));
    EXPECT_TRUE(minutes(*store, "B", kTen).empty());
    EXPECT_EQ(count("SELECT revision FROM source_versions WHERE id='f'"), 6);
    // A failed call (two samples for one minute) leaves revision 6 in force.
    EXPECT_EQ(refusal_of([&] {
                  store->replace_source({sample("A", kTen, 1), sample("A", kTen, 2)}, "f", 7, kTen);
              }),
              kDisk);
    // The rows of revision 6 are back although the failed call was replacing them, since removal,
    // insertion and the new revision roll back together.
    EXPECT_EQ(minutes(*store, "A", kTen).size(), 1u);
    EXPECT_EQ(count("SELECT revision FROM source_versions WHERE id='f'"), 6);
}

TEST_F(MetricStoreTest, IdentityQuotaFailsTheWholeWrite) {
    auto store = open();
    std::vector<Sample> full;
    for (int i = 0; i < MetricStore::kMaxIdentities; ++i)
        full.push_back(sample("M" + std::to_string(i), kTen, 1));
    // Written without a creator, so all 10000 identities count to the root, which the
    // per-principal share of 5000 does not limit.
    store->write(full, std::nullopt, kTen);
    const Refusal quota{"LimitExceeded", "Local metric identity quota is 10000", 400};
    EXPECT_EQ(refusal_of([&] {
                  store->write({sample("M0", kTen, 5), sample("New", kTen, 1)}, std::nullopt, kTen);
              }),
              quota);
    EXPECT_EQ(refusal_of([&] { store->replace_source({sample("New", kTen, 1)}, "f", 1, kTen); }),
              quota);
    // M0 came first in the refused call and already existed, but its value 5 must not stay behind
    // when "New" hits the quota.
    EXPECT_EQ(minutes(*store, "M0", kTen), (std::vector<Period>{{kTen, "Count", {1, 1, 1, 1}}}));
    EXPECT_EQ(count("SELECT count(*) FROM metrics"), MetricStore::kMaxIdentities);
    store->write({sample("M0", kTen, 5)}, std::nullopt,
                 kTen);  // existing identities still take data
}

TEST_F(MetricStoreTest, OnePrincipalsIdentitiesHoldAtMostTheirShare) {
    auto store = open();
    const std::string user = "arn:aws:iam::123456789012:user/narrow";
    std::vector<Sample> hers;
    for (int i = 0; i < MetricStore::kCreatorShare; ++i)
        hers.push_back(sample("U" + std::to_string(i), kTen, 1));
    store->write(hers, std::nullopt, kTen, user);
    const Refusal share{"LimitExceeded",
                        "The metric identities of this principal hold their share of the identity "
                        "quota",
                        400};
    EXPECT_EQ(refusal_of([&] {
                  // U0 exists already and costs nothing; "Past" would be identity 5001 of this
                  // user and brings the whole call down.
                  store->write({sample("U0", kTen, 2), sample("Past", kTen, 1)}, std::nullopt, kTen,
                               user);
              }),
              share);
    EXPECT_EQ(count("SELECT count(*) FROM metrics WHERE name='Past'"), 0);
    // Her identities still take data, and the root's and another user's new ones go in; an
    // identity keeps the creator that made it.
    store->write({sample("U0", kTen, 2)}, std::nullopt, kTen, user);
    store->write({sample("Root", kTen, 1), sample("U1", kTen, 1)}, std::nullopt, kTen);
    store->write({sample("Other", kTen, 1)}, std::nullopt, kTen,
                 "arn:aws:iam::123456789012:user/other");
    // Only "Root" counts here. U1 was also written by the root just now, but it keeps the user who
    // created it.
    EXPECT_EQ(count("SELECT count(*) FROM metrics WHERE creator=''"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM metrics"), MetricStore::kCreatorShare + 2);
}

TEST_F(MetricStoreTest, AStoreWithoutCreatorsCountsItsIdentitiesAsTheRoots) {
    fs::create_directories(path().parent_path());
    {
        // The metrics table of a store made before identities named their creator.
        Database db = Database::open(path(), 1000);
        // The row's last update equals kTen, the `now` of the write below, so that write's sweep
        // keeps the identity even though it has no bucket.
        db.execute(
            "CREATE TABLE metrics (id TEXT PRIMARY KEY, region TEXT NOT NULL, namespace TEXT NOT "
            "NULL, name TEXT NOT NULL, dimensions TEXT NOT NULL, updated INTEGER NOT NULL); "
            "INSERT INTO metrics VALUES('old','us-east-1','App','Old','[]',1714557600)");
    }
    auto store = open();
    EXPECT_EQ(count("SELECT count(*) FROM metrics WHERE creator=''"), 1);
    store->write({sample("New", kTen, 1)}, std::nullopt, kTen,
                 "arn:aws:iam::123456789012:user/narrow");
    EXPECT_EQ(count("SELECT count(*) FROM metrics WHERE creator<>''"), 1);
    // Closes the first store before the file is opened again; a plain assignment would build the
    // new store while the old one still had its connection.
    store.reset();
    // Opened again, the column is there already.
    store = open();
    EXPECT_EQ(store->list("us-east-1").size(), 2u);
}

TEST_F(MetricStoreTest, OverflowingMergeLeavesTheStoredRow) {
    auto store = open();
    // Finite alone, but twice this is 3.4e308, beyond the largest double of about 1.8e308, so only
    // the sum of a merge overflows.
    const double big = 1.7e308;
    store->write({sample("M", kTen, big)}, std::nullopt, kTen);
    EXPECT_EQ(refusal_of([&] { store->write({sample("M", kTen, big)}, std::nullopt, kTen); }),
              (Refusal{"InvalidParameterValue", "Metric aggregate overflow", 400}));
    EXPECT_EQ(minutes(*store, "M", kTen),
              (std::vector<Period>{{kTen, "Count", {1, big, big, big}}}));
}

TEST_F(MetricStoreTest, SweepRemovesAtMostTenThousandExpiredRowsPerWrite) {
    auto store = open(30);
    std::vector<Sample> planted;
    // The rows span 24999 minutes, about 17.4 days. That is inside the 30-day retention when
    // written and inside the 20-day reach of the query below, so the query's empty result comes
    // from the retention cutoff and not from its window.
    for (int i = 0; i < 25000; ++i) planted.push_back(sample("M", kTen - i * 60, 1));
    store->write(planted, std::nullopt, kTen);
    const std::int64_t later = kTen + 31 * kDay;
    // Queries leave the expired rows out before any sweep removed them.
    EXPECT_TRUE(
        store->query(sample("M", 0, 0), kTen - 20 * kDay, later, 60, std::nullopt, later).empty());
    // An empty write still sweeps. Each removes up to 10000 rows: 25000 becomes 15000, then 5000,
    // and the third takes the rest.
    for (const std::int64_t left : {15000, 5000, 0}) {
        store->write({}, std::nullopt, later);
        EXPECT_EQ(count("SELECT count(*) FROM buckets"), left);
    }
    // The identity goes once it has no bucket and was not written within the retention.
    EXPECT_EQ(count("SELECT count(*) FROM metrics"), 0);
}

TEST_F(MetricStoreTest, SealedPayloadOpensOnlyInItsOwnRow) {
    auto store = open();
    store->write({sample("M", kTen, 1)}, std::nullopt, kTen);
    const Refusal forged{"InternalFailure", "Cannot authenticate encrypted value", 500};
    {
        Database db = Database::open(path(), 1000);
        // The payload is left as it was and only the row's time moves. The query still finds the
        // row, but the payload is bound to the time it was sealed for and does not open.
        db.execute("UPDATE buckets SET time=time+60");
    }
    EXPECT_EQ(refusal_of([&] { minutes(*store, "M", kTen); }), forged);
    {
        Database db = Database::open(path(), 1000);
        // Puts the time back and changes the unit, which shows that the unit is bound to the
        // payload as well.
        db.execute("UPDATE buckets SET time=time-60, unit='Seconds'");
    }
    EXPECT_EQ(refusal_of([&] { minutes(*store, "M", kTen); }), forged);
    // A write to an existing minute has to open the stored aggregate before merging, so it fails
    // too instead of overwriting the altered row. The sample uses "Seconds" to land on that row.
    EXPECT_EQ(
        refusal_of([&] { store->write({sample("M", kTen, 1, "Seconds")}, std::nullopt, kTen); }),
        forged);
}

TEST_F(MetricStoreTest, ReopeningChecksAccountAndMasterKey) {
    // The temporary store is destroyed at the end of this statement, so the next opening reads
    // what was left on disk.
    open()->write({sample("M", kTen, 1)}, std::nullopt, kTen);
    auto again = open();
    EXPECT_EQ(minutes(*again, "M", kTen).size(), 1u);
    again.reset();
    // The two mismatches are told apart: another account gets the database refusal, another key
    // the protector's own error.
    EXPECT_EQ(refusal_of([&] { open(15, key(7), "210987654321"); }), kDisk);
    EXPECT_EQ(refusal_of([&] { open(15, key(8)); }),
              (Refusal{"InternalFailure", "Cannot authenticate encrypted value", 500}));
}

TEST_F(MetricStoreTest, OpeningGuardsThePathAndItsModes) {
    EXPECT_EQ(refusal_of([&] { open(0); }),
              (Refusal{"InvalidParameterValue", "Retention must be 1..455 days", 400}));
    EXPECT_EQ(refusal_of([&] { open(456); }),
              (Refusal{"InvalidParameterValue", "Retention must be 1..455 days", 400}));
    // 455 and, further down, 1 are the accepted edges next to the refused 456 and 0. The same file
    // may be opened with a different retention each time.
    open(455);
    // Wider modes are narrowed at every opening.
    ::chmod(path().parent_path().c_str(), 0755);
    ::chmod(path().c_str(), 0644);
    open(1);
    struct stat status;
    ASSERT_EQ(::stat(path().parent_path().c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permissions together with the setuid, setgid
    // and sticky bits, so none of those may be set either.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    // A parent directory reached through a link, and a link as the file itself.
    fs::create_directory(dir_ / "real");
    fs::create_directory_symlink(dir_ / "real", dir_ / "linked");
    EXPECT_EQ(refusal_of([&] {
                  MetricStore::open(dir_ / "linked" / "metrics.sqlite", kAccount, key(7), 15);
              }),
              kDisk);
    // The link leads to a valid store, and the account and key match it, so the link itself is the
    // only reason left to refuse.
    fs::create_symlink(path(), dir_ / "real" / "alias.sqlite");
    EXPECT_EQ(refusal_of(
                  [&] { MetricStore::open(dir_ / "real" / "alias.sqlite", kAccount, key(7), 15); }),
              kDisk);
}

TEST(MetricStoreMemory, KeepsItsProofInPlainText) {
    auto store = MetricStore::memory(kAccount);
    EXPECT_EQ(store->retention(), 15 * kDay);
    // Without a protector the text comes back unchanged and the purpose has no effect.
    EXPECT_EQ(store->encode("monitoring-v1", "ownership"), "monitoring-v1");
    store->write({sample("M", kTen, 2)}, std::nullopt, kTen);
    EXPECT_EQ(store->query(sample("M", 0, 0), kTen, kTen + 60, 60, std::nullopt, kTen).size(), 1u);
}

// Writers of many threads share transactions; a refused write in a shared transaction takes
// nothing of the others with it.
TEST_F(MetricStoreTest, ConcurrentWritesAreEachAppliedOrRefusedAlone) {
    auto store = open();
    const double big = 1.7e308;
    // Fills the bucket so that each later write of the same value overflows, whatever the order in
    // which the threads arrive.
    store->write({sample("Full", kTen, big)}, std::nullopt, kTen);
    constexpr int kThreads = 8;
    constexpr int kWrites = 20;
    std::vector<std::thread> threads;
    std::atomic<int> refused{0};
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop goes on changing it while the thread runs; the
        // identifiers built from it must differ, or a write would be skipped as a repeat.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kWrites; ++i) {
                store->write({sample("M", kTen, 1)},
                             "w" + std::to_string(t) + "-" + std::to_string(i), kTen);
                try {
                    // The refusal is caught inside the thread, since an exception leaving a thread
                    // function ends the process.
                    store->write({sample("Full", kTen, big)}, std::nullopt, kTen);
                } catch (const AwsError&) {
                    ++refused;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(refused.load(), kThreads * kWrites);
    // 8 threads × 20 writes of value 1 give count and sum 160 with minimum and maximum 1. A lost
    // write would lower both numbers, and one applied twice would raise them.
    EXPECT_EQ(
        minutes(*store, "M", kTen),
        (std::vector<Period>{{kTen, "Count", {kThreads * kWrites, kThreads * kWrites, 1, 1}}}));
    EXPECT_EQ(count("SELECT count(*) FROM dedup"), kThreads * kWrites);
}

}  // namespace
}  // namespace quoravin::services::cloudwatch::metrics
