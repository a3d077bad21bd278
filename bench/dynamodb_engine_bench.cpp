// The DynamoDB table state on its own: a put (validate, admit, commit) of a 1 KB item and a point
// get, on a table with a global index (ALL) and a local index, holding 1k and 100k items, with 1
// and 8 threads on the one table; a Query page of 10 items from the middle of a partition of 100
// and a Scan page of 10 resumed from a start key, at 1k and 100k items. After the runs it prints
// the 100k/1k cost ratio of each operation, how gets scale from 1 to 8 threads, and the p99 of
// puts from 2 threads alone and beside 8 threads reading Scan pages of 1 MiB. Vector rows: a put
// on a table that also has a 2-dimension vector index (1k and 100k items, ratio printed),
// SearchVectors over 10k entries beside a Scan of the same 10k items through the service, and
// the put p99 during a 100k-item global index backfill beside without one. Time-to-live rows: one
// expiry sweep of a table of 1k and of 100k items with 10 due, and a put with time to live
// enabled beside one without. Backup rows: a snapshot of a 100k-item table beside a Scan of the
// same items, the PutItem p99 on that table with a CreateBackup loop beside and without, and a
// restore of its 100k items to ACTIVE beside BatchWriteItem of them into a new table.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>
#include <vector>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "services/dynamodb/backups/component.hpp"
#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/expiry/expiry.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/paging/paging.hpp"
#include "services/dynamodb/reads/reads.hpp"
#include "services/dynamodb/snapshot/snapshot.hpp"
#include "services/dynamodb/table_state/table_state.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "services/dynamodb/validation/validation.hpp"
#include "services/dynamodb/view/view.hpp"
#include "test_support/ddb_table_state.hpp"

