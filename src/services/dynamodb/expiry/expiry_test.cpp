/*
 * Exercises the expiry sweeps against a whole service with a manual clock and a background runner
 * that the tests drive themselves. The fixture creates a table with time to live switched on, and
 * the tests write items around the window's edges, change them between scan and deletion, switch
 * the feature off, compare the index with a full scan, and break one table to see the patrol
 * continue with another.
 */
#include "services/dynamodb/expiry/expiry.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/service_fixture_test.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "services/dynamodb/table_settings/settings.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "services/loops/pace.hpp"

namespace quoravin::services::dynamodb::expiry {
namespace {

using namespace std::chrono_literals;

using service_test::east;
// With this clock the window runs from 1542320000 to 1700000000, both included.
constexpr std::int64_t now_seconds = 1'700'000'000;

Number number(std::string_view text) { return std::get<Number>(Number::parse(text)); }

class ExpirySweeps : public service_test::ServiceTest {
  protected:
    ExpirySweeps() : ServiceTest({.start = clock::WallTime(std::chrono::seconds(now_seconds))}) {
        create("Music");
    }

    void create(const std::string& name) {
        // Creating a table and switching on its time to live both finish in the background, hence
        // a run of the runner after each; without the second, the setting would not be ENABLED and
        // the sweeps would pass the table by.
        service.tables().create_table(east, service_test::on_demand_table(name, "Artist"));
        runner->run_all();
        service.settings().update_time_to_live(east, TableRef::parse(name), {true, "expires"});
        runner->run_all();
    }

    void put(const std::string& artist, std::optional<models::dynamodb::AttributeValue> expires,
             const std::string& table = "Music") {
        Item item{{"Artist", S{artist}}};
        // With no value the attribute is left out altogether, which is how an item without a time
        // to live is made.
        if (expires) item.emplace("expires", *expires);
        service.items().put_item(east, {TableRef::parse(table), item, {}, {}});
    }

