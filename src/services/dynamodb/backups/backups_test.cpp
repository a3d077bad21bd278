/*
 * Drives the backup side of the DynamoDB service through a fixture with a hand-moved clock and a
 * job runner that works only when told to. Calls such as creating a table, taking a backup or
 * restoring return while the work is still queued, so a test sees the CREATING state first and the
 * settled one after runner->run_all(). Results are read back through the service's answers or
 * straight from its catalog, vault, deleted journals and byte footprint. Refusals are compared as
 * one line of text made of the error's name and message. Derived fixtures add a tight byte limit
 * and direct calls to the restore rules.
 */
#include <gtest/gtest.h>

#include <functional>

#include "services/dynamodb/backups/backups.hpp"
#include "services/dynamodb/backups/component.hpp"
#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/exports/component.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/journal/deleted_journals.hpp"
#include "services/dynamodb/restore_rules/restore_rules.hpp"
#include "services/dynamodb/service_fixture_test.hpp"
#include "services/dynamodb/snapshot/snapshot.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "services/dynamodb/vault/vault.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/ddb_tables.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb::backups_test {
namespace {

using models::dynamodb::backup::BackupRestore;
using models::dynamodb::backup::BackupType;
using models::dynamodb::backup::BackupTypeFilter;
using models::dynamodb::backup::ListBackups;
using models::dynamodb::backup::PointInTimeRestore;
using models::dynamodb::backup::RecoverySettings;
using models::dynamodb::backup::RecoveryStatus;
using std::chrono::hours;
using std::chrono::seconds;

using service_test::east;
const Region west("us-west-2");
constexpr auto day = hours(24);

// Two regions are served, so that a test can show that an ARN from east finds nothing in west. The
// limits are a constructor argument because the service is built by the base class, and a derived
// fixture has to hand them over before that.
class Backups : public service_test::ServiceTest {
  protected:
    explicit Backups(DynamoDbLimits limits = {})
        : ServiceTest({.regions = {east, west}, .limits = limits}) {}

