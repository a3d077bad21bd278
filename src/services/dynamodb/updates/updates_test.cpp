/*
 * Checks the UpdateTable transform through its one public function, with small builders for tables
 * and requests. Refusals are compared as whole message lines in a table of cases; accepted updates
 * are checked field by field on the returned description. Several tests feed one result into the
 * next call, because decrease counts and stream records depend on what earlier updates left
 * behind. Time is a fixed instant passed in, so labels and day boundaries are exact.
 */
#include "services/dynamodb/updates/updates.hpp"

#include <gtest/gtest.h>

#include "services/dynamodb/vocabulary.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb::updates {
namespace {

using std::chrono::hours;

const Instant noon = Instant(std::chrono::seconds(1'700'000'000));  // 2023-11-14 22:13:20 UTC

// Leaves billing_mode at its default, which the refusal cases rely on being PROVISIONED.
TableDescription provisioned(std::uint64_t read = 5, std::uint64_t write = 5) {
    TableDescription out;
    out.name = "Music";
    out.arn = "arn:aws:dynamodb:us-east-1:123456789012:table/Music";
    out.status = TableStatus::ACTIVE;
    out.provisioned_throughput.read_capacity_units = read;
    out.provisioned_throughput.write_capacity_units = write;
    return out;
}

// The switch lies 48 hours before noon, so a test can tell a kept time from one rewritten at noon.
TableDescription on_demand() {
    auto out = provisioned(0, 0);
    out.billing_mode = BillingMode::PAY_PER_REQUEST;
    out.last_update_to_pay_per_request = noon - hours(48);
    return out;
}

// Gives the thrown error as one line of text, or "accepted" when apply returns. The `{}` is an
// absent key request, so encryption plays no part in these cases.
std::string refusal(const TableDescription& table, const TableUpdate& update) {
    return test_support::outcome_line([&] {
        apply(table, update, {}, noon);
        return std::string("accepted");
    });
}

TableUpdate with_throughput(std::int64_t read, std::int64_t write) {
    TableUpdate out;
    out.provisioned_throughput = Throughput{read, write};
    return out;
}

// An empty optional is a limit left out of the request, which differs from 0: 0 is out of range.
TableUpdate with_limits(std::optional<std::int64_t> read, std::optional<std::int64_t> write) {
    TableUpdate out;
    out.on_demand_throughput = OnDemandThroughput{read, write};
    return out;
}

TableUpdate with_stream(bool enabled, std::optional<StreamViewType> view) {
    TableUpdate out;
    out.stream = StreamSpecification{enabled, view};
    return out;
}

// The label is dated 2023-01-01 and the view is KEYS_ONLY, both different from what the stream
// tests ask for at noon, so a replaced record can be told from a kept one.
TableDescription streaming(bool enabled) {
    auto out = provisioned();
    out.latest_stream = LatestStream{"2023-01-01T00:00:00.000", out.arn + "/stream/2023-01-01T00:00:00.000",
                                     enabled, StreamViewType::KEYS_ONLY};
    return out;
}

TEST(DynamoUpdates, Refusals) {
    // Asks for the units the table already has and for PAY_PER_REQUEST at once, so two rules are
    // in play. The expected text is the billing one, which pins that the mode is checked before
    // the comparison of units.
    auto switching = with_throughput(5, 5);
    switching.billing_mode = BillingMode::PAY_PER_REQUEST;
    // Each refusal is provoked on a table whose state makes that rule apply. The first case uses 5
    // and 7, not two equal numbers, so that swapped read and write units would show in the text.
    // Disabling is tried both on a table without a stream and on one whose stream is off, and both
    // give the same answer.
    const struct {
        TableDescription table;
        TableUpdate update;
        std::string expected;
    } cases[] = {
        {provisioned(5, 7), with_throughput(5, 7),
         "ValidationException: The provisioned throughput for the table will not change. The "
         "requested value equals the current value. Current ReadCapacityUnits provisioned for the "
         "table: 5. Requested ReadCapacityUnits: 5. Current WriteCapacityUnits provisioned for the "
         "table: 7. Requested WriteCapacityUnits: 7. Refer to the Amazon DynamoDB Developer Guide "
         "for current limits and how to request higher limits."},
        {on_demand(), with_throughput(1, 1),
         "ValidationException: One or more parameter values were invalid: Neither "
         "ReadCapacityUnits nor WriteCapacityUnits can be specified when BillingMode is "
         "PAY_PER_REQUEST"},
        {provisioned(), switching,
         "ValidationException: One or more parameter values were invalid: Neither "
         "ReadCapacityUnits nor WriteCapacityUnits can be specified when BillingMode is "
         "PAY_PER_REQUEST"},
        {on_demand(), with_limits(0, std::nullopt),
         "ValidationException: One or more parameter values were invalid: Requested "
         "MaxReadRequestUnits for OnDemandThroughput for table is outside of valid range"},
        {on_demand(), with_limits(1, -2),
         "ValidationException: One or more parameter values were invalid: Requested "
         "MaxWriteRequestUnits for OnDemandThroughput for table is outside of valid range"},
        {provisioned(), with_limits(std::nullopt, 10),
         "ValidationException: One or more parameter values were invalid: MaxWriteRequestUnits "
         "for OnDemandThroughput cannot be specified when the table BillingMode is PROVISIONED"},
        {provisioned(), with_stream(true, std::nullopt),
         "ValidationException: One or more parameter values were invalid: StreamViewType is "
         "required when StreamEnabled is true"},
        {streaming(true), with_stream(true, StreamViewType::NEW_IMAGE),
         "ValidationException: Table already has an enabled stream: TableName: Music"},
        {provisioned(), with_stream(false, std::nullopt),
         "ValidationException: Table does not have an enabled stream: TableName: Music"},
        {streaming(false), with_stream(false, std::nullopt),
         "ValidationException: Table does not have an enabled stream: TableName: Music"},
        // Accepted, for contrast: the same units on a table that leaves PAY_PER_REQUEST, and
        // the limits -1 and 1.
        {on_demand(), [] { auto u = with_throughput(0, 0); u.billing_mode = BillingMode::PROVISIONED; return u; }(),
         "accepted"},
        {on_demand(), with_limits(-1, 1), "accepted"},
    };
    // The full line is compared, so the error type and the exact wording are both part of the
    // contract.
    for (const auto& one : cases) EXPECT_EQ(refusal(one.table, one.update), one.expected);
}

TEST(DynamoUpdates, DecreasesAreCountedPerUtcDay) {
    auto table = provisioned(10, 10);
    // Each result replaces the table, since the count of the next call builds on the history in
    // this one. The UPDATING status that apply sets does not stop the following call.
    table = apply(table, with_throughput(9, 10), {}, noon);
    EXPECT_EQ(table.provisioned_throughput.decreases_today, 1u);
    EXPECT_EQ(table.provisioned_throughput.last_decrease, noon);
    EXPECT_FALSE(table.provisioned_throughput.last_increase);
    // One update lowers reads from 9 to 8 and raises writes from 10 to 11. It counts as the second
    // decrease of the day, at 23:13:20, and also records an increase.
    table = apply(table, with_throughput(8, 11), {}, noon + hours(1));
    EXPECT_EQ(table.provisioned_throughput.decreases_today, 2u);
    EXPECT_EQ(table.provisioned_throughput.last_increase, noon + hours(1));
    // 22:13 + 2 h is the next UTC day: the count starts again.
    table = apply(table, with_throughput(7, 11), {}, noon + hours(2));
    EXPECT_EQ(table.provisioned_throughput.decreases_today, 1u);
    EXPECT_EQ(table.status, TableStatus::UPDATING);
}

TEST(DynamoUpdates, BillingSwitchesAndSettings) {
    TableUpdate to_on_demand;
    to_on_demand.billing_mode = BillingMode::PAY_PER_REQUEST;
    auto switched = apply(provisioned(3, 4), to_on_demand, {}, noon);
    EXPECT_EQ(switched.billing_mode, BillingMode::PAY_PER_REQUEST);
    // Equality with a default value covers more than the zero units: the change history must be
    // gone as well.
    EXPECT_EQ(switched.provisioned_throughput, models::dynamodb::throughput::ProvisionedThroughput{});
    EXPECT_EQ(switched.last_update_to_pay_per_request, noon);
    // Already on demand: the time of the switch stays.
    EXPECT_EQ(apply(on_demand(), to_on_demand, {}, noon).last_update_to_pay_per_request,
              noon - hours(48));

    // The units rise from 0/0 to 2/3, yet no increase is recorded below, because a table leaving
    // on demand gets fresh units instead of a change to old ones.
    auto back = with_throughput(2, 3);
    back.billing_mode = BillingMode::PROVISIONED;
    const auto provisioned_again = apply(on_demand(), back, {}, noon);
    EXPECT_EQ(provisioned_again.provisioned_throughput.read_capacity_units, 2u);
    EXPECT_FALSE(provisioned_again.provisioned_throughput.last_increase);

    auto limited = on_demand();
    // Both limits are set beforehand so the two checks can show replacement: an empty pair removes
    // the limits altogether, and a write limit of 7 alone drops the read limit of 5.
    limited.on_demand_throughput = OnDemandThroughput{5, 6};
    EXPECT_FALSE(apply(limited, with_limits(std::nullopt, std::nullopt), {}, noon)
                     .on_demand_throughput);
    EXPECT_EQ(apply(limited, with_limits(std::nullopt, 7), {}, noon).on_demand_throughput,
              (OnDemandThroughput{std::nullopt, 7}));

    TableUpdate settings;
    settings.table_class = TableClass::STANDARD;
    settings.deletion_protection = true;
    auto classed = provisioned();
    // The table already has the class the update asks for, so the check on table_class_updated
    // shows that the time is written without a change of class.
    classed.table_class = TableClass::STANDARD;
    classed.kms_key_arn = "arn:aws:kms:us-east-1:123456789012:key/old";
    // An empty optional string becomes a present request with no key inside, not an absent
    // request. The last check passes `{}` instead, which is absent, and the old key stays.
    const auto out = apply(classed, settings, std::optional<std::string>(), noon);
    EXPECT_EQ(out.table_class_updated, noon);
    EXPECT_TRUE(out.deletion_protection);
    EXPECT_FALSE(out.kms_key_arn);  // SSE turned off
    EXPECT_EQ(apply(classed, settings, {}, noon).kms_key_arn, classed.kms_key_arn);
}

TEST(DynamoUpdates, StreamOffKeepsItsRecordAndOnMakesANewOne) {
    // The request names NEW_IMAGE while turning the stream off; the record must still say
    // KEYS_ONLY.
    const auto off = apply(streaming(true), with_stream(false, StreamViewType::NEW_IMAGE), {}, noon);
    ASSERT_TRUE(off.latest_stream);
    EXPECT_FALSE(off.latest_stream->enabled);
    EXPECT_EQ(off.latest_stream->view_type, StreamViewType::KEYS_ONLY);
    // Starts from the disabled result, so this covers enabling over an old record and not only on
    // a table without one.
    const auto on = apply(off, with_stream(true, StreamViewType::NEW_IMAGE), {}, noon);
    ASSERT_TRUE(on.latest_stream);
    EXPECT_TRUE(on.latest_stream->enabled);
    // This is noon written as a label with milliseconds; the stream ARN is the table ARN followed
    // by "/stream/" and the same label.
    EXPECT_EQ(on.latest_stream->label, "2023-11-14T22:13:20.000");
    EXPECT_EQ(on.latest_stream->arn, on.arn + "/stream/2023-11-14T22:13:20.000");
}

}  // namespace
}  // namespace quoravin::services::dynamodb::updates
