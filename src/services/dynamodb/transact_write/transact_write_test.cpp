/*
 * Stress test of locking across two tables: eight threads mix transactional transfers,
 * transactional reads and batch writes, naming the tables in both orders. Each transfer takes one
 * from a counter and adds one to its counterpart, so any snapshot must show two counters that
 * cancel out. A half-applied transfer breaks that equality, and a deadlock shows up as a worker
 * that does not finish in time.
 */
#include "services/dynamodb/transact_write/transact_write.hpp"

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/service_fixture_test.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "test_support/ddb_table_state.hpp"
#include "test_support/ddb_tables.hpp"
#include "test_support/manual_background.hpp"

namespace quoravin::services::dynamodb::transact_write {
namespace {

namespace batches = models::dynamodb::batches;
namespace transactions = models::dynamodb::transactions;
using test_support::ddb::n;
using test_support::ddb::s;

const Region east("us-east-1");

// Transactions and batches over tables Left and Right, in both orders of naming them, from many
// threads: none waits for another forever, and every transfer is all or nothing.
TEST(TransactionLocks, ManyTablesInEitherOrderNeverDeadlock) {
    auto runner = std::make_shared<test_support::ManualBackground>();
    DynamoDb service(DynamoDbParts{"123456789012", {east},
                                   std::make_shared<ids::SequentialIds>(),
                                   std::make_shared<clock::ManualClock>(), runner, {}});
    for (const char* name : {"Left", "Right"}) {
        service.tables().create_table(east, service_test::on_demand_table(name, "pk"));
    }

    // Runs the work the table creations left with the runner before the first items are written.
    runner->run_all();
    // Both counters start at 0, which gives `n = n - :one` an operand to work on and makes the sum
    // zero from the outset.
    for (const char* name : {"Left", "Right"}) {
        batches::BatchWrite seed;
        seed.tables.push_back({batches::BatchTable::parse(name),
                               {batches::PutRequest{{{"pk", s("c")}, {"n", n("0")}}}}});
        service.items().batch_write_item(east, seed);
    }

    // Moves one from the first table's counter to the second's.
    const auto transfer = [](const char* from, const char* to) {
        // Builds one half of a transfer; with "-" the expression reads `SET n = n - :one`.
        const auto step = [](const char* table, const char* sign) {
            transactions::TransactAction action;
            action.table = TableRef::parse(table);
            action.guard.attributes.values = {{":one", n("1")}};
            action.operation = transactions::UpdateAction{
                {{"pk", s("c")}}, std::string("SET n = n ") + sign + " :one"};
            return action;
        };
        transactions::TransactWrite request;
        // Swapping the arguments reverses the direction of the transfer and also the order in
        // which the request names the tables.
        request.actions = {step(from, "-"), step(to, "+")};
        return request;
    };
    constexpr int threads = 8;
    constexpr int rounds = 1500;
    std::vector<std::future<void>> workers;
    for (int t = 0; t < threads; ++t) {
        workers.push_back(std::async(std::launch::async, [&, t] {
            for (int i = 0; i < rounds; ++i) {
                // Neighbouring threads start in opposite orders: in round 0 thread 0 goes Left to
                // Right and thread 1 Right to Left. Kind 0 falls on rounds 0, 3, 6 and so on,
                // which alternate between even and odd, so each thread transfers in both
                // directions.
                const bool forward = (t + i) % 2 == 0;
                switch (i % 3) {
                    case 0: {
                        auto result = service.items().transact_write_items(
                            east, forward ? transfer("Left", "Right") : transfer("Right", "Left"));
                        // Transfers carry no condition, so a cancellation would be an error here.
                        EXPECT_TRUE(std::holds_alternative<transactions::TransactWriteOutcome>(result));
                        break;
                    }
                    case 1: {
                        transactions::TransactGet get;
                        for (const char* table : forward ? std::vector{"Left", "Right"}
                                                         : std::vector{"Right", "Left"}) {
                            get.actions.push_back({TableRef::parse(table), {{"pk", s("c")}}, {}, {}});
                        }
                        const auto read = service.items().transact_get_items(east, get);
                        // Responses follow the order of the gets, so index 0 is whichever table
                        // was named first; the comparison below holds either way.
                        const auto counter = [&](std::size_t at) {
                            return std::get<models::dynamodb::value::N>(read.responses.at(at)->at("n"))
                                .value;
                        };
                        // The counters always sum to zero.
                        EXPECT_EQ(counter(0), counter(1).negated());
                        break;
                    }
                    default: {
                        // Writes the same two tables under a key of the thread's own, such as
                        // "t3", so it competes for the tables without touching the counters under
                        // "c".
                        batches::BatchWrite write;
                        for (const char* table : {"Left", "Right"}) {
                            write.tables.push_back(
                                {batches::BatchTable::parse(table),
                                 {batches::PutRequest{{{"pk", s("t" + std::to_string(t))}}}}});
                        }
                        service.items().batch_write_item(east, write);
                    }
                }
            }
        }));
    }
    for (auto& worker : workers) {
        // The limit applies to each wait in turn, not to the whole run.
        if (worker.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << "a transaction waits forever";
            // Leaves without running destructors. A future from std::async blocks in its
            // destructor until its thread ends, so an ordinary return would hang on the stuck
            // worker.
            std::_Exit(1);
        }
        // Rethrows an exception that ended the worker, so a refused request fails the test.
        worker.get();
    }
}

}  // namespace
}  // namespace quoravin::services::dynamodb::transact_write