    std::vector<std::string> artists(const std::string& table = "Music") {
        std::vector<std::string> out;
        // The table must exist, as the lookup's result is used unchecked. The reading is held to
        // the end of the loop because the partitions belong to it.
        const auto reading = service.catalog()->find(east, table)->read();
        for (const auto& [partition, stored] : reading->storage().partitions()) {
            out.push_back(std::get<S>(partition.attribute_value()).value);
        }
        return out;
    }
};

TEST_F(ExpirySweeps, TheWindowIsTheLastFiveYearsUpToThisSecond) {
    const auto at = [](std::int64_t seconds) {
        return models::dynamodb::AttributeValue(N{epoch_seconds(seconds)});
    };
    put("now", at(now_seconds));
    // Half a second before the upper bound, so a fractional time in the past counts as due.
    put("fraction", models::dynamodb::AttributeValue(N{number("1699999999.5")}));
    put("oldest", at(now_seconds - window_seconds));
    // One second beyond the lower bound, 1542319999: items this old are left alone, however long
    // ago they expired.
    put("too old", at(now_seconds - window_seconds - 1));
    put("next second", at(now_seconds + 1));
    put("string", models::dynamodb::AttributeValue(S{"1"}));
    put("missing", std::nullopt);
    // Far outside the window on either side, whatever their whole seconds clamp to.
    put("huge", models::dynamodb::AttributeValue(N{number("1e40")}));
    put("negative", models::dynamodb::AttributeValue(N{number("-1699999999.5")}));

    const auto due = service.expiry()->expired(east);
    std::vector<std::string> seen;
    for (const auto& item : due) seen.push_back(std::get<S>(item.key.hash.attribute_value()).value);
    // By time the order would be oldest, fraction, now; the result follows the key instead.
    EXPECT_EQ(seen, (std::vector<std::string>{"fraction", "now", "oldest"}));  // key order
    EXPECT_EQ(due.at(0).attribute, "expires");

    service.expiry()->sweep(east);
    EXPECT_EQ(artists(), (std::vector<std::string>{"huge", "missing", "negative", "next second",
                                                   "string", "too old"}));
    // Nine items were put and three swept; the table's own count has to agree with what storage
    // holds.
    EXPECT_EQ(service.tables().describe_table(east, TableRef::parse("Music")).item_count, 6u);
}

TEST_F(ExpirySweeps, ADeletionChecksAgainWhatTheScanSaw) {
    put("rewritten", models::dynamodb::AttributeValue(N{epoch_seconds(now_seconds - 5)}));
    put("kept", models::dynamodb::AttributeValue(N{epoch_seconds(now_seconds - 5)}));
    put("gone", models::dynamodb::AttributeValue(N{epoch_seconds(now_seconds - 5)}));
    const auto due = service.expiry()->expired(east);
    ASSERT_EQ(due.size(), 3u);
    // The new time is in the past too, so only the comparison with the recorded value can keep
    // this item.
    put("rewritten", models::dynamodb::AttributeValue(N{epoch_seconds(now_seconds - 4)}));
    service.items().delete_item(east, {TableRef::parse("Music"), {{"Artist", S{"gone"}}}, {}, {}});
    std::vector<bool> deleted;
    for (const auto& item : due) deleted.push_back(service.expiry()->delete_expired(east, item));
    EXPECT_EQ(deleted, (std::vector<bool>{false, true, false}));  // gone, kept, rewritten
    EXPECT_EQ(artists(), (std::vector<std::string>{"rewritten"}));
}

TEST_F(ExpirySweeps, DisablingStopsDeletionsAtOnceAndNoneAreCollected) {
    put("due", models::dynamodb::AttributeValue(N{epoch_seconds(now_seconds - 5)}));
    const auto due = service.expiry()->expired(east);
    ASSERT_EQ(due.size(), 1u);
    // The item is then 3605 seconds overdue, still far inside five years, so the empty result
    // below comes from the setting and not from the window.
    time->advance(3600s);
    service.settings().update_time_to_live(east, TableRef::parse("Music"), {false, "expires"});
    // The runner has not run since the change, so this shows that deletions stop before the
    // background work of disabling is finished.
    EXPECT_FALSE(service.expiry()->delete_expired(east, due.at(0)));
    EXPECT_TRUE(service.expiry()->expired(east).empty());
    runner->run_all();
    EXPECT_TRUE(service.catalog()->find(east, "Music")->read()->expiry().entries().empty());
    EXPECT_EQ(artists(), (std::vector<std::string>{"due"}));
}

TEST_F(ExpirySweeps, TheIndexHoldsWhatAFullScanFindsAfterRandomWrites) {
    // The fixed seed repeats the same writes in each run. With 600 rounds on 40 keys, items are
    // often overwritten, so values are added, replaced and dropped in the index many times.
    std::mt19937 random(7);
    for (int round = 0; round < 600; ++round) {
        const auto artist = "a" + std::to_string(random() % 40);
        switch (random() % 4) {
            case 0:
                put(artist, std::nullopt);
                break;
            case 1:
                put(artist, models::dynamodb::AttributeValue(S{"x"}));
                break;
            case 2:
                service.items().delete_item(
                    east, {TableRef::parse("Music"), {{"Artist", S{artist}}}, {}, {}});
                break;
            default:
                // Only 50 different times for 40 keys, so several items often share one and the
                // index must keep them apart by key. That they lie far outside the window is no
                // matter, as nothing is swept here.
                put(artist, models::dynamodb::AttributeValue(N{epoch_seconds(random() % 50)}));
        }
    }
    const auto reading = service.catalog()->find(east, "Music")->read();
    // Uses the index's own set type, so both sides order and compare their entries by the same
    // rule.
    ExpiryIndex::Entries scanned;
    for (const auto& [partition, stored] : reading->storage().partitions()) {
        for (const auto& [sort, item] : stored.items) {
            const auto found = item->item.find("expires");
            if (found == item->item.end()) continue;
            if (const auto* value = std::get_if<N>(&found->second.variant())) {
                scanned.emplace(value->value, PrimaryKey{partition, sort});
            }
        }
    }
    // Two empty sets would be equal as well and prove nothing.
    EXPECT_FALSE(scanned.empty());
    EXPECT_EQ(reading->expiry().entries(), scanned);
}

TEST_F(ExpirySweeps, APoisonedTableIsSkippedAndThePatrolGoesOn) {
    // "Broken" sorts before "Music", so the patrol meets the faulty table first and reaches the
    // good one only if it carries on.
    create("Broken");
    put("due", models::dynamodb::AttributeValue(N{epoch_seconds(now_seconds - 5)}), "Broken");
    put("due", models::dynamodb::AttributeValue(N{epoch_seconds(now_seconds - 5)}));
    auto broken = service.catalog()->find(east, "Broken");
    // The fault strikes in the middle of a commit, and the failed write below is what leaves the
    // table poisoned.
    broken->lock()->inject_commit_fault([](std::string_view step) {
        if (step == "indexes") throw std::runtime_error("halfway");
    });
    EXPECT_ANY_THROW(put("other", std::nullopt, "Broken"));

    auto pace = std::make_shared<loops::ManualPace>(time);
    service.settings().start_ttl_sweeps({east}, pace, 1s);
    // The patrol blocks its thread while it waits on the pace, so it runs beside the test. From
    // here to the join only EXPECT checks are used: an early return would destroy a running thread
    // and end the process.
    std::thread patrol([&] { runner->run_next(); });
    EXPECT_EQ(pace->await_waiting(), pace->now() + 1s);  // the first sweep is one interval away
    EXPECT_EQ(artists(), (std::vector<std::string>{"due"}));
    pace->advance(1s);
    // Once the patrol waits again, its sweep is over, so the next line sees the finished result.
    pace->await_waiting();
    EXPECT_TRUE(artists().empty());
    // Has to come before the join, which would otherwise wait for a patrol that is itself still
    // waiting.
    pace->stop();
    patrol.join();
}

}  // namespace
}  // namespace quoravin::services::dynamodb::expiry