    // Table `name` keyed by pk with the global index ByGenre, on demand unless given capacity.
    void create(const std::string& name, std::optional<Throughput> capacity = std::nullopt,
                const Region& region = east) {
        // One optional decides the billing of table and index alike: with Throughput{5, 6} both
        // get 5/6 and the mode is PROVISIONED, with nullopt neither gets units and the mode is
        // PAY_PER_REQUEST.
        NewTable table;
        table.name = name;
        table.billing_mode = capacity ? BillingMode::PROVISIONED : BillingMode::PAY_PER_REQUEST;
        table.provisioned_throughput = capacity;
        table.key_schema = {test_support::ddb::hash("pk")};
        table.attribute_definitions = {{"pk", ScalarType::S}, {"genre", ScalarType::S}};
        auto index = test_support::ddb::index_on("ByGenre", {test_support::ddb::hash("genre")});
        index.provisioned_throughput = capacity;
        table.global_indexes = std::vector<NewIndex>{index};
        service.tables().create_table(region, table);
        // Runs the queued creation to its end. Without it the table would still be CREATING, a
        // state in which backups and recovery settings are refused.
        runner->run_all();
    }
    // Each item carries a genre, so it also gets an entry in ByGenre; the byte counts further down
    // rely on this. An existing key is overwritten.
    void put(const std::string& table, const std::string& key) {
        service.items().put_item(
            east, {TableRef::parse(table), {{"pk", S{key}}, {"genre", S{"rock"}}}, {}, {}});
    }
    void remove(const std::string& table, const std::string& key) {
        service.items().delete_item(east, {TableRef::parse(table), {{"pk", S{key}}}, {}, {}});
    }
    // Reads the stored items directly and not through a query. The table must exist, as the result
    // of find is dereferenced unchecked. Keys come in the order in which the storage holds its
    // partitions; nothing sorts them here.
    std::vector<std::string> keys(const std::string& table) {
        std::vector<std::string> out;
        auto found = service.catalog()->find(east, table);
        // The read lock is held for the whole walk, and `found` stays in scope with it so that the
        // table outlives its lock.
        const auto locked = found->read();
        for (const auto& [partition, held] : locked->storage().partitions()) {
            for (const auto& [sort, item] : held.items) out.push_back(std::get<S>(item->item.at("pk")).value);
        }
        return out;
    }
    // Only queues the backup: it stays CREATING, and can't be deleted, until the runner has run.
    // Its creation time is that of the clock at this call.
    std::string backup(const std::string& table, const std::string& name = "b1") {
        return service.backups().create_backup(east, TableRef::parse(table), name).arn;
    }
    // Turns a call into a line that can be compared: "Name: message" when it is refused, "passed"
    // when it succeeds without a text of its own. A call that returns a string yields that string,
    // which RestoreRules::outcome builds on.
    template <class F>
    static std::string refusal(F&& call) {
        return test_support::outcome_line(std::forward<F>(call), {.passed = "passed"});
    }
};

// Follows one backup through its states: CREATING, AVAILABLE once the runner has run, DELETED in
// the answer to its deletion, and unknown from then on.
TEST_F(Backups, ABackupTurnsAvailableAndIsDeletedOnce) {
    create("Music");
    put("Music", "a");
    const auto details = service.backups().create_backup(east, TableRef::parse("Music"), "b1");
    EXPECT_EQ(details.status, BackupStatus::CREATING);
    EXPECT_FALSE(details.expires);
    // The number after /backup/ is the creation time in milliseconds; the clock stands at
    // 1,700,000,000 seconds here.
    EXPECT_TRUE(details.arn.starts_with(
        "arn:aws:dynamodb:us-east-1:123456789012:table/Music/backup/1700000000000-"));
    // The length is counted from the start of "/backup/": 8 characters for that text, 13 digits of
    // milliseconds, 1 hyphen and a suffix of 8 characters.
    EXPECT_EQ(details.arn.size(), details.arn.find("/backup/") + 8 + 13 + 1 + 8);
    // The job that finishes the backup hasn't run yet, so the deletion conflicts with it. The same
    // call succeeds below, after run_all.
    EXPECT_EQ(refusal([&] { service.backups().delete_backup(east, details.arn); }),
              "BackupInUseException: There is another ongoing conflicting backup control plane "
              "operation on the table. The backup is either being created, deleted or restored to "
              "a table.");
    runner->run_all();
    const auto described = service.backups().describe_backup(east, details.arn);
    EXPECT_EQ(described.details.status, BackupStatus::AVAILABLE);
    EXPECT_EQ(described.source_table.item_count, 1u);
    // The lookup goes by the region of the request, so the full and correct ARN is still not found
    // from west.
    EXPECT_EQ(refusal([&] { service.backups().describe_backup(west, details.arn); }),
              "BackupNotFoundException: Backup not found: " + details.arn);
    EXPECT_EQ(service.backups().delete_backup(east, details.arn).details.status,
              BackupStatus::DELETED);
    EXPECT_EQ(refusal([&] { service.backups().delete_backup(east, details.arn); }),
              "BackupNotFoundException: Backup not found: " + details.arn);
}

// A snapshot must cost pointers and not copies of the items, so the test compares the addresses of
// stored items and not their values.
TEST_F(Backups, ASnapshotSharesTheTablesItems) {
    create("Music");
    for (int n = 0; n < 20; ++n) put("Music", "k" + std::to_string(n));
    auto table = service.catalog()->find(east, "Music");
    // The read lock taken here ends with the statement and the next line takes a new one. Nothing
    // writes in between, so the snapshot and the live storage hold the same 20 items.
    const auto taken = table->read()->snapshot();
    const auto locked = table->read();
    std::size_t shared = 0;
    for (const auto& [partition, held] : locked->storage().partitions()) {
        // A partition missing from the snapshot comes back as null, hence the check before it is
        // dereferenced.
        const auto* kept = taken->items.partition(partition);
        ASSERT_NE(kept, nullptr);
        for (const auto& [sort, item] : held.items) {
            // The same stored item, not a copy of it.
            if (kept->items.at(sort).get() == item.get()) ++shared;
        }
    }
    EXPECT_EQ(shared, 20u);
}

TEST_F(Backups, ListBackupsCursorAndFilters) {
    create("Music");
    create("Other");
    std::vector<std::string> arns;
    // Backups 0 and 2 are of Music, backup 1 is of Other, and they lie one second apart. The order
    // of `arns` is therefore the expected listing order, and the cases below name backups by their
    // index in it.
    for (int n = 0; n < 3; ++n) {
        arns.push_back(backup(n == 1 ? "Other" : "Music"));
        time->advance(seconds(1));
    }
    runner->run_all();
    // Seconds are counted from the fixture's starting time, so at(1) is the creation time of
    // backup 1 exactly, which is what tests the two ends of the time range.
    const auto at = [](int second) {
        return models::date_time::Instant(seconds(1'700'000'000 + second));
    };
    // `listed` and `last` are indexes into `arns`. An empty `last` means that the page must carry
    // no cursor because nothing matching is left after it.
    struct Case {
        const char* what;
        ListBackups request;
        std::vector<int> listed;
        std::optional<int> last;
    };
    // The request's fields are, in order, table, limit, cursor, type, lower and upper time bound.
    // A limit of 2 over three matches ends at backup 1 and gives it as cursor; a limit of 3 takes
    // them all and gives none. The cursor is a place in the region's whole list, not in the
    // filtered one: after backup 1 of Other, a request for Music still goes on with backup 2. With
    // at(1) as lower bound backup 1 is listed, as upper bound it isn't.
    const std::vector<Case> cases{
        {"all user backups", {}, {0, 1, 2}, {}},
        {"by table", {TableRef::parse("Music"), {}, {}, {}, {}, {}}, {0, 2}, {}},
        {"by ARN of another region",
         {TableRef::parse("arn:aws:dynamodb:us-west-2:1:table/Music"), {}, {}, {}, {}, {}}, {}, {}},
        {"limit short of the matches", {{}, 2, {}, {}, {}, {}}, {0, 1}, 1},
        {"limit equal to the matches", {{}, 3, {}, {}, {}, {}}, {0, 1, 2}, {}},
        {"after a backup of another table", {TableRef::parse("Music"), {}, arns[1], {}, {}, {}},
         {2}, {}},
        {"lower bound included", {{}, {}, {}, {}, at(1), {}}, {1, 2}, {}},
        {"upper bound excluded", {{}, {}, {}, {}, {}, at(1)}, {0}, {}},
        {"system only", {{}, {}, {}, BackupTypeFilter::SYSTEM, {}, {}}, {}, {}},
        {"all types", {{}, {}, {}, BackupTypeFilter::ALL, {}, {}}, {0, 1, 2}, {}},
    };
    for (const auto& c : cases) {
        const auto page = service.backups().list_backups(east, c.request);
        std::vector<std::string> expected;
        for (int n : c.listed) expected.push_back(arns[n]);
        std::vector<std::string> got;
        for (const auto& b : page.backups) got.push_back(b.details.arn);
        EXPECT_EQ(got, expected) << c.what;
        EXPECT_EQ(page.last_evaluated_backup_arn,
                  c.last ? std::optional(arns[*c.last]) : std::nullopt)
            << c.what;
    }
    // A cursor that names no backup is an error and not an empty page.
    EXPECT_EQ(refusal([&] {
                  service.backups().list_backups(east, {{}, {}, "arn:unknown", {}, {}, {}});
              }),
              "ValidationException: Invalid ExclusiveStartBackupArn: arn:unknown");
    EXPECT_TRUE(service.backups().list_backups(west, {}).backups.empty());
}

// Only Music has recovery on, so its deletion leaves a system backup and a journal to restore
// from, while the deletion of Plain leaves neither.
TEST_F(Backups, DeletingARecoveredTableLeavesASystemBackupFor35Days) {
    create("Music");
    create("Plain");
    service.backups().update_continuous_backups(east, TableRef::parse("Music"), {true, {}});
    put("Music", "a");
    time->advance(seconds(10));
    // Taken just before the deletion, as both the expiry and the default restore time are measured
    // from this instant.
    const auto deleted_at = time->now();
    service.tables().delete_table(east, TableRef::parse("Music"));
    service.tables().delete_table(east, TableRef::parse("Plain"));
    runner->run_all();
    ListBackups system;
    system.backup_type = BackupTypeFilter::SYSTEM;
    const auto page = service.backups().list_backups(east, system);
    // An ASSERT, since the next statement takes element 0. One entry, not two, also shows that
    // Plain left no backup.
    ASSERT_EQ(page.backups.size(), 1u);
    const auto& kept = page.backups[0];
    EXPECT_EQ(kept.details.name, "Music$DeletedTableBackup");
    EXPECT_EQ(kept.details.type, BackupType::SYSTEM);
    EXPECT_EQ(kept.details.status, BackupStatus::AVAILABLE);
    // 35 days of 86,400 seconds are 3,024,000 seconds.
    EXPECT_EQ(kept.details.expires, deleted_at + seconds(3'024'000));
    EXPECT_EQ(kept.source_table.status, TableStatus::DELETING);
    // A request without a type lists USER backups only, so the system backup stays hidden.
    EXPECT_TRUE(service.backups().list_backups(east, {}).backups.empty());

    // The deleted table restores at once, as it stood at its deletion.
    PointInTimeRestore restore{"Back", TableRef::parse("Music"), {}, {}};
    const auto restored = service.backups().restore_table_to_point_in_time(east, restore);
    // For a deleted table the default restore time is the deletion itself and not five minutes
    // before the present, as it is for a living one. The source was the journal, so the summary
    // names no backup ARN.
    EXPECT_EQ(restored.restore_summary->restore_time, deleted_at);
    EXPECT_FALSE(restored.restore_summary->source_backup_arn);
    runner->run_all();
    EXPECT_EQ(keys("Back"), std::vector<std::string>{"a"});

    // Brings the clock to the expiry instant itself. The purge that follows removes the backup
    // there already, so a backup is gone at its expiry and not only after it.
    time->advance(day * 35);
    // The patrol's purge drops what has expired without anyone asking for it.
    service.vault()->purge(time->now());
    EXPECT_EQ(service.vault()->size(), 0u);
    EXPECT_EQ(refusal([&] { service.backups().describe_backup(east, kept.details.arn); }),
              "BackupNotFoundException: Backup not found: " + kept.details.arn);
    // One second past the 35 days the journal no longer serves a restore either: the name Music is
    // unknown again and no deleted journal is held.
    time->advance(seconds(1));
    EXPECT_EQ(refusal([&] {
                  service.backups().restore_table_to_point_in_time(
                      east, {"Again", TableRef::parse("Music"), {}, {}});
              }),
              "TableNotFoundException: Table not found: Music");
    EXPECT_EQ(service.deleted_journals()->size(), 0u);
}

// The clock is set near both ends of what an Instant can hold, where adding or subtracting 35 days
// would overflow. The call must fail before it has changed any state, so each refusal is followed
// by a look at what was there before.
TEST_F(Backups, CalendarOverflowsAreInternalFaultsThatChangeNothing) {
    create("Music");
    // A system backup would expire past the calendar's end: the deletion is refused whole.
    time->set(models::date_time::Instant::max() - day);
    // Switching recovery on works here although the clock is a day from its end, because the
    // recovery period reaches back and not forward. The deletion fails because its expiry lies 35
    // days ahead.
    service.backups().update_continuous_backups(east, TableRef::parse("Music"), {true, {}});
    EXPECT_EQ(refusal([&] { service.tables().delete_table(east, TableRef::parse("Music")); }),
              "InternalFailure: backup expiry lies past the calendar's end");
    const auto kept = service.tables().describe_table(east, TableRef::parse("Music"));
    EXPECT_EQ(kept.status, TableStatus::ACTIVE);
    EXPECT_EQ(service.backups().continuous_backups(east, TableRef::parse("Music")).status,
              RecoveryStatus::ENABLED);
    // A period reaching before the calendar's start: nothing is switched on.
    service.backups().update_continuous_backups(east, TableRef::parse("Music"), {false, {}});
    // One day after the earliest instant, a period of 35 days would begin before it. Recovery was
    // switched off beforehand, so DISABLED at the end shows that the refused call didn't switch it
    // on.
    time->set(models::date_time::Instant::min() + day);
    EXPECT_EQ(
        refusal([&] {
            service.backups().update_continuous_backups(east, TableRef::parse("Music"), {true, {}});
        }),
        "InternalFailure: recovery period reaches before the calendar's start");
    EXPECT_EQ(service.backups().continuous_backups(east, TableRef::parse("Music")).status,
              RecoveryStatus::DISABLED);
}

// The window runs from the moment recovery was switched on, or the start of the period if that is
// later, to five minutes before the present. Both ends can be restored to.
TEST_F(Backups, TheRestorableWindowAndItsEnds) {
    create("Music");
    const auto started = time->now();
    auto on =
        service.backups().update_continuous_backups(east, TableRef::parse("Music"), {true, {}});
    EXPECT_EQ(on.status, RecoveryStatus::ENABLED);
    EXPECT_EQ(on.period_days, 35u);
    EXPECT_EQ(on.earliest, started);
    // Right after switching on, the latest instant lies 300 seconds before the earliest. The
    // window is then empty and even a restore without a time is refused.
    EXPECT_EQ(on.latest, started - seconds(300));
    // Within the first five minutes no instant is restorable.
    EXPECT_EQ(refusal([&] {
                  service.backups().restore_table_to_point_in_time(
                      east, {"T1", TableRef::parse("Music"), {}, {}});
              }),
              "InvalidRestoreTimeException: Invalid restore time specified: RestoreDateTime must "
              "be between EarliestRestorableDateTime and LatestRestorableDateTime");
    time->advance(seconds(1));
    put("Music", "a");
    time->advance(seconds(100));
    // The clock stands still between this line and the write, so the write of b carries exactly
    // this time. Restoring to it must include b.
    const auto second_write = time->now();
    put("Music", "b");
    time->advance(seconds(100));
    remove("Music", "a");
    // Counted from `started`, a was written at 1 second, b at 101, a was removed at 201 and it is
    // now 601. The latest restorable instant is therefore 301, after the removal.
    time->advance(seconds(400));

    struct Case {
        const char* target;
        std::optional<models::date_time::Instant> at;
        std::vector<std::string> keys;
    };
    // At 0 nothing was written yet, at 101 both keys are there, and with no time given the restore
    // takes 301 and finds b alone.
    const std::vector<Case> cases{
        {"AtEarliest", started, {}},
        {"AtSecondWrite", second_write, {"a", "b"}},
        {"AtLatest", std::nullopt, {"b"}},
    };
    for (const auto& c : cases) {
        service.backups().restore_table_to_point_in_time(
            east, {c.target, TableRef::parse("Music"), c.at, {}});
        // The restored table is empty until its fill has run, so the keys can be read only after
        // this.
        runner->run_all();
        EXPECT_EQ(keys(c.target), c.keys) << c.target;
    }
    // 299 seconds ago is 302 on the same scale, one second past the latest restorable instant. The
    // cut at 27 characters leaves the error's name alone.
    EXPECT_EQ(refusal([&] {
                  service.backups().restore_table_to_point_in_time(
                      east, {"Late", TableRef::parse("Music"), time->now() - seconds(299), {}});
              }).substr(0, 27),
              "InvalidRestoreTimeException");

    // A new period keeps the history; turning recovery off drops it.
    on = service.backups().update_continuous_backups(east, TableRef::parse("Music"), {true, 7});
    // Seven days back lies well before `started`, so the shorter period doesn't move the earliest
    // instant.
    EXPECT_EQ(on.period_days, 7u);
    EXPECT_EQ(on.earliest, started);
    EXPECT_EQ(service.backups()
                  .update_continuous_backups(east, TableRef::parse("Music"), {false, {}})
                  .status,
              RecoveryStatus::DISABLED);
    EXPECT_EQ(refusal([&] {
                  service.backups().restore_table_to_point_in_time(
                      east, {"Off", TableRef::parse("Music"), {}, {}});
              }),
              "PointInTimeRecoveryUnavailableException: Point in time recovery is not enabled for "
              "table 'Music'");
    // A period is accepted only along with switching recovery on; here recovery is off already and
    // the call is still refused.
    EXPECT_EQ(
        refusal([&] {
            service.backups().update_continuous_backups(east, TableRef::parse("Music"), {false, 7});
        }),
        "ValidationException: RecoveryPeriodInDays can only be specified when "
        "PointInTimeRecoveryEnabled is true");
}

// A restore answers with an empty CREATING table, and the runner then fills it and its index. Item
// d is written after the backup was taken, so a count of 3 shows that the items come from the
// backup and not from the table.
TEST_F(Backups, ARestoreFromABackupRebuildsItsIndexAndEndsActive) {
    create("Music");
    for (const auto* key : {"a", "b", "c"}) put("Music", key);
    const auto arn = backup("Music");
    runner->run_all();
    put("Music", "d");
    const auto restoring = service.backups().restore_table_from_backup(east, {"Copy", arn, {}});
    EXPECT_EQ(restoring.status, TableStatus::CREATING);
    EXPECT_EQ(restoring.item_count, 0u);
    EXPECT_TRUE(restoring.restore_summary->in_progress);
    EXPECT_EQ(restoring.restore_summary->source_backup_arn, arn);
    runner->run_all();
    const auto settled = service.tables().describe_table(east, TableRef::parse("Copy"));
    EXPECT_EQ(settled.status, TableStatus::ACTIVE);
    EXPECT_EQ(settled.item_count, 3u);
    EXPECT_FALSE(settled.restore_summary->in_progress);
    ASSERT_EQ(settled.indexes.size(), 1u);
    EXPECT_EQ(settled.indexes[0].item_count, 3u);
    EXPECT_EQ(settled.indexes[0].status, TableStatus::ACTIVE);

    // The backup ARN is unknown as well, yet the answer is about the name: the target is checked
    // before the backup is looked up.
    EXPECT_EQ(refusal([&] {
                  service.backups().restore_table_from_backup(east, {"Copy", "arn:none", {}});
              }),
              "TableAlreadyExistsException: Table already exists: Copy");
    // In west the name Copy is free, so this call gets past the name check and fails on the
    // backup, which belongs to east.
    EXPECT_EQ(refusal([&] {
                  service.backups().restore_table_from_backup(west, {"Copy", arn, {}});
              }),
              "BackupNotFoundException: Backup not found: " + arn);
    // Music and Copy alone: a refused restore leaves no half-made table behind.
    EXPECT_EQ(service.catalog()->names(east).size(), 2u);

    // An encryption override with a bare key id names the key by its ARN in the region.
    RestoreOverrides sealed;
    sealed.sse_settings = models::dynamodb::requests::SseSettings{true, "abc"};
    EXPECT_EQ(
        service.backups().restore_table_from_backup(east, {"Sealed", arn, sealed}).kms_key_arn,
        "arn:aws:kms:us-east-1:123456789012:key/abc");
}

// A restore's fill runs later than the call that asked for it, and the table may have changed its
// state by then. The fill must look at the status again and leave a table that is no longer
// CREATING alone.
TEST_F(Backups, AFillFindingItsTableNoLongerCreatingChangesNothing) {
    create("Music");
    put("Music", "a");
    const auto arn = backup("Music");
    runner->run_all();
    service.backups().restore_table_from_backup(east, {"Copy", arn, {}});
    // Until its fill a restored table is CREATING.
    const auto copy_ref = TableRef::parse("Copy");
    EXPECT_EQ(refusal([&] { service.backups().create_backup(east, copy_ref, "early"); }),
              "ContinuousBackupsUnavailableException: Backups are being enabled for the table: "
              "Copy. Please retry later");
    EXPECT_EQ(refusal([&] {
                  service.backups().update_continuous_backups(east, copy_ref, {true, {}});
              }),
              "ContinuousBackupsUnavailableException: Backups are being enabled for the table: "
              "Copy. Please retry later");
    EXPECT_EQ(
        refusal([&] {
            service.backups().restore_table_to_point_in_time(east, {"Other", copy_ref, {}, {}});
        }),
        "TableInUseException: Attempt to change a resource which is still in use: Table is "
        "being created: Copy");
    // While Copy is being created its name gives TableInUseException; once it is active the same
    // request gives TableAlreadyExistsException.
    EXPECT_EQ(refusal([&] {
                  service.backups().restore_table_from_backup(east, {"Copy", arn, {}});
              }),
              "TableInUseException: A target table with the specified name is either being "
              "created or deleted.");
    auto copy = service.catalog()->find(east, "Copy");
    // Sets the status by hand, standing in for a deletion that overtakes the queued fill. The
    // write lock lasts for this statement only, so the reads and the runner after it aren't
    // blocked.
    copy->lock()->description.status = TableStatus::DELETING;
    const auto before = copy->read()->description;
    runner->run_all();
    // The whole description is compared, so a fill that only touched a count or the restore
    // summary would show too.
    EXPECT_EQ(copy->read()->description, before);
    EXPECT_EQ(copy->read()->storage().item_count(), 0u);
}

// Reads of the journal that create no table: a view of the items at an instant, and the changes
// within the window. For both the window ends now and not five minutes ago.
TEST_F(Backups, AViewReadsUpToNowAndChangesSeeTheWindow) {
    create("Music");
    service.backups().update_continuous_backups(east, TableRef::parse("Music"), {true, {}});
    const auto started = time->now();
    time->advance(seconds(1));
    put("Music", "a");
    time->advance(seconds(1));
    put("Music", "b");
    // A view, unlike a restore, reads inside the last five minutes.
    const auto [description, items] =
        service.backups().point_in_time_view(east, TableRef::parse("Music"), time->now());
    EXPECT_EQ(description.name, "Music");
    EXPECT_EQ(items.item_count(), 2u);
    // The present is the last instant that can be viewed; one second later is refused.
    EXPECT_EQ(refusal([&] {
                  service.backups().point_in_time_view(east, TableRef::parse("Music"),
                                                       time->now() + seconds(1));
              }).substr(0, 27),
              "InvalidRestoreTimeException");
    std::size_t changed = 0;
    // The journal is lent to the callback, so the count is taken inside it and only the number is
    // carried out.
    service.backups().point_in_time_changes(
        east, TableRef::parse("Music"),
        [&](const journal::Journal& journal, journal::Time earliest, journal::Time upper) {
            EXPECT_EQ(earliest, started);
            EXPECT_EQ(upper, time->now());
            changed = journal.changes(earliest, upper).size();
        });
    EXPECT_EQ(changed, 2u);
    EXPECT_EQ(refusal([&] {
                  service.backups().point_in_time_view(east, TableRef::parse("Missing"),
                                                       time->now());
              }),
              "TableNotFoundException: Table not found: Missing");
}

// Four items go in and two are admitted. The third has a key of 409,600 characters, beyond what
// DynamoDB allows for a key or an item, and the fourth lacks pk. A refused item is counted and
// doesn't fail the call.
TEST_F(Backups, ATableWithItemsCountsRefusedItemsAndKeepsTheLaterOfOneKey) {
    const auto table = service_test::on_demand_table("Imported", "pk");
    const std::vector<Item> items{{{"pk", S{"a"}}, {"v", S{"first"}}},
                                  {{"pk", S{"a"}}, {"v", S{"second"}}},
                                  {{"pk", S{std::string(400 * 1024, 'x')}}},
                                  {{"other", S{"no key"}}}};
    const auto made = service.jobs().create_table_with_items(east, table, items);
    EXPECT_EQ(made.description.status, TableStatus::CREATING);
    EXPECT_EQ(made.admitted, 2u);
    EXPECT_EQ(made.rejected, 2u);
    runner->run_all();
    // `stored` is a copy, so it remains valid after the table pointer and the read lock of this
    // statement are gone.
    const auto stored = service.catalog()->find(east, "Imported")->read()->storage();
    // Both admitted items have the key a, so two admitted items leave one stored: `admitted`
    // counts items taken in, not distinct keys.
    ASSERT_EQ(stored.item_count(), 1u);
    EXPECT_EQ(refusal([&] { service.jobs().create_table_with_items(east, table, items); }),
              "ResourceInUseException: Table already exists: Imported");
}

// The restore rules on the description of a provisioned or on-demand source.
// Ten items of 12 bytes each ({"pk": one letter, "genre": "rock"}), each with its 12-byte entry
// in ByGenre (ALL), with a backup of all ten and the journal's copies of three of them, leave
// room for their items again but not for their index entries too.
class BoundedBackups : public Backups {
  protected:
    // An item is 2 + 1 bytes for pk and its letter and 5 + 4 for genre and "rock", which makes 12.
    // With its index entry it is 24, so ten items hold 240.
    static constexpr std::uint64_t held = 10 * (12 + 12);
    static constexpr std::uint64_t backed_up = 10 * 12;
    static constexpr std::uint64_t journaled = 3 * 12;
    // 240 + 120 + 36 + 120 + 60 = 576. The last two terms are the room for a copy: ten items fit,
    // but only half of their index entries. Changing the keys or values written in the tests below
    // changes these sums.
    static constexpr std::uint64_t max_bytes = held + backed_up + journaled + 10 * 12 + 10 * 12 / 2;
    // Static, because it is called to build the argument of the base constructor, before this
    // object's own part exists.
    static models::dynamodb::DynamoDbLimits limits() {
        models::dynamodb::DynamoDbLimits out;
        out.max_bytes = max_bytes;
        return out;
    }
    BoundedBackups() : Backups(limits()) {}

    static std::string refused() {
        return "RequestLimitExceeded: Storage exceeds the limit of " + std::to_string(max_bytes) +
               " bytes for all tables of the account; delete items or tables to make room";
    }

    // The bytes the table holds, as its description counts them: items and index entries.
    std::uint64_t described_bytes(const std::string& table) {
        const auto described = service.tables().describe_table(east, TableRef::parse(table));
        std::uint64_t out = described.size_bytes;
        for (const auto& index : described.indexes) out += index.size_bytes;
        return out;
    }
};

// Both kinds of restore must reckon with the items and the index entries they will write, and
// refuse before a table is made. If only the items were counted, the restore would be let through
// at 480 of 576 bytes.
TEST_F(BoundedBackups, RestoresThatWouldPassTheByteBoundAreRefused) {
    create("Music");
    service.backups().update_continuous_backups(east, TableRef::parse("Music"), {true, {}});
    for (const char letter : std::string("abcdefghij")) put("Music", std::string(1, letter));
    // Ten first writes replace nothing, so the journal holds no bytes yet.
    ASSERT_EQ(service.footprint()->used(), held);
    const auto full = backup("Music");
    // A backup's bytes count from the call itself, before the runner has completed it: 240 + 120 =
    // 360.
    ASSERT_EQ(service.footprint()->used(), held + backed_up);
    runner->run_all();
    // Moves the latest restorable instant past the ten writes, so that the restore to a point in
    // time also wants all ten items.
    time->advance(seconds(600));
    const struct {
        const char* name;
        std::function<void()> restore;
    } restores[] = {
        {"from a backup",
         [&] {
             service.backups().restore_table_from_backup(east, {"Copy", full, {}});
         }},
        {"to a point in time",
         [&] {
             service.backups().restore_table_to_point_in_time(
                 east, {"Copy", TableRef::parse("Music"), {}, {}});
         }},
    };
    // 360 bytes in use and 240 for the copy make 600, above 576. Each refusal must leave no table
    // named Copy and no bytes set aside, otherwise the next case would start from a false count.
    for (const auto& c : restores) {
        EXPECT_EQ(refusal(c.restore), refused()) << c.name;
        EXPECT_FALSE(service.catalog()->find(east, "Copy")) << c.name;
        EXPECT_EQ(service.footprint()->used(), held + backed_up) << c.name;
    }
    // With three items fewer in the source the backup's ten fit, and the filled copy holds what
    // it was given.
    for (const auto* key : {"a", "b", "c"}) remove("Music", key);
    // With three items removed, the source holds 168 bytes, its journal 36 and the backup 120, or
    // 324 in all. The copy's 240 bring this to 564, which fits.
    EXPECT_EQ(refusal([&] {
                  service.backups().restore_table_from_backup(east, {"Copy", full, {}});
              }),
              "passed");
    runner->run_all();
    EXPECT_EQ(keys("Copy").size(), 10u);
    EXPECT_EQ(described_bytes("Copy"), held);
    // The footprint must equal the sum of what the parts report: 168 + 240 + 120 + 36 = 564.
    EXPECT_EQ(service.footprint()->used(),
              described_bytes("Music") + described_bytes("Copy") + backed_up + journaled);
}

// A journal holds the item versions its table gave up and, once its table is deleted, the
// table's last items; a backup holds its items; each gives them back when it goes. A backup
// that would pass the bound is refused.
TEST_F(BoundedBackups, JournalsAndBackupsHoldTheirBytes) {
    create("Music");
    service.backups().update_continuous_backups(east, TableRef::parse("Music"), {true, {}});
    for (const char letter : std::string("abcdefghij")) put("Music", std::string(1, letter));
    ASSERT_EQ(service.footprint()->used(), held);
    // The removed items stay in the journal; their index entries go.
    for (const auto* key : {"a", "b", "c"}) remove("Music", key);
    // Seven items are left with their index entries, 168 bytes. With the 36 bytes of removed items
    // in the journal the footprint is 204.
    const std::uint64_t table = 7 * (12 + 12);
    EXPECT_EQ(service.footprint()->used(), table + journaled);
    // An overwrite keeps the version it replaced.
    service.items().put_item(
        east, {TableRef::parse("Music"), {{"pk", S{"d"}}, {"genre", S{"jazz"}}}, {}, {}});
    // "jazz" is as long as "rock", so the table's size stays the same and only the replaced
    // version's 12 bytes are added: 216.
    EXPECT_EQ(service.footprint()->used(), table + journaled + 12);

    // A backup is charged for the items alone, 7 × 12 = 84 bytes, and not for index entries.
    const std::uint64_t copy = 7 * 12;
    const auto first = backup("Music", "first");
    EXPECT_EQ(service.footprint()->used(), table + journaled + 12 + copy);
    // The backup must be AVAILABLE before it can be deleted; without this run the deletion would
    // be refused as in use.
    runner->run_all();
    service.backups().delete_backup(east, first);
    EXPECT_EQ(service.footprint()->used(), table + journaled + 12);

    // 216 bytes held, 84 more for each backup: the fifth would pass 576.
    for (const auto* name : {"b1", "b2", "b3", "b4"}) backup("Music", name);
    // 216 + 4 × 84 = 552. A fifth would make 636, and its refusal must leave the count at 552.
    EXPECT_EQ(service.footprint()->used(), table + journaled + 12 + 4 * copy);
    EXPECT_EQ(refusal([&] { backup("Music", "b5"); }), refused());
    EXPECT_EQ(service.footprint()->used(), table + journaled + 12 + 4 * copy);
    runner->run_all();

    // Deleted, the table gives its bytes up; its journal keeps its last items and its system
    // backup holds them too.
    service.tables().delete_table(east, TableRef::parse("Music"));
    runner->run_all();
    EXPECT_FALSE(service.catalog()->find(east, "Music"));
    // The table's 168 bytes go, while the journal and the system backup take 84 each, so the sum
    // is again 552: 36 + 12 + 84 + 84 + 336.
    EXPECT_EQ(service.footprint()->used(), journaled + 12 + copy + copy + 4 * copy);
}

// Checks the rules that turn a source table's description and the overrides into the new table's
// description. The sources are real tables made by the service, but the rules are called directly
// and no restore is run.
class RestoreRules : public Backups {
  protected:
    // The two kinds have different names, so one test can hold both. The table is created by the
    // call, so one call for each kind is enough in a test.
    TableDescription source(bool provisioned) {
        create(provisioned ? "Prov" : "Free",
               provisioned ? std::optional(Throughput{5, 6}) : std::nullopt);
        return service.tables().describe_table(east,
                                               TableRef::parse(provisioned ? "Prov" : "Free"));
    }
    static restore_rules::Identity identity() {
        restore_rules::Identity out;
        out.name = "New";
        out.arn = "arn:aws:dynamodb:us-east-1:123456789012:table/New";
        out.region = east;
        return out;
    }
    // Puts the result on one line: billing mode, read/write units, index names, the word defs,
    // then the attribute names. A refusal gives its error line instead, so successes and refusals
    // fit the same column of the case table.
    static std::string outcome(const TableDescription& source, const RestoreOverrides& overrides) {
        return refusal([&] {
            const auto made = restore_rules::restored(source, overrides, identity(), {});
            std::string line = std::string(models::dynamodb::table::name(made.billing_mode)) + " " +
                               std::to_string(made.provisioned_throughput.read_capacity_units) +
                               "/" +
                               std::to_string(made.provisioned_throughput.write_capacity_units);
            for (const auto& index : made.indexes) line += " " + index.name;
            line += " defs";
            for (const auto& definition : made.attribute_definitions) line += " " + definition.name;
            return line;
        });
    }
};

TEST_F(RestoreRules, BillingThroughputAndIndexOverrides) {
    const auto on_demand = source(false);
    const auto provisioned = source(true);
    auto genre = test_support::ddb::index_on("ByGenre", {test_support::ddb::hash("genre")});
    // The same name and key as the source's index but another projection, to show that an override
    // must agree in more than its name.
    auto keys_only = genre;
    keys_only.projection.type = models::dynamodb::index::ProjectionType::KEYS_ONLY;
    // For the indexes, nullopt and an empty vector differ: nullopt keeps those of the source, an
    // empty vector asks for none.
    const auto with = [](std::optional<BillingMode> billing, std::optional<Throughput> units,
                         std::optional<std::vector<NewIndex>> globals = std::nullopt) {
        RestoreOverrides out;
        out.billing_mode = billing;
        out.provisioned_throughput = units;
        out.global_secondary_indexes = std::move(globals);
        return out;
    };
    struct Case {
        const char* what;
        bool provisioned_source;
        RestoreOverrides overrides;
        std::string outcome;
    };
    // A source index brings its own units along. That of the on-demand table has none, so a change
    // to PROVISIONED with 1/1 for the table still fails for ByGenre, while that of the provisioned
    // table has 5/6 and gets through to the bounds check. There 1,000,000,000,000 is accepted and
    // one more refused. Dropping ByGenre also drops the definition of genre, as no key uses it any
    // more.
    const std::vector<Case> cases{
        {"no override", false, {}, "PAY_PER_REQUEST 0/0 ByGenre defs pk genre"},
        {"provisioned source kept", true, {}, "PROVISIONED 5/6 ByGenre defs pk genre"},
        {"provisioned to on demand", true, with(BillingMode::PAY_PER_REQUEST, {}),
         "PAY_PER_REQUEST 0/0 ByGenre defs pk genre"},
        {"on demand with units", false, with(BillingMode::PAY_PER_REQUEST, Throughput{1, 1}),
         "ValidationException: One or more parameter values were invalid: Neither "
         "ReadCapacityUnits nor WriteCapacityUnits can be specified when BillingMode is "
         "PAY_PER_REQUEST"},
        {"provisioned without units", false, with(BillingMode::PROVISIONED, {}),
         "ValidationException: One or more parameter values were invalid: ReadCapacityUnits and "
         "WriteCapacityUnits must both be specified when BillingMode is PROVISIONED"},
        {"provisioned units, source index on demand", false,
         with(BillingMode::PROVISIONED, Throughput{1, 1}),
         "ValidationException: One or more parameter values were invalid: ProvisionedThroughput "
         "must be specified for index: ByGenre"},
        {"read capacity at the bound", true,
         with(BillingMode::PROVISIONED, Throughput{1'000'000'000'000, 2}),
         "PROVISIONED 1000000000000/2 ByGenre defs pk genre"},
        {"read capacity past the bound", true,
         with(BillingMode::PROVISIONED, Throughput{1'000'000'000'001, 2}),
         "ValidationException: Given value 1000000000001 for ReadCapacityUnits is out of bounds"},
        {"empty index override drops the index and its definition", false,
         with({}, {}, std::vector<NewIndex>{}), "PAY_PER_REQUEST 0/0 defs pk"},
        {"matching override", false, with({}, {}, std::vector<NewIndex>{genre}),
         "PAY_PER_REQUEST 0/0 ByGenre defs pk genre"},
        {"override with another projection", false, with({}, {}, std::vector<NewIndex>{keys_only}),
         "ValidationException: The index ByGenre provided in the override does not match an "
         "existing secondary index of the source table"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.provisioned_source ? provisioned : on_demand, c.overrides), c.outcome)
            << c.what;
    }
}

TEST_F(RestoreRules, SpecOfMatchingAndUsedDefinitions) {
    auto index = source(true).indexes.at(0);
    // Gives the index an on-demand setting beside its 5/6 units, so the next calls can show which
    // of the two spec_of carries over.
    index.on_demand_throughput = models::dynamodb::throughput::OnDemandThroughput{10, {}};
    // Units that are passed in replace the index's own and push out the on-demand setting; with
    // nullopt the on-demand setting stays.
    const auto carried = restore_rules::spec_of(index, Throughput{3, 4});
    EXPECT_EQ(carried.provisioned_throughput, (Throughput{3, 4}));
    EXPECT_FALSE(carried.on_demand_throughput);
    const auto bare = restore_rules::spec_of(index, std::nullopt);
    EXPECT_EQ(bare.on_demand_throughput, index.on_demand_throughput);
    EXPECT_EQ(bare.kind, IndexKind::Global);

    // Throughputs are not compared; the kind is.
    EXPECT_EQ(restore_rules::matching({index}, carried).name, "ByGenre");
    auto local = carried;
    local.kind = IndexKind::Local;
    EXPECT_EQ(refusal([&] { restore_rules::matching({index}, local); }).substr(0, 19),
              "ValidationException");
    // The names come in the order of the table's keys first and the index keys after them, which
    // is also the order of the definitions in a restored table.
    EXPECT_EQ(restore_rules::used_definitions(
                  {{"pk", ScalarType::S}, models::dynamodb::key::KeyElement{"sk", ScalarType::N}},
                  {carried}),
              (std::vector<std::string>{"pk", "sk", "genre"}));
}

}  // namespace
}  // namespace quoravin::services::dynamodb::backups_test
