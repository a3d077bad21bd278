#include <gtest/gtest.h>

#include "services/observability/registry/inventory.hpp"

namespace quoravin::services::observability::registry {
namespace {

// The inventory classifies what each request layer serves as CloudTrail does: data events are
// the per-item and per-message calls, and reads are told from writes.
TEST(OperationInventory, ClassifiesEveryServedOperation) {
    struct Case {
        const char* service;
        const char* operation;
        bool management;
        bool read_only;
    };
    const Case cases[] = {
        {"dynamodb", "GetItem", false, true},
        {"dynamodb", "PutItem", false, false},
        {"dynamodb", "ExecuteStatement", false, false},
        {"dynamodb", "CreateTable", true, false},
        {"iam", "CreateUser", true, false},
        {"iam", "GetUser", true, true},
        {"lambda", "Invoke", false, false},
        {"lambda", "CreateFunction", true, false},
        {"sqs", "SendMessage", false, false},
        {"sqs", "ListQueues", true, true},
        {"sns", "Publish", false, false},
        {"sts", "GetCallerIdentity", true, true},
        {"s3", "GetObject", false, true},
        {"s3", "ListBuckets", true, true},
    };
    const auto& document = inventory::document();
    for (const auto& c : cases) {
        ASSERT_TRUE(document.contains(c.service) && document[c.service].contains(c.operation))
            << c.service << " " << c.operation;
        const auto& entry = document[c.service][c.operation];
        EXPECT_EQ(entry["management"], c.management) << c.service << " " << c.operation;
        EXPECT_EQ(entry["read_only"], c.read_only) << c.service << " " << c.operation;
    }
    // Every service with an operation list has a table, and every entry says both flags.
    for (const auto& [name, table] : document.items()) {
        if (name.starts_with('_')) continue;
        EXPECT_FALSE(table.empty()) << name;
        for (const auto& [operation, entry] : table.items()) {
            EXPECT_TRUE(entry["management"].is_boolean()) << name << " " << operation;
            EXPECT_TRUE(entry["read_only"].is_boolean()) << name << " " << operation;
        }
    }
}

}  // namespace
}  // namespace quoravin::services::observability::registry
