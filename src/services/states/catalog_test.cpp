#include "services/states/catalog.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support/refusal.hpp"
#include "test_support/states_walks.hpp"

namespace quoravin::services::states::catalog {
namespace {

using test_support::Refusal;
using test_support::refusal_of;

const Region east{"us-east-1"};

// A catalog with small bounds (unless given: two RUNNING at once, two ended kept per machine,
// three in all, and bytes no bound).
struct Bounded {
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(test_support::Walker::start());
    Catalog catalog;

    explicit Bounded(Limits limits = {2, 2, 3, std::size_t{1} << 30}) : catalog(limits) {}

    static std::string machine(char name) {
        return std::string("arn:aws:states:us-east-1:000000000000:stateMachine:") + name;
    }
    static std::string arn(const std::string& name) {
        return "arn:aws:states:us-east-1:000000000000:execution:" + name.substr(0, 1) + ":" + name;
    }
    void start(const std::string& name, std::string input = "{}", std::string holder = {}) {
        Execution execution;
        execution.name = name;
        execution.execution_arn = arn(name);
        execution.state_machine_arn = machine(name[0]);
        execution.region = east;
        execution.input = std::move(input);
        Entry entry{execution, std::make_shared<journal::Journal>(clock),
                    std::make_shared<loops::Completion>()};
        entry.holder = std::move(holder);
        catalog.insert_execution(std::move(entry), nlohmann::json::object());
    }
    void succeed(const std::string& name) {
        ASSERT_TRUE(catalog.settle(arn(name), nlohmann::json::object(), clock->now()));
    }
    std::vector<std::string> listed(char of) const {
        std::vector<std::string> names;
        for (const auto& execution : catalog.executions(machine(of), std::nullopt)) {
            names.push_back(execution.name);
        }
        return names;
    }
};

TEST(StatesCatalog, RunningExecutionsAreBoundedAndEndedOnesLeaveOldestFirst) {
    Bounded b;
    b.start("a1");
    b.start("a2");
    EXPECT_EQ(refusal_of([&] { b.start("a3"); }),
              (Refusal{"ExecutionLimitExceeded",
                       "The maximum number of running executions (2) has been reached", 400}));
    b.succeed("a1");
    b.succeed("a2");
    EXPECT_EQ(b.catalog.running(), 0u);

    // A third ended one of machine "a" sends its oldest away.
    b.start("a3");
    b.succeed("a3");
    EXPECT_EQ(b.listed('a'), (std::vector<std::string>{"a3", "a2"}));
    EXPECT_EQ(refusal_of([&] { b.catalog.execution(east, Bounded::arn("a1")); }),
              (Refusal{"ExecutionDoesNotExist", "Execution does not exist", 400}));

    // A stop ends one too; a fourth ended one in all sends the oldest of any machine away.
    b.start("b1");
    EXPECT_TRUE(b.catalog.stop(east, Bounded::arn("b1"), std::nullopt, std::nullopt, b.clock->now())
                    .changed);
    b.start("b2");
    b.succeed("b2");
    EXPECT_EQ(b.listed('a'), (std::vector<std::string>{"a3"}));
    EXPECT_EQ(b.listed('b'), (std::vector<std::string>{"b2", "b1"}));
    EXPECT_EQ(b.catalog.running(), 0u);
    // A RUNNING one is never sent away, however many end beside it.
    b.start("c1");
    b.start("b3");
    b.succeed("b3");
    EXPECT_EQ(b.listed('c').size(), 1u);
    EXPECT_EQ(b.listed('b'), (std::vector<std::string>{"b3", "b2"}));
    EXPECT_EQ(b.listed('a'), (std::vector<std::string>{"a3"}));
}

// Running executions are weighed as they start: past the bytes bound one more is refused, and
// one holder takes at most half of each bound; the account's own starts (no holder) only the
// whole. An end gives its weight back.
TEST(StatesCatalog, RunningExecutionsAreWeighedAndOneHolderTakesAtMostHalf) {
    const std::string large(100'000, 'x');
    Limits limits{10, 100, 100, std::size_t{1} << 30};
    limits.running_bytes = 1'500'000;
    Bounded b(limits);
    const auto weight = [&](const std::string& input) {
        Entry entry;
        entry.execution.input = input;
        return running_weight(entry);
    };
    ASSERT_GT(weight(large), 500'000u);
    ASSERT_LT(weight(large), 700'000u);
    const Refusal weighed{"ExecutionLimitExceeded",
                          "The running executions hold the most they may (1500000 bytes)", 400};
    const Refusal share_bytes{"ExecutionLimitExceeded",
                              "The running executions hold the most they may (750000 bytes)", 400};
    const Refusal share_count{
        "ExecutionLimitExceeded",
        "The maximum number of running executions of one principal (5) has been reached", 400};
    const std::string sally = "arn:aws:iam::000000000000:user/sally";
    const struct {
        std::string name;
        std::string input;
        std::string holder;
        std::optional<Refusal> refused;
    } starts[] = {
        {"s1", large, sally, std::nullopt},
        {"s2", large, sally, share_bytes},
        {"s3", "{}", sally, std::nullopt},
        {"s4", "{}", sally, std::nullopt},
        {"s5", "{}", sally, std::nullopt},
        {"s6", "{}", sally, std::nullopt},
        {"s7", "{}", sally, share_count},
        {"r1", large, "", std::nullopt},
        {"r2", large, "", weighed},
        {"t1", "{}", "arn:aws:iam::000000000000:role/other", std::nullopt},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        if (start.refused) {
            EXPECT_EQ(refusal_of([&] { b.start(start.name, start.input, start.holder); }),
                      *start.refused);
        } else {
            b.start(start.name, start.input, start.holder);
        }
    }
    EXPECT_EQ(b.catalog.running(), 7u);
    // Sally's large one ends: its weight is free for the account's and for hers.
    b.succeed("s1");
    b.start("r2", large);
    b.start("s8", "{}", sally);
    b.succeed("r2");
    b.succeed("r1");
    b.succeed("s3");
    b.start("s9", large, sally);
    EXPECT_EQ(b.catalog.running(), 6u);
}

// Past the byte bound the ended executions that ended first leave, as many as it takes; the
// newest stays whatever it holds, and a RUNNING one is never counted or sent away.
TEST(StatesCatalog, EndedExecutionsAreKeptWithinTheirBytesOldestEndFirst) {
    const std::string large(100'000, 'x');
    // Four of the large ones fit, a fifth does not.
    const std::size_t bound = 450'000;
    Bounded b(Limits{10, 100, 100, bound});
    b.start("r0", large);
    for (int n = 1; n <= 5; ++n) {
        b.start("a" + std::to_string(n), large);
        b.succeed("a" + std::to_string(n));
    }
    EXPECT_EQ(b.listed('a'), (std::vector<std::string>{"a5", "a4", "a3", "a2"}));
    EXPECT_EQ(refusal_of([&] { b.catalog.execution(east, Bounded::arn("a1")); }),
              (Refusal{"ExecutionDoesNotExist", "Execution does not exist", 400}));
    EXPECT_LE(b.catalog.ended_bytes(), bound);
    EXPECT_GT(b.catalog.ended_bytes(), 4 * large.size());

    // One that alone holds more than the bound sends every other ended one away and stays.
    b.start("b1", std::string(bound, 'y'));
    b.succeed("b1");
    EXPECT_TRUE(b.listed('a').empty());
    EXPECT_EQ(b.listed('b'), (std::vector<std::string>{"b1"}));
    EXPECT_GT(b.catalog.ended_bytes(), bound);
    // The next small one sends it away in turn, and the count is of what is kept.
    b.start("a6");
    b.succeed("a6");
    EXPECT_TRUE(b.listed('b').empty());
    Entry kept;
    kept.execution = b.catalog.execution(east, Bounded::arn("a6"));
    kept.journal = b.catalog.journal(east, Bounded::arn("a6"));
    EXPECT_EQ(b.catalog.ended_bytes(), held_bytes(kept));
    // The RUNNING one was there all along.
    EXPECT_EQ(b.catalog.execution(east, Bounded::arn("r0")).status, ExecutionStatus::Running);
}

}  // namespace
}  // namespace quoravin::services::states::catalog