namespace {

using namespace quoravin::test_support::ddb;
using quoravin::models::dynamodb::DynamoDbLimits;
using quoravin::models::dynamodb::ttl::WriteOrigin;
using quoravin::services::dynamodb::catalog::Catalog;
using quoravin::services::dynamodb::expiry::Expiry;
using quoravin::services::dynamodb::footprint::Footprint;
using quoravin::services::dynamodb::table_state::Table;
using quoravin::services::dynamodb::table_state::TableState;
namespace validation = quoravin::services::dynamodb::validation;
namespace paging = quoravin::services::dynamodb::paging;
namespace reads = quoravin::services::dynamodb::reads;
namespace view = quoravin::services::dynamodb::view;

// Partition count of the writers' layout. A table of 1,000 items has one item per artist, a table
// of 100,000 has 100.
constexpr int partitions = 1000;

// Item 1234 gets "artist-0234" and "title-001234". The zero padding makes text order equal numeric
// order for titles below 1,000,000, which QueryPage relies on when it starts from the middle of a
// partition.
std::string artist_of(std::int64_t i) { return fmt::format("artist-{:04}", i % partitions); }
std::string title_of(std::int64_t i) { return fmt::format("title-{:06}", i); }

// A 1 KB item of the i-th key, in both indexes.
Item item_of(std::int64_t i, int version) {
    // The key depends on i alone and the version shows only in Price: i = 250 with version 7 costs
    // "50.7". Writing a key again with another version therefore replaces the item and leaves the
    // table's size as it was.
    auto item = song(artist_of(i), title_of(i));
    item["Album"] = s(fmt::format("album-{}", i % 97));
    item["Year"] = n(std::to_string(1950 + i % 70));
    item["Price"] = n(fmt::format("{}.{}", i % 100, version % 100));
    item["Body"] = s(std::string(1024 - 100, 'b'));
    return item;
}

// One table per size and layout, filled once and shared by every run of that size: the i-th
// item under the partition `artist(i, items)`.
using ArtistOf = std::string (*)(std::int64_t i, std::int64_t items);
// Google Benchmark calls a benchmark function several times while it settles the iteration count,
// and once per thread in threaded runs. The cache keeps those calls from filling a table again.
// The layout function's address is part of the key, so the two layouts of one size are separate
// tables.
std::shared_ptr<Table> filled_table(std::int64_t items, ArtistOf artist) {
    static std::mutex mutex;
    static std::map<std::pair<std::int64_t, ArtistOf>, std::shared_ptr<Table>> tables;
    // Held during the fill as well: with 8 threads the first one builds the table while the others
    // wait, and then they all get the same pointer.
    std::lock_guard lock(mutex);
    auto& table = tables[{items, artist}];
    if (!table) {
        // As in the service: the table's bytes count against a footprint shared by all tables.
        static const auto footprint = std::make_shared<Footprint>(UINT64_MAX);
        table = std::make_shared<Table>(TableState(music_table(), {}, footprint));
        auto locked = table->lock();
        for (std::int64_t i = 0; i < items; ++i) {
            auto item = item_of(i, 0);
            // item_of sets the writers' artist, so the attribute is overwritten to agree with the
            // key passed to commit. The two must match whichever layout is in use.
            item["Artist"] = s(artist(i, items));
            locked->commit(key(artist(i, items), title_of(i)), stored(std::move(item)),
                           WriteOrigin::User);
        }
    }
    return table;
}

// Ignores the table size; the second parameter is there to fit ArtistOf.
std::string writer_artist(std::int64_t i, std::int64_t) { return artist_of(i); }

std::shared_ptr<Table> table_of(std::int64_t items) { return filled_table(items, writer_artist); }

// Keys are drawn from those already in the table, so each put is a replacement and the table keeps
// its size however many iterations run. The seed comes from the thread index, which gives
// concurrent threads different key sequences.
void Put(benchmark::State& state) {
    const auto items = state.range(0);
    auto table = table_of(items);
    const DynamoDbLimits limits;
    std::mt19937_64 random(state.thread_index() + 1);
    int version = 1;
    for (auto _ : state) {
        const auto i = static_cast<std::int64_t>(random() % items);
        // Built before the lock is taken, so threads contend only for validation, admission and
        // commit. Building the item still counts towards the measured time.
        const auto item = stored(item_of(i, ++version));
        auto locked = table->lock();
        auto item_key = validation::stored_item(locked->description.key_schema, *item, limits);
        // Admission reads the key, so it comes before commit, which is handed the key by move. The
        // exclusive lock spans both steps, and no other writer can change the table between them.
        locked->admit(item_key, item, limits);
        benchmark::DoNotOptimize(locked->commit(std::move(item_key), item, WriteOrigin::User));
    }
    state.SetItemsProcessed(state.iterations());
}

// As table_of, with a vector index on "v" (2 dimensions, EUCLIDEAN, ALL) beside the others.
std::shared_ptr<Table> vector_table_of(std::int64_t items) {
    // Same caching as filled_table: one mutex, one table per size, filled under the lock on first
    // use.
    static std::mutex mutex;
    static std::map<std::int64_t, std::shared_ptr<Table>> tables;
    std::lock_guard lock(mutex);
    auto& table = tables[items];
    if (!table) {
        auto description = music_table();
        quoravin::models::dynamodb::vectors::VectorIndex shape;
        shape.name = "ByShape";
        shape.vector_attribute = "v";
        shape.dimensions = 2;
        shape.distance_function = quoravin::models::dynamodb::vectors::DistanceFunction::EUCLIDEAN;
        // The table is assembled directly instead of through create_table, so the index status is
        // set by hand before the first item is committed.
        shape.status = quoravin::models::dynamodb::index::IndexStatus::ACTIVE;
        description.vector_indexes.push_back(shape);
        table = std::make_shared<Table>(TableState(description));
        auto locked = table->lock();
        for (std::int64_t i = 0; i < items; ++i) {
            auto item = item_of(i, 0);
            // Two numbers, matching the index's two dimensions. Item 100 gets (11, 0.5).
            item["v"] = quoravin::models::dynamodb::value::L{{n(std::to_string(i % 89)), n("0.5")}};
            locked->commit(key(artist_of(i), title_of(i)), stored(std::move(item)),
                           WriteOrigin::User);
        }
    }
    return table;
}

// The same steps as Put plus a vector. The second component is 1 where the fill used 0.5, so the
// first overwrite of an item always changes its vector as well as its attributes.
void VectorPut(benchmark::State& state) {
    const auto items = state.range(0);
    auto table = vector_table_of(items);
    const DynamoDbLimits limits;
    std::mt19937_64 random(state.thread_index() + 1);
    int version = 1;
    for (auto _ : state) {
        const auto i = static_cast<std::int64_t>(random() % items);
        auto fresh = item_of(i, ++version);
        fresh["v"] = quoravin::models::dynamodb::value::L{{n(std::to_string(version % 89)), n("1")}};
        const auto item = stored(std::move(fresh));
        auto locked = table->lock();
        auto item_key = validation::stored_item(locked->description.key_schema, *item, limits);
        locked->admit(item_key, item, limits);
        benchmark::DoNotOptimize(locked->commit(std::move(item_key), item, WriteOrigin::User));
    }
    state.SetItemsProcessed(state.iterations());
}

// The arguments, UseRealTime and Threads all become part of the run's name, here
// "VectorPut/1000/real_time/threads:1". main looks results up by these exact names and prints 0
// for one it cannot find, so a change to this chain needs the same change there.
BENCHMARK(VectorPut)->Arg(1000)->Arg(100000)->Threads(1)->UseRealTime();

// Epoch seconds that serve as the present for the time-to-live runs. Expiry times are computed
// from it and TtlSweep sets its manual clock to it, so what is due does not depend on the day the
// benchmark runs.
constexpr std::int64_t ttl_now = 1'700'000'000;
const quoravin::models::region::Region ttl_region("us-east-1");

// The expires attribute of the i-th item: a time an hour ahead, so nothing is due.
quoravin::models::dynamodb::AttributeValue expires_of(std::int64_t i) {
    // Times run from ttl_now + 3600 to ttl_now + 4599, repeating after 1,000 items.
    return n(std::to_string(ttl_now + 3600 + i % 1000));
}

// A catalog with one table of `items` items, each with an expires time ahead, time to live
// ENABLED on "expires" when `ttl` is set; one per `use`, so that sweeps and puts never share a
// table that the other has churned.
enum class TtlUse { sweep, put };
// The catalogs stay in the static map until the program ends, so repeated calls of a benchmark
// with the same arguments continue on the same table.
std::shared_ptr<Catalog> ttl_catalog(std::int64_t items, bool ttl, TtlUse use) {
    static std::mutex mutex;
    static std::map<std::tuple<std::int64_t, bool, TtlUse>, std::shared_ptr<Catalog>> catalogs;
    std::lock_guard lock(mutex);
    auto& catalog = catalogs[{items, ttl, use}];
    if (!catalog) {
        catalog = std::make_shared<Catalog>();
        auto description = music_table();
        // TtlSweep and TtlPut find the table by region and name, so the description must carry the
        // region they ask for.
        description.region = ttl_region;
        auto table = catalog->insert(TableState(description));
        auto locked = table->lock();
        if (ttl) {
            // Enabled before the fill, so that the items are committed with the setting already in
            // place.
            locked->set_time_to_live(
                {"expires", quoravin::models::dynamodb::settings::TimeToLiveStatus::ENABLED, {}});
        }
        for (std::int64_t i = 0; i < items; ++i) {
            auto item = item_of(i, 0);
            item["expires"] = expires_of(i);
            locked->commit(key(artist_of(i), title_of(i)), stored(std::move(item)),
                           WriteOrigin::User);
        }
    }
    return catalog;
}

// One sweep of a table of `items` with 10 items due (written, untimed, before each sweep).
void TtlSweep(benchmark::State& state) {
    const auto items = state.range(0);
    auto catalog = ttl_catalog(items, true, TtlUse::sweep);
    auto table = catalog->find(ttl_region, music_table().name);
    // The clock stands still at ttl_now: items written with ttl_now - 60 are a minute overdue,
    // while those from the fill have at least an hour left.
    const Expiry expiry(catalog, std::make_shared<quoravin::services::clock::ManualClock>(
                                     quoravin::services::clock::WallTime(
                                         std::chrono::seconds(ttl_now))));
    // Restarts at 0 on each call of the function. That reuses earlier "due-" keys, which the
    // previous call's sweeps are expected to have removed.
    std::int64_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            // This scope releases the exclusive lock before timing resumes and the sweep starts on
            // the same table.
            auto locked = table->lock();
            for (int due = 0; due < 10; ++due, ++next) {
                auto item = item_of(next, 0);
                // The "due-" titles never collide with the "title-" keys of the fill, so these
                // writes add items instead of replacing them. The count check after the loop
                // depends on that.
                item["SongTitle"] = s(fmt::format("due-{:08}", next));
                item["expires"] = n(std::to_string(ttl_now - 60));
                locked->commit(key(artist_of(next), fmt::format("due-{:08}", next)),
                               stored(std::move(item)), WriteOrigin::User);
            }
        }
        state.ResumeTiming();
        expiry.sweep(ttl_region);
    }
    // After 50 iterations on the 1,000-item table, 500 due items were added and 500 must be gone,
    // bringing the count back to 1,000. A larger or smaller count turns the run into an error
    // instead of a misleading time.
    if (table->read()->description.item_count != static_cast<std::uint64_t>(items)) {
        state.SkipWithError("the sweep left due items behind");
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(TtlSweep)->Arg(1000)->Arg(100000)->Threads(1)->UseRealTime();

// A put of a 1 KB item with an expires time on a table of 100k items, with time to live
// enabled (1) and without (0).
void TtlPut(benchmark::State& state) {
    // The argument chooses between two separate catalogs that differ only in the setting, so
    // neither run sees the other's writes.
    auto catalog = ttl_catalog(100000, state.range(0) == 1, TtlUse::put);
    auto table = catalog->find(ttl_region, music_table().name);
    const DynamoDbLimits limits;
    std::mt19937_64 random(state.thread_index() + 1);
    int version = 1;
    for (auto _ : state) {
        const auto i = static_cast<std::int64_t>(random() % 100000);
        auto fresh = item_of(i, ++version);
        // Adding the version moves the expiry time when a key is written again, so the put usually
        // changes this attribute too. It stays at least an hour after ttl_now.
        fresh["expires"] = expires_of(i + version);
        const auto item = stored(std::move(fresh));
        auto locked = table->lock();
        auto item_key = validation::stored_item(locked->description.key_schema, *item, limits);
        locked->admit(item_key, item, limits);
        benchmark::DoNotOptimize(locked->commit(std::move(item_key), item, WriteOrigin::User));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(TtlPut)->Arg(0)->Arg(1)->Threads(1)->UseRealTime();

// Runs deferred work at once, on the caller's thread.
class InlineBackground final : public quoravin::services::background::Background {
  public:
    void submit(quoravin::services::background::Work work) override { work(); }
};

// The service with table "Shapes" (Id; a vector index on "v", 2 dimensions, EUCLIDEAN) holding
// 10k small items, each with a vector.
namespace dynamodb = quoravin::services::dynamodb;
// Also the count that Scan10k expects from a single call, so the items must stay small and few
// enough to fit in one Scan page.
constexpr std::int64_t searched_items = 10000;
// Built on first use and kept for the whole program. SearchVectors10k and Scan10k share it and
// only read, so their order does not matter.
dynamodb::DynamoDb& shapes_service() {
    static const auto service = [] {
        auto made = std::make_shared<dynamodb::DynamoDb>(dynamodb::DynamoDbParts{
            "123456789012",
            {quoravin::Region("us-east-1")},
            std::make_shared<quoravin::services::ids::SequentialIds>(),
            std::make_shared<quoravin::services::clock::ManualClock>(),
            std::make_shared<InlineBackground>(),
            {}});
        quoravin::models::dynamodb::requests::NewTable table;
        table.name = "Shapes";
        table.billing_mode = quoravin::models::dynamodb::table::BillingMode::PAY_PER_REQUEST;
        table.key_schema = {{"Id", quoravin::models::dynamodb::key::KeyType::HASH}};
        table.attribute_definitions = {{"Id", quoravin::models::dynamodb::key::ScalarType::S}};
        quoravin::models::dynamodb::vectors::VectorIndex shape;
        shape.name = "ByShape";
        shape.vector_attribute = "v";
        shape.dimensions = 2;
        shape.distance_function = quoravin::models::dynamodb::vectors::DistanceFunction::EUCLIDEAN;
        table.vector_indexes = {shape};
        made->tables().create_table(quoravin::Region("us-east-1"), table);
        for (std::int64_t i = 0; i < searched_items; ++i) {
            // Item i has the vector (i % 101, i % 7); item 353 gets (50, 3), the very point
            // SearchVectors10k asks for. The pair repeats after 707 items, so 14 of the 10,000
            // items lie exactly on it, more than the 10 requested.
            Item item{{"Id", s(fmt::format("id-{:06}", i))},
                      {"v", quoravin::models::dynamodb::value::L{
                                {n(std::to_string(i % 101)), n(std::to_string(i % 7))}}}};
            made->items().put_item(
                quoravin::Region("us-east-1"),
                {quoravin::models::dynamodb::TableRef::parse("Shapes"), item, {}, {}});
        }
        return made;
    }();
    return *service;
}

// The service and the request are prepared before the loop, so an iteration times just the search
// call and the check of its size.
void SearchVectors10k(benchmark::State& state) {
    auto& service = shapes_service();
    quoravin::models::dynamodb::vectors::VectorSearch search;
    search.index = "ByShape";
    search.vector = {n("50"), n("3")};
    search.top_k = 10;
    const auto table = quoravin::models::dynamodb::TableRef::parse("Shapes");
    for (auto _ : state) {
        auto found = service.items().search_vectors(quoravin::Region("us-east-1"), table, search);
        if (found.results.size() != 10) state.SkipWithError("short search");
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
}

// No limit and no start key are set, and one call must return the whole table. That makes an
// iteration comparable with one search over the same items.
void Scan10k(benchmark::State& state) {
    auto& service = shapes_service();
    quoravin::models::dynamodb::reads::Scan scan;
    scan.read.table = quoravin::models::dynamodb::TableRef::parse("Shapes");
    for (auto _ : state) {
        auto page = service.items().scan(quoravin::Region("us-east-1"), scan);
        if (page.count != searched_items) state.SkipWithError("short scan");
        benchmark::DoNotOptimize(page);
    }
    state.SetItemsProcessed(state.iterations());
}

// The service with table "Kept" (pk; a global index on "g") holding 100k small items, backed
// up once (the backup's ARN in `kept_backup`).
constexpr std::int64_t kept_items = 100000;
const quoravin::Region kept_region("us-east-1");
// Empty until kept_service() has run for the first time. Code that restores from it must call that
// function first, as Restore100k does.
std::string kept_backup;

// The same i always gives the same item, so a rewrite changes neither the content nor the count.
// With 50 values of "g", each index partition holds 2,000 of the 100,000 items.
Item kept_item(std::int64_t i) {
    return Item{{"pk", s(fmt::format("key-{:06}", i))}, {"g", s(fmt::format("g-{}", i % 50))},
                {"v", n(std::to_string(i))}};
}

// Shared by the snapshot, scan, restore and batch benchmarks and by backup_put_p99. They may add
// tables and backups but must leave "Kept" with exactly kept_items items, because several of them
// check that count.
dynamodb::DynamoDb& kept_service() {
    static const auto service = [] {
        auto made = std::make_shared<dynamodb::DynamoDb>(dynamodb::DynamoDbParts{
            "123456789012",
            {kept_region},
            std::make_shared<quoravin::services::ids::SequentialIds>(),
            std::make_shared<quoravin::services::clock::SystemClock>(),
            std::make_shared<InlineBackground>(),
            {}});
        quoravin::models::dynamodb::requests::NewTable table;
        table.name = "Kept";
        table.billing_mode = quoravin::models::dynamodb::table::BillingMode::PAY_PER_REQUEST;
        table.key_schema = {{"pk", quoravin::models::dynamodb::key::KeyType::HASH}};
        // DynamoDB wants a definition for each attribute used in a key, the index's as well as the
        // table's, so "g" is listed beside "pk".
        table.attribute_definitions = {{"pk", quoravin::models::dynamodb::key::ScalarType::S},
                                       {"g", quoravin::models::dynamodb::key::ScalarType::S}};
        quoravin::models::dynamodb::index::NewIndex index;
        index.name = "ByG";
        index.key_schema = {{"g", quoravin::models::dynamodb::key::KeyType::HASH}};
        index.projection.type = quoravin::models::dynamodb::index::ProjectionType::ALL;
        table.global_indexes = std::vector{index};
        made->tables().create_table(kept_region, table);
        for (std::int64_t i = 0; i < kept_items; ++i) {
            made->items().put_item(
                kept_region,
                {quoravin::models::dynamodb::TableRef::parse("Kept"), kept_item(i), {}, {}});
        }
        // Taken after the last put, so the backup holds the full 100,000 items that Restore100k
        // checks for.
        kept_backup =
            made->backups()
                .create_backup(kept_region, quoravin::models::dynamodb::TableRef::parse("Kept"),
                               "kept")
                .arn;
        return made;
    }();
    return *service;
}

// The temporary returned by read() holds the shared lock until the end of the statement, so the
// count is checked on the snapshot after the lock is released. Dropping the snapshot at the end of
// the iteration is part of the timing.
void Snapshot100k(benchmark::State& state) {
    auto table = kept_service().catalog()->find(kept_region, "Kept");
    for (auto _ : state) {
        auto taken = table->read()->snapshot();
        if (taken->items.item_count() != kept_items) state.SkipWithError("short snapshot");
        benchmark::DoNotOptimize(taken);
    }
    state.SetItemsProcessed(state.iterations());
}

void Scan100k(benchmark::State& state) {
    auto& service = kept_service();
    for (auto _ : state) {
        // A new request for each iteration, so that the walk starts at the beginning of the table
        // again.
        quoravin::models::dynamodb::reads::Scan scan;
        scan.read.table = quoravin::models::dynamodb::TableRef::parse("Kept");
        std::uint64_t seen = 0;
        // Each page's last key becomes the next page's start key, and a page without one ends the
        // walk. The body runs before the test because the first request has no start key either.
        do {
            auto page = service.items().scan(kept_region, scan);
            seen += page.count;
            scan.read.exclusive_start_key = page.last_evaluated_key;
        } while (scan.read.exclusive_start_key);
        if (seen != kept_items) state.SkipWithError("short scan");
    }
    state.SetItemsProcessed(state.iterations());
}

// A restore of the backup to ACTIVE (the fill runs inline), then the table's deletion.
void Restore100k(benchmark::State& state) {
    auto& service = kept_service();
    int made = 0;
    for (auto _ : state) {
        // Each iteration restores into a name of its own. The counter restarts when the function
        // is called again, which works because each restored table is deleted in the same
        // iteration.
        const auto name = fmt::format("Restored{}", made++);
        auto restored =
            service.backups().restore_table_from_backup(kept_region, {name, kept_backup, {}});
        // The count check and the deletion are left out of the timing, so the figure covers the
        // restore call alone. Deleting at once also keeps the restored copies from piling up in
        // memory.
        state.PauseTiming();
        const auto table = quoravin::models::dynamodb::TableRef::parse(name);
        if (service.tables().describe_table(kept_region, table).item_count != kept_items) {
            state.SkipWithError("short restore");
        }
        service.tables().delete_table(kept_region, table);
        state.ResumeTiming();
        benchmark::DoNotOptimize(restored);
    }
    state.SetItemsProcessed(state.iterations());
}

// The same items written by BatchWriteItem, 25 a call, into a new table of the same shape.
void BatchWrite100k(benchmark::State& state) {
    auto& service = kept_service();
    int made = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto name = fmt::format("Written{}", made++);
        // Billing mode and attribute definitions are copied from "Kept", while the key and the
        // index "ByG" are spelled out again. Both must stay the same as in kept_service, or the
        // writes would carry a different index cost than the restore they are compared with.
        auto shape = service.tables().describe_table(
            kept_region, quoravin::models::dynamodb::TableRef::parse("Kept"));
        quoravin::models::dynamodb::requests::NewTable table;
        table.name = name;
        table.billing_mode = shape.billing_mode;
        table.key_schema = {{"pk", quoravin::models::dynamodb::key::KeyType::HASH}};
        table.attribute_definitions = shape.attribute_definitions;
        quoravin::models::dynamodb::index::NewIndex index;
        index.name = "ByG";
        index.key_schema = {{"g", quoravin::models::dynamodb::key::KeyType::HASH}};
        index.projection.type = quoravin::models::dynamodb::index::ProjectionType::ALL;
        table.global_indexes = std::vector{index};
        service.tables().create_table(kept_region, table);
        state.ResumeTiming();
        // 25 is DynamoDB's limit of writes in one BatchWriteItem call, so an iteration makes 4,000
        // calls. The std::min below would shorten the last batch if kept_items were not a multiple
        // of 25.
        for (std::int64_t first = 0; first < kept_items; first += 25) {
            quoravin::models::dynamodb::batches::BatchWrite batch;
            // This reference points into batch.tables, so nothing may be added to that vector
            // while it is in use. The batch is moved away only after the inner loop has filled it.
            auto& writes = batch.tables.emplace_back();
            writes.table = quoravin::models::dynamodb::batches::BatchTable::parse(name);
            for (std::int64_t i = first; i < std::min(first + 25, kept_items); ++i) {
                writes.writes.emplace_back(quoravin::models::dynamodb::batches::PutRequest{kept_item(i)});
            }
            benchmark::DoNotOptimize(
                service.items().batch_write_item(kept_region, std::move(batch)));
        }
        state.PauseTiming();
        service.tables().delete_table(kept_region,
                                      quoravin::models::dynamodb::TableRef::parse(name));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Snapshot100k)->Threads(1)->UseRealTime();
BENCHMARK(Scan100k)->Threads(1)->UseRealTime();
// A fixed count bounds the run, since each iteration builds a whole table. It also adds
// "iterations:5" to the name that main looks up.
BENCHMARK(Restore100k)->Iterations(5)->Threads(1)->UseRealTime();
BENCHMARK(BatchWrite100k)->Iterations(3)->Threads(1)->UseRealTime();

// The p99 of PutItem latencies (microseconds) on "Kept" from one writer over `duration`, with or
// without a thread that takes (and then deletes) a backup of the table in a loop; the loop's
// backups taken into `*backups` and the longest put into `*longest`.
double backup_put_p99(bool backing_up, std::chrono::milliseconds duration, int* backups,
                      double* longest) {
    auto& service = kept_service();
    const auto table = quoravin::models::dynamodb::TableRef::parse("Kept");
    // Tells the backup thread to end. It is atomic because one thread writes it while the other
    // reads it.
    std::atomic<bool> stop{false};
    std::thread loop;
    if (backing_up) {
        loop = std::thread([&] {
            while (!stop) {
                // Each backup is deleted before the next is made, so the loop holds at most one at
                // a time. The plain int behind backups is written by this thread alone, and the
                // caller reads it after the join.
                const auto arn = service.backups().create_backup(kept_region, table, "looped").arn;
                service.backups().delete_backup(kept_region, arn);
                ++*backups;
            }
        });
    }
    std::vector<double> latencies;
    // The same seed in both calls makes the run with backups start with the same keys as the run
    // without.
    std::mt19937_64 random(7);
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        auto item = kept_item(static_cast<std::int64_t>(random() % kept_items));
        // The clock starts after the item is built, so a latency covers the service call and any
        // wait inside it, not the preparation.
        const auto began = std::chrono::steady_clock::now();
        service.items().put_item(kept_region, {table, std::move(item), {}, {}});
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began)
                .count());
    }
    // Set before the join, which would otherwise wait for a loop that never ends. Without backups
    // the thread was never started, so it is not joinable.
    stop = true;
    if (loop.joinable()) loop.join();
    // With no samples the function returns 0 and leaves *longest as the caller set it.
    if (latencies.empty()) return 0;
    std::sort(latencies.begin(), latencies.end());
    *longest = latencies.back();
    // An index into the sorted latencies: with 1,000 samples it is 990, which leaves nine larger
    // values above it.
    return latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
}

BENCHMARK(SearchVectors10k)->Threads(1)->UseRealTime();
BENCHMARK(Scan10k)->Threads(1)->UseRealTime();

// Asks for keys that the fill wrote and that puts only replace, so each lookup finds an item. The
// key is derived and looked up under the shared lock, which lets the 8-thread run read the one
// table side by side.
void Get(benchmark::State& state) {
    const auto items = state.range(0);
    auto table = table_of(items);
    std::mt19937_64 random(state.thread_index() + 1);
    for (auto _ : state) {
        const auto i = static_cast<std::int64_t>(random() % items);
        const Item request{{"Artist", s(artist_of(i))}, {"SongTitle", s(title_of(i))}};
        auto reading = table->read();
        const auto item_key = validation::lookup_key(reading->description.key_schema, request);
        benchmark::DoNotOptimize(reading->storage().find(item_key));
    }
    state.SetItemsProcessed(state.iterations());
}

// Reads walk a table whose partitions hold 100 items each, whatever its size.
constexpr std::int64_t partition_items = 100;
// The number of partitions grows with the table: 10 for 1,000 items and 1,000 for 100,000. The
// size must be at least partition_items, otherwise the divisor is zero.
std::string reader_artist(std::int64_t i, std::int64_t items) {
    return fmt::format("artist-{:06}", i % (items / partition_items));
}

std::shared_ptr<Table> read_table_of(std::int64_t items) {
    return filled_table(items, reader_artist);
}

// One page under the shared lock, answered after it is released, as the service does.
template <class Walk>
quoravin::models::dynamodb::reads::ReadPage read_page(Table& table, const reads::ReadShape& shape,
                                                     std::uint64_t page_bytes, Walk walk) {
    // Both results are declared outside the inner scope because they are used after the lock has
    // gone. The view works on the locked table and ends with the scope; detached() takes from it
    // what respond still needs.
    paging::Page page;
    std::optional<reads::ViewReply> reply;
    {
        auto reading = table.read();
        const auto items = reads::view(*reading, std::nullopt, shape);
        page = paging::page(walk(*items), shape.limit, page_bytes, nullptr);
        reply = items->detached(table.name());
    }
    return shape.respond(page, *reply);
}

// Compares pages of equal length from partitions of equal length, so the table's size is the one
// thing that differs between the two runs.
void QueryPage(benchmark::State& state) {
    const auto items = state.range(0);
    auto table = read_table_of(items);
    std::mt19937_64 random(state.thread_index() + 1);
    reads::ReadShape shape;
    shape.limit = 10;
    for (auto _ : state) {
        const auto i = static_cast<std::int64_t>(random() % items);
        // Finds the 51st item of i's partition. With 1,000 items and i = 123 the partition is 3
        // and the result is 3 + 50 * 10 = 503, which lies in partition 3 because 503 % 10 = 3.
        const auto middle = i % (items / partition_items) + (partition_items / 2) *
                                                                 (items / partition_items);
        const view::SortCondition from(view::SortCondition::Kind::GreaterOrEqual,
                                       key_s(title_of(middle)));
        // The limit of 10 items of about 1 KB is reached long before the bound of 1 << 20 bytes,
        // so the limit decides where the page ends.
        auto page = read_page(*table, shape, 1 << 20, [&](const view::ItemView& items_view) {
            return items_view.partition(key_s(reader_artist(i, items)), from, std::nullopt, true);
        });
        // 50 items remain from the middle to the end of the partition, so a page of fewer than 10
        // means the walk went wrong.
        if (page.count != 10) state.SkipWithError("short query page");
        benchmark::DoNotOptimize(page);
    }
    state.SetItemsProcessed(state.iterations());
}

void ScanPage(benchmark::State& state) {
    const auto items = state.range(0);
    auto table = read_table_of(items);
    std::mt19937_64 random(state.thread_index() + 1);
    reads::ReadShape shape;
    shape.limit = 10;
    for (auto _ : state) {
        const auto i = static_cast<std::int64_t>(random() % items);
        // The key of an existing item, built with the same layout function as the table. A start
        // near the end of the table can leave fewer than 10 items to read, which is why the page
        // size is not checked here as it is in QueryPage.
        const Item start{{"Artist", s(reader_artist(i, items))}, {"SongTitle", s(title_of(i))}};
        auto page = read_page(*table, shape, 1 << 20, [&](const view::ItemView& items_view) {
            return items_view.scan(items_view.position(start), std::nullopt);
        });
        benchmark::DoNotOptimize(page);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(QueryPage)->Arg(1000)->Arg(100000)->Threads(1)->UseRealTime();
BENCHMARK(ScanPage)->Arg(1000)->Arg(100000)->Threads(1)->UseRealTime();

// The p99 of put latencies (microseconds) from 2 threads over `duration`, with `readers` threads
// reading Scan pages of 1 MiB meanwhile, or with one thread that backfills the global index
// every 100 ms (its longest pass, in microseconds, into `*longest_backfill`).
double put_p99(int readers, std::chrono::milliseconds duration,
               double* longest_backfill = nullptr) {
    // Works on the readers' layout, the table that QueryPage and ScanPage use. The writers replace
    // existing items, so the table still has 100,000 when the next call starts.
    constexpr std::int64_t items = 100000;
    auto table = read_table_of(items);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // The pointer doubles as the switch: passing one starts the backfill thread.
    if (longest_backfill != nullptr) {
        threads.emplace_back([&] {
            while (!stop) {
                const auto began = std::chrono::steady_clock::now();
                {
                    // The index is put back to CREATING and filled again under a single exclusive
                    // lock, so puts wait for the whole pass and do not meet a half-built index.
                    // The recorded time starts before the lock is requested and so includes the
                    // wait for it.
                    auto locked = table->lock();
                    auto& index = locked->description.indexes.front();
                    index.status = quoravin::models::dynamodb::index::IndexStatus::CREATING;
                    index.backfilling = true;
                    locked->backfill(index.name);
                }
                *longest_backfill = std::max(
                    *longest_backfill, std::chrono::duration<double, std::micro>(
                                           std::chrono::steady_clock::now() - began)
                                           .count());
                // Sleeps with the lock released, which gives the writers about 100 ms between
                // passes.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    for (int r = 0; r < readers; ++r) {
        // r is captured by value because the loop changes it while the threads start. Seeds from
        // 100 up keep the readers' keys apart from those of the writers, which use 1 and 2.
        threads.emplace_back([&, r] {
            // No limit is set, unlike in ScanPage, so that the byte bound of 1 MiB can end the
            // page, about a thousand items of 1 KB. The shared lock is held for that long walk,
            // and this is the load that the puts have to wait behind.
            reads::ReadShape shape;
            std::mt19937_64 random(r + 100);
            while (!stop) {
                const auto i = static_cast<std::int64_t>(random() % items);
                const Item start{{"Artist", s(reader_artist(i, items))},
                                 {"SongTitle", s(title_of(i))}};
                benchmark::DoNotOptimize(
                    read_page(*table, shape, 1 << 20, [&](const view::ItemView& items_view) {
                        return items_view.scan(items_view.position(start), std::nullopt);
                    }));
            }
        });
    }
    // One vector per writer, both created before the threads start, so the writers can append
    // without a lock.
    std::vector<std::vector<double>> latencies(2);
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            const DynamoDbLimits limits;
            std::mt19937_64 random(w + 1);
            const auto end = std::chrono::steady_clock::now() + duration;
            int version = 1;
            while (std::chrono::steady_clock::now() < end) {
                const auto i = static_cast<std::int64_t>(random() % items);
                auto item = item_of(i, ++version);
                // Needed to hit an existing key: for i = 1234 item_of writes "artist-0234", while
                // this table uses "artist-000234". Without the line each put would add a new item
                // and the table would grow.
                item["Artist"] = s(reader_artist(i, items));
                const auto ready = stored(std::move(item));
                // Measured from before the lock is requested until after the inner scope has
                // released it, so waiting behind readers, the other writer or a backfill counts
                // towards the put.
                const auto began = std::chrono::steady_clock::now();
                {
                    auto locked = table->lock();
                    auto item_key =
                        validation::stored_item(locked->description.key_schema, *ready, limits);
                    locked->admit(item_key, ready, limits);
                    benchmark::DoNotOptimize(
                        locked->commit(std::move(item_key), ready, WriteOrigin::User));
                }
                latencies[w].push_back(std::chrono::duration<double, std::micro>(
                                           std::chrono::steady_clock::now() - began)
                                           .count());
            }
        });
    }
    // The writers end by themselves when the duration is over. Only then are the background
    // threads told to stop, so the load lasts for as long as latencies are being recorded.
    for (auto& writer : writers) writer.join();
    stop = true;
    for (auto& thread : threads) thread.join();
    // The percentile is taken over both writers' samples together, not averaged from two separate
    // ones.
    auto all = latencies[0];
    all.insert(all.end(), latencies[1].begin(), latencies[1].end());
    if (all.empty()) return 0;
    std::sort(all.begin(), all.end());
    return all[std::min(all.size() - 1, all.size() * 99 / 100)];
}

// Threads(1) and Threads(8) register separate runs, and main reads the 1-thread and the 8-thread
// figures from their names.
BENCHMARK(Put)->Arg(1000)->Arg(100000)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(Get)->Arg(1000)->Arg(100000)->Threads(1)->Threads(8)->UseRealTime();

// Keeps the throughput and the CPU time per operation of every run by name, to print the ratios
// at the end. Cost ratios use CPU time, which a loaded machine distorts less than wall time.
class Collector : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The base class prints the usual table; the maps are filled in addition to it.
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // This counter exists because the benchmarks call SetItemsProcessed. With UseRealTime
            // it is a rate per second of wall time.
            auto found = run.counters.find("items_per_second");
            if (found != run.counters.end()) rates[run.benchmark_name()] = found->second.value;
            // CPU time per iteration in the run's time unit, which is nanoseconds here as no
            // benchmark sets another. Recording by name means that a repeated run overwrites the
            // earlier one.
            cpu[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
    }
    std::map<std::string, double> rates;
    std::map<std::string, double> cpu;
};

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv. If a filter leaves benchmarks out, their figures
    // below appear as 0, while the put_p99 and backup_put_p99 measurements run in any case.
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    // Uses find instead of operator[], so a missing name yields 0 and does not add an entry. The
    // ratios below test their divisor for that reason.
    const auto rate = [&](const std::string& name) {
        auto found = collector.rates.find(name);
        return found == collector.rates.end() ? 0.0 : found->second;
    };
    const auto cpu = [&](const std::string& name) {
        auto found = collector.cpu.find(name);
        return found == collector.cpu.end() ? 0.0 : found->second;
    };
    fmt::print("\n{:<10} {:>14} {:>14} {:>14} {:>14} {:>18}\n", "operation", "1k ops/s",
               "100k ops/s", "1k 8t ops/s", "100k 8t ops/s", "100k/1k CPU cost");
    // QueryPage and ScanPage are registered with one thread only, so their two 8-thread columns
    // print 0.
    for (const std::string op : {"Put", "Get", "QueryPage", "ScanPage"}) {
        const auto small = op + "/1000/real_time/threads:1";
        const auto large = op + "/100000/real_time/threads:1";
        fmt::print("{:<10} {:>14.0f} {:>14.0f} {:>14.0f} {:>14.0f} {:>18.2f}\n", op, rate(small),
                   rate(large), rate(op + "/1000/real_time/threads:8"),
                   rate(op + "/100000/real_time/threads:8"),
                   cpu(small) > 0 ? cpu(large) / cpu(small) : 0.0);
    }
    const auto one = rate("Get/100000/real_time/threads:1");
    const auto eight = rate("Get/100000/real_time/threads:8");
    fmt::print("Get scaling at 100k, 8 threads over 1: {:.2f}x\n", one > 0 ? eight / one : 0.0);
    // Measured after the registered benchmarks have ended, so they do not compete for the CPU. The
    // "alone" figure is used again below as the baseline for the backfill run.
    const auto alone = put_p99(0, std::chrono::milliseconds(1500));
    const auto beside = put_p99(8, std::chrono::milliseconds(1500));
    fmt::print("Put p99 at 100k, 2 writers: alone {:.1f} us, beside 8 Scan readers of 1 MiB "
               "pages {:.1f} us\n",
               alone, beside);
    const auto vector_small = cpu("VectorPut/1000/real_time/threads:1");
    fmt::print("Put with a vector index: 1k {:.0f} ops/s, 100k {:.0f} ops/s, 100k/1k CPU cost "
               "{:.2f}\n",
               rate("VectorPut/1000/real_time/threads:1"),
               rate("VectorPut/100000/real_time/threads:1"),
               vector_small > 0 ? cpu("VectorPut/100000/real_time/threads:1") / vector_small : 0.0);
    // Time is the inverse of rate, so the search/scan time ratio is scans divided by searches.
    // With 2,000 searches and 500 scans a second it is 0.25.
    const auto searches = rate("SearchVectors10k/real_time/threads:1");
    const auto scans = rate("Scan10k/real_time/threads:1");
    fmt::print("Over 10k items: SearchVectors {:.0f}/s, Scan {:.0f}/s, search/scan time {:.2f}\n",
               searches, scans, searches > 0 ? scans / searches : 0.0);
    double longest = 0;
    const auto backfilling = put_p99(0, std::chrono::milliseconds(1500), &longest);
    fmt::print("Put p99 at 100k, 2 writers: alone {:.1f} us, with a global index backfill every "
               "100 ms {:.1f} us ({:.1f}x); longest backfill {:.0f} us\n",
               alone, backfilling, alone > 0 ? backfilling / alone : 0.0, longest);
    // The recorded CPU times are in nanoseconds, and the factor 1e-3 below turns them into
    // microseconds.
    const auto sweep_small = cpu("TtlSweep/1000/real_time/threads:1");
    fmt::print("Expiry sweep with 10 due: 1k items {:.1f} us, 100k items {:.1f} us, 100k/1k CPU "
               "cost {:.2f}\n",
               sweep_small * 1e-3, cpu("TtlSweep/100000/real_time/threads:1") * 1e-3,
               sweep_small > 0 ? cpu("TtlSweep/100000/real_time/threads:1") / sweep_small : 0.0);
    const auto plain_put = cpu("TtlPut/0/real_time/threads:1");
    fmt::print("Put at 100k with an expires time: without time to live {:.0f} ops/s, with it "
               "{:.0f} ops/s, CPU cost with/without {:.2f}\n",
               rate("TtlPut/0/real_time/threads:1"), rate("TtlPut/1/real_time/threads:1"),
               plain_put > 0 ? cpu("TtlPut/1/real_time/threads:1") / plain_put : 0.0);
    // One item processed stands for a whole snapshot or a whole paged walk of the table, so both
    // rates cover the same 100,000 items.
    const auto snapshots = rate("Snapshot100k/real_time/threads:1");
    const auto full_scans = rate("Scan100k/real_time/threads:1");
    fmt::print("Over 100k items: snapshot {:.1f}/s, full Scan {:.1f}/s, snapshot/scan time {:.3f}\n",
               snapshots, full_scans, snapshots > 0 ? full_scans / snapshots : 0.0);
    // One counter serves both calls. The first starts no backup thread and leaves it at 0, so the
    // printed number belongs to the second.
    int backups = 0;
    double longest_alone = 0;
    double longest_beside = 0;
    const auto put_alone =
        backup_put_p99(false, std::chrono::milliseconds(1500), &backups, &longest_alone);
    const auto put_beside =
        backup_put_p99(true, std::chrono::milliseconds(1500), &backups, &longest_beside);
    fmt::print("PutItem p99 at 100k: alone {:.1f} us, beside a CreateBackup loop {:.1f} us "
               "({:.2f}x, {} backups); longest put {:.0f} us alone, {:.0f} us beside\n",
               put_alone, put_beside, put_alone > 0 ? put_beside / put_alone : 0.0, backups,
               longest_alone, longest_beside);
    // A rate here counts whole tables per second, so 1e3 divided by it gives milliseconds per
    // table: 2 restores a second print as 500 ms. The last ratio tells how many times longer the
    // batch writes take than the restore.
    const auto restores = rate("Restore100k/iterations:5/real_time/threads:1");
    const auto writes = rate("BatchWrite100k/iterations:3/real_time/threads:1");
    fmt::print("100k items into a new table: restore to ACTIVE {:.0f} ms, BatchWriteItem {:.0f} ms, "
               "batch/restore time {:.2f}\n",
               restores > 0 ? 1e3 / restores : 0.0, writes > 0 ? 1e3 / writes : 0.0,
               writes > 0 && restores > 0 ? restores / writes : 0.0);
    benchmark::Shutdown();
    return 0;
}
