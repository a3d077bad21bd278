// The services' operation tables against the request layers' lists in operations.hpp, from
// which the operation inventory is generated: the same operations, each with the inventory's
// read-only flag unless the case names it (the inventory derives the flag from the name).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "routes/cloudwatch/operations.hpp"
#include "routes/iam/iam.hpp"
#include "routes/iam/operations.hpp"
#include "routes/logs/operations.hpp"
#include "routes/sns/operations.hpp"
#include "routes/sqs/operations.hpp"
#include "services/cloudwatch/operation_table.hpp"
#include "services/logs/operation_table.hpp"
#include "services/observability/registry/inventory.hpp"
#include "services/sns/operation_table.hpp"
#include "services/sqs/operation_table.hpp"

namespace quoravin::routes {
namespace {

struct Row {
    std::string name;
    bool read_only;
};

template <class Rows>
std::vector<Row> rows_of(const Rows& rows) {
    std::vector<Row> out;
    for (const auto& row : rows) out.push_back({std::string(row.name), row.read_only});
    return out;
}

struct Case {
    std::string_view service;
    std::vector<std::string_view> listed;
    std::vector<Row> table;
    std::set<std::string> unlike_inventory{};
};

TEST(OperationTables, ListTheInventorysOperationsWithItsReadOnlyFlags) {
    const std::vector<Case> cases{
        {sqs::operations::service,
         {sqs::operations::names.begin(), sqs::operations::names.end()},
         rows_of(services::sqs::operation_rows())},
        {sns::operations::service,
         {sns::operations::names.begin(), sns::operations::names.end()},
         rows_of(services::sns::operation_rows())},
        {logs::operations::service,
         {logs::operations::names.begin(), logs::operations::names.end()},
         rows_of(services::logs::operation_rows()),
         // Reads only, as its reply's wait says; "Filter" is no read prefix of the inventory.
         {"FilterLogEvents"}},
        {cloudwatch::operations::service,
         {cloudwatch::operations::names.begin(), cloudwatch::operations::names.end()},
         rows_of(services::cloudwatch::operation_rows())},
        // IAM's area modules, gathered in one index.
        {iam::operations::service,
         {iam::operations::names.begin(), iam::operations::names.end()},
         rows_of(iam::operation_rows())},
    };
    const auto& inventory = services::observability::registry::inventory::document();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.service));
        std::set<std::string> listed(c.listed.begin(), c.listed.end());
        std::set<std::string> tabled;
        for (const auto& row : c.table) {
            tabled.insert(row.name);
            const auto& entry = inventory.at(std::string(c.service)).at(row.name);
            EXPECT_EQ(row.read_only,
                      entry.at("read_only").get<bool>() != c.unlike_inventory.contains(row.name))
                << row.name;
        }
        EXPECT_EQ(tabled, listed);
        EXPECT_EQ(c.table.size(), listed.size());
    }
}

TEST(OperationTables, FindEachRowByItsExactName) {
    for (const auto& row : services::sqs::operation_rows()) {
        EXPECT_EQ(&services::sqs::operation_named(row.name), &row);
    }
    for (const auto& row : services::cloudwatch::operation_rows()) {
        EXPECT_EQ(services::cloudwatch::operation_row(row.name), &row);
    }
    for (const auto& row : iam::operation_rows()) {
        EXPECT_EQ(iam::operation_named(row.name), &row) << row.name;
    }
    // Names that differ in case or by a prefix are other names.
    for (const std::string_view name : {"sendmessage", "SendMessag", "SendMessageX", ""}) {
        EXPECT_EQ(services::sqs::operation_named(name).name, "") << name;
    }
    for (const std::string_view name : {"putmetricdata", "PutMetric", "PutMetricDataX", ""}) {
        EXPECT_EQ(services::cloudwatch::operation_row(name), nullptr) << name;
    }
    for (const std::string_view name : {"getuser", "GetUse", "GetUserX", "GetRolePolicies", ""}) {
        EXPECT_EQ(iam::operation_named(name), nullptr) << name;
    }
}

}  // namespace
}  // namespace quoravin::routes
