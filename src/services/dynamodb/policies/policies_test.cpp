/*
 * Tests table policies at two levels: the free functions that read a document and number a
 * revision, and the service calls that put, get, delete and look up a policy. The service tests
 * share a fixture with one table, Music, and a clock started at a fixed millisecond, which is why
 * they can expect exact revision ids. Refusals are turned into text and compared like results. One
 * test uses a second thread to show that the lookup for IAM decisions does not wait for the
 * table's lock.
 */
#include "services/dynamodb/policies/policies.hpp"

#include <gtest/gtest.h>

#include <future>

#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/service_fixture_test.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "services/dynamodb/table_settings/settings.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb {
namespace {

using namespace std::chrono_literals;

using service_test::east;
const std::string arn = "arn:aws:dynamodb:us-east-1:123456789012:table/Music";
// The two texts differ in more than the effect: one has a single statement object, the other an
// array of statements. Both must compile, and as different texts they get different revision ids.
constexpr std::string_view deny =
    R"({"Statement":{"Effect":"Deny","Principal":"*","Action":"dynamodb:GetItem","Resource":"*"}})";
constexpr std::string_view allow =
    R"({"Statement":[{"Effect":"Allow","Principal":"*","Action":"dynamodb:*","Resource":"*"}]})";

class TablePolicies : public service_test::ServiceTest {
  protected:
    // The start time in milliseconds is 1700000000123, so the first policy put on the table gets
    // that number as its revision id.
    TablePolicies()
        : ServiceTest({.start = clock::WallTime(std::chrono::milliseconds(1'700'000'000'123))}) {
        service.tables().create_table(east, service_test::on_demand_table("Music", "Artist"));

        runner->run_all();
    }

