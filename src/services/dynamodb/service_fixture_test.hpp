// What the DynamoDB service's unit tests share: the region most of them run in, a fixture with a
// service on a manual clock and a manual background (a test runs every background step itself),
// and the table most of them start from. One fixture per test; not for sharing between threads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "services/clock/clock.hpp"
#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "services/ids/id_source.hpp"
#include "test_support/ddb_tables.hpp"
#include "test_support/manual_background.hpp"

namespace quoravin::services::dynamodb::service_test {

inline const Region east("us-east-1");

// The instant the fixture's clock starts at unless a test names another.
inline const clock::WallTime start_time{std::chrono::seconds(1'700'000'000)};

// How a test's service is built; the defaults serve most tests.
struct ServiceSetup {
    std::vector<Region> regions{east};
    DynamoDbLimits limits{};
    clock::WallTime start = start_time;
    std::string account = "123456789012";
};

class ServiceTest : public ::testing::Test {
  protected:
    explicit ServiceTest(ServiceSetup setup = {})
        : runner(std::make_shared<test_support::ManualBackground>()),
          time(std::make_shared<clock::ManualClock>(setup.start)),
          service(DynamoDbParts{std::move(setup.account), std::move(setup.regions),
                                std::make_shared<ids::SequentialIds>(), time, runner,
                                setup.limits}) {}

    std::shared_ptr<test_support::ManualBackground> runner;
    std::shared_ptr<clock::ManualClock> time;
    DynamoDb service;
};

// A table billed on demand whose key is the string attribute `hash` alone.
inline NewTable on_demand_table(std::string name, std::string hash) {
    NewTable table;
    table.name = std::move(name);
    table.billing_mode = BillingMode::PAY_PER_REQUEST;
    table.key_schema = {test_support::ddb::hash(hash)};
    table.attribute_definitions = {{std::move(hash), ScalarType::S}};
    return table;
}

}  // namespace quoravin::services::dynamodb::service_test
