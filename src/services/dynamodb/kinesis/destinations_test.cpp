/*
 * Drives the streaming destination operations through the service, against an in-process Kinesis.
 * The background runs when a test tells it to, so a passing status such as ENABLING can be
 * observed before its settle task changes it. One test walks a single table through a chain of
 * steps; the other follows a failed delivery and then a table deletion.
 */
#include <gtest/gtest.h>

#include "models/error.hpp"
#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/service_fixture_test.hpp"
#include "services/dynamodb/streams/component.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "services/dynamodb/table_state/table_state.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "services/kinesis/kinesis.hpp"
#include "test_support/ddb_table_state.hpp"
#include "test_support/ddb_tables.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb {
namespace {

const Region& table_region = service_test::east;
const std::string account = "123456789012";
const std::string prefix = "arn:aws:kinesis:us-east-1:123456789012:stream/";
constexpr std::string_view enable = "EnableKinesisStreamingDestination";
constexpr std::string_view disable = "DisableKinesisStreamingDestination";
constexpr std::string_view update = "UpdateKinesisStreamingDestination";

class Destinations : public service_test::ServiceTest {
  protected:
    Destinations() {
        service.with_destinations(streams, std::make_shared<loops::ManualPace>(time));
        for (const char* name : {"orders", "other"}) streams->create("us-east-1", name, 1, {});
        auto table = service_test::on_demand_table("Music", "Artist");
        table.key_schema.push_back(test_support::ddb::range("SongTitle"));
        table.attribute_definitions.push_back({"SongTitle", ScalarType::S});
        service.tables().create_table(table_region, table);
        // Finishes the work that create_table queued, since change_kinesis refuses a table that is
        // not ACTIVE.
        runner->run_all();
    }
    // A test may end with tasks still queued, as the deletion test does after running a single
    // one; they are dropped instead of run.
    ~Destinations() override { runner->discard_pending(); }

    // "STATUS PRECISION" after the change, or its refusal.
    std::string change(std::string_view operation, const std::string& stream,
                       std::optional<Precision> precision = std::nullopt) {
        std::string out;
        // An empty outcome line means that nothing was thrown. The result is then a text such as
        // "ENABLING MILLISECOND", otherwise the error code and message.
        const auto refused = test_support::outcome_line([&] {
            const auto after = service.streaming().change_kinesis(
                table_region, TableRef::parse("Music"), stream, operation, precision);
            out = std::string(name(after.status)) + " " + std::string(name(after.precision));
        });
        return refused.empty() ? out : refused;
    }
    // Without a status description the text ends in a space, as in "ACTIVE ", so the expected
    // strings below also check that there is none.
    std::string described() {
        const auto all =
            service.streaming().kinesis_destinations(table_region, TableRef::parse("Music"));
        if (all.empty()) return "none";
        return std::string(name(all[0].status)) + " " + all[0].status_description.value_or("");
    }
    // Commits on the table state directly, below the item operations. The lock ends with this
    // method, before the caller runs the delivery.
    void put(const std::string& title) {
        using namespace test_support::ddb;
        auto locked = service.catalog()->find(table_region, "Music")->lock();
        locked->commit(key("A", title), stored(song("A", title)),
                       models::dynamodb::ttl::WriteOrigin::User);
    }

    // Initialised before the constructor body runs, which hands this pointer to the service and
    // creates the streams on it.
    std::shared_ptr<services::kinesis::Kinesis> streams =
        std::make_shared<services::kinesis::Kinesis>(account, time);
};


TEST_F(Destinations, StatusesAndRefusals) {
    const auto orders = prefix + "orders";
    const auto other = prefix + "other";
    const std::string busy =
        "ResourceInUseException: Destination is active or a transition is in progress";
    const std::string absent = "ValidationException: Destination does not exist";
    // The rows depend on their order, because a row starts from the status the previous one left.
    // Enabling orders leaves ENABLING, so the next update and enable are both refused as busy;
    // settling after the second of them brings ACTIVE, which the following update needs.
    const struct {
        std::string_view operation;
        std::string stream;
        std::optional<Precision> precision;
        bool settle;  // the background settles before the next step
        std::string expected;
    } steps[] = {
        {disable, orders, {}, false, absent},
        {enable,
         "arn:aws:kinesis:eu-west-1:123456789012:stream/orders",
         {},
         false,
         "ValidationException: Destination must belong to the table account and region"},
        {enable,
         "arn:aws:kinesis:us-east-1:999999999999:stream/orders",
         {},
         false,
         "ValidationException: Destination must belong to the table account and region"},
        {enable, prefix + "missing", {}, false, "ResourceNotFoundException: Stream does not exist"},
        {enable, orders, {}, false, "ENABLING MILLISECOND"},
        {update, orders, {}, false, busy},
        {enable, other, {}, true, busy},
        {update, orders, Precision::MICROSECOND, true, "UPDATING MICROSECOND"},
        // No precision keeps the one there is.
        {update, orders, {}, true, "UPDATING MICROSECOND"},
        {enable, other, {}, false, busy},
        {disable, other, {}, false, absent},
        {"PutItem", orders, {}, false, "ValidationException: Invalid destination operation"},
        {disable, orders, {}, true, "DISABLING MICROSECOND"},
        {disable, orders, {}, false, busy},
        {enable, other, Precision::MICROSECOND, true, "ENABLING MICROSECOND"},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(change(step.operation, step.stream, step.precision), step.expected)
            << step.operation << " " << step.stream;
        // A refused row can settle too: it adds no task of its own but completes the transition of
        // an earlier row.
        if (step.settle) runner->run_all();
    }
    // The last enable took the place of the disabled orders destination with one for the other
    // stream, and it has settled.
    EXPECT_EQ(described(), "ACTIVE ");
}

TEST_F(Destinations, AFailedDeliveryCanOnlyBeDisabledAndADeletedTableRetiresIt) {
    const auto orders = prefix + "orders";
    EXPECT_EQ(change(enable, orders), "ENABLING MILLISECOND");
    runner->run_all();
    // With the stream gone the append fails with ResourceNotFoundException. That code is not
    // retried, so one run of the background ends in ENABLE_FAILED.
    streams->remove(orders);
    put("one");
    runner->run_all();
    EXPECT_EQ(described(),
              "ENABLE_FAILED Delivery failed: ResourceNotFoundException: Stream does "
              "not exist");
    EXPECT_EQ(change(update, orders),
              "ResourceInUseException: Destination is active or a transition is in progress");
    EXPECT_EQ(change(disable, orders), "DISABLING MILLISECOND");
    runner->run_all();
    // Compares the status and the space after it, nine characters, because disabling leaves the
    // earlier failure text in the description.
    EXPECT_EQ(described().substr(0, 9), "DISABLED ");

    streams->create("us-east-1", "orders", 1, {});
    // Enabling again builds a new handle, so the old failure text is gone from the description
    // checked below.
    EXPECT_EQ(change(enable, orders), "ENABLING MILLISECOND");
    // The settle task of the enable above is still queued here, so the deletion meets a
    // destination in ENABLING and disables it at once.
    service.tables().delete_table(table_region, TableRef::parse("Music"));
    // The settle task and the removal come after the retirement: neither brings it back.
    EXPECT_EQ(described(), "DISABLED ");
    runner->run_next();
    EXPECT_EQ(described(), "DISABLED ");
}

}  // namespace
}  // namespace quoravin::services::dynamodb