    // Gives the new revision id, or the error's code and message on one line, so one EXPECT_EQ
    // serves for accepted and refused writes alike.
    std::string put(std::string_view policy, std::optional<std::string> expected = std::nullopt) {
        return test_support::outcome_line(
            [&] { return service.settings().put_resource_policy(east, arn, policy, expected); });
    }
};


TEST(TablePolicyReading, OnlyAnObjectTheGrammarTakes) {
    // The first four cases fail the check for a JSON object: an array, a string that merely
    // contains braces, cut-off text, and 40 nested arrays, deeper than the 32 levels allowed. The
    // last is an object with an unknown Effect, so it gets as far as the policy reader.
    const std::pair<std::string, std::string> cases[] = {
        {"[]", "ValidationException: Invalid policy document: the policy must be a JSON object"},
        {R"("{}")",
         "ValidationException: Invalid policy document: the policy must be a JSON object"},
        {"{", "ValidationException: Invalid policy document: the policy must be a JSON object"},
        {std::string(40, '[') + std::string(40, ']'),
         "ValidationException: Invalid policy document: the policy must be a JSON object"},
        {R"({"Statement":[{"Effect":"Maybe","Action":"*","Resource":"*"}]})",
         "ValidationException: Invalid policy document: "},
    };
    for (const auto& [text, refusal] : cases) {
        const auto outcome = test_support::outcome_line([&] { policies::read(text); });
        // A prefix is enough here: the last case expects only the fixed words, because the rest of
        // that message is the policy reader's own reason.
        EXPECT_TRUE(outcome.starts_with(refusal)) << text << " gave " << outcome;
    }
    EXPECT_NE(policies::read(deny), nullptr);
}

// An older id gives way to the time, an equal or later one is raised by one. With 1701 held at
// time 1700 the result is 1702, so ids keep growing while the clock lags behind them. With nothing
// held the time is used as it is, even a negative one.
TEST(TablePolicyRevision, ADifferentTextNeverTakesTheIdInForce) {
    EXPECT_EQ(policies::revision(1700, std::nullopt), "1700");
    EXPECT_EQ(policies::revision(1700, "1699"), "1700");
    EXPECT_EQ(policies::revision(1700, "1700"), "1701");
    EXPECT_EQ(policies::revision(1700, "1701"), "1702");
    EXPECT_EQ(policies::revision(-5, std::nullopt), "-5");
}

// One policy is taken through its whole life, each step resting on the last: created, put again
// unchanged, replaced, looked up, deleted. The expected ids depend on this order and on all the
// writes falling in the same millisecond.
TEST_F(TablePolicies, RevisionsGuardWriters) {
    const std::string first = "1700000000123";
    EXPECT_EQ(put(deny, "NO_POLICY"), first);
    EXPECT_EQ(put(deny), first);  // the same text keeps its id
    // NO_POLICY now fails, although the same value let the first put through, since a policy is in
    // force.
    EXPECT_EQ(put(allow, "NO_POLICY"),
              "PolicyNotFoundException: Resource-based policy not found for the provided "
              "ResourceArn: Requested policy update expecting none to be present for table "
              "Music, but a policy exists with revision id 1700000000123.");
    // Another text in the same millisecond gets a new id, so the old id no longer passes.
    EXPECT_EQ(put(allow, first), "1700000000124");
    // The writer still holding the first id is refused: the put before this one moved the table on
    // to the id ending in 124.
    EXPECT_EQ(put(deny, first),
              "PolicyNotFoundException: Resource-based policy not found for the provided "
              "ResourceArn: Requested update for policy with revision id 1700000000123, but the "
              "policy associated to target table Music has revision id 1700000000124.");
    // The refused put left the stored policy alone, so the text is still the allowing one.
    EXPECT_EQ(service.settings().resource_policy(east, arn).document, allow);
    // An index is governed by its table's policy. A stream of the same table is not, and an ARN of
    // another region finds nothing even though the table name matches.
    EXPECT_EQ(service.settings().decision_policy(east, arn + "/index/ByAlbum")->document, allow);
    EXPECT_EQ(service.settings().decision_policy(east, arn + "/stream/2026-01-01T00:00:00.000"),
              nullptr);
    EXPECT_EQ(service.settings().decision_policy(
                  east, "arn:aws:dynamodb:eu-west-1:123456789012:table/Music"),
              nullptr);

    // For a delete, NO_POLICY has no special meaning: it is compared like any other id, and so
    // reported as a mismatch.
    EXPECT_EQ(test_support::outcome_line([&] {
                  return service.settings().delete_resource_policy(east, arn, "NO_POLICY");
              }),
              "PolicyNotFoundException: Resource-based policy not found for the provided "
              "ResourceArn: Requested update for policy with revision id NO_POLICY, but the "
              "policy associated to target table Music has revision id 1700000000124.");
    EXPECT_EQ(service.settings().delete_resource_policy(east, arn, std::nullopt), "1700000000124");
    EXPECT_EQ(test_support::outcome_line([&] { service.settings().resource_policy(east, arn); }),
              "PolicyNotFoundException: Resource-based policy not found for the provided "
              "ResourceArn: " +
                  arn);
    // Expecting an id when no policy is left gives the plain not-found message, not a mismatch, as
    // there is no current id to name.
    EXPECT_EQ(put(deny, "1"),
              "PolicyNotFoundException: Resource-based policy not found for the provided "
              "ResourceArn: " +
                  arn);
    // The lookup for decisions gives null where resource_policy throws: having no policy is an
    // ordinary answer for it.
    EXPECT_EQ(service.settings().decision_policy(east, arn), nullptr);
}

// Every authorized call reads the policy: it never queues behind the table's writers, and sees
// what the last writer set once that writer let go of the table.
TEST_F(TablePolicies, TheDecisionPolicyIsReadWhileAWriterHoldsTheTable) {
    const auto table = service.catalog()->find(east, "Music");
    ASSERT_TRUE(table);
    // The policy read on another thread while this one holds the table; the table is let go of
    // before the read is collected, so a read that waits for it fails here rather than hangs.
    const auto read_while_locked = [&] {
        // Declared outside the locked block on purpose. The destructor of a future from std::async
        // waits for its task, so one destroyed under the lock could hang the test if the task
        // needed that lock.
        std::future<std::shared_ptr<const policies::StoredPolicy>> read;
        bool answered = false;
        {
            const auto locked = table->lock();
            read = std::async(std::launch::async,
                              [&] { return service.settings().decision_policy(east, arn); });
            // The 10 seconds are only an upper bound: the wait ends as soon as the read answers.
            answered = read.wait_for(10s) == std::future_status::ready;
        }
        EXPECT_TRUE(answered);
        return read.get();
    };
    // Run once with no policy and once after a put, so the second read also shows that the
    // finished write is visible.
    EXPECT_EQ(read_while_locked(), nullptr);
    put(deny);
    const auto policy = read_while_locked();
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->document, deny);
}

// A stream ARN is refused as malformed, while a well-formed ARN of another region or of an unknown
// table is reported as a missing table.
TEST_F(TablePolicies, TheArnMustNameATableOfThisRegion) {
    const std::pair<std::string, std::string> cases[] = {
        {arn + "/stream/2026-01-01T00:00:00.000",
         "ValidationException: Invalid TableArn: Invalid ResourceArn provided as input " + arn +
             "/stream/2026-01-01T00:00:00.000"},
        {"arn:aws:dynamodb:eu-west-1:123456789012:table/Music",
         "ResourceNotFoundException: Requested resource not found: Table: Music not found"},
        {"arn:aws:dynamodb:us-east-1:123456789012:table/Other",
         "ResourceNotFoundException: Requested resource not found: Table: Other not found"},
    };
    for (const auto& [target, refusal] : cases) {
        EXPECT_EQ(test_support::outcome_line([&] {
                      return service.settings().put_resource_policy(east, target, deny, {});
                  }),
                  refusal)
            << target;
    }
    // The account is not compared here.
    EXPECT_EQ(service.settings().put_resource_policy(
                  east, "arn:aws:dynamodb:us-east-1:999999999999:table/Music", deny, {}),
              "1700000000123");
}

}  // namespace
}  // namespace quoravin::services::dynamodb
