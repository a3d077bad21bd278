/*
 * Runs verdict over a table of invocation results against one fixed batch of four records. Each
 * row states the complete expected verdict, with defaults for what it does not mention, and the
 * loop compares every field under the row's name.
 */
#include "services/lambda/mappings/response.hpp"

#include <gtest/gtest.h>

#include "test_support/stream_doubles.hpp"

namespace quoravin::services::lambda::mappings::response {
namespace {

using invocation::FunctionError;
using invocation::Returned;
using nlohmann::json;
using Kind = Verdict::Kind;

TEST(Verdict, ReadsWhatTheFunctionAnswered) {
    lane::Records records;
    // Sequences count from 1 while indexes count from 0, so s(2) names the record at index 1.
    for (std::size_t i = 1; i <= 4; ++i) {
        auto record = std::make_shared<invocation::SourceRecord>();
        record->sequence_number = test_support::sequence(i);
        records.push_back(record);
    }
    const auto s = [](std::size_t i) { return test_support::sequence(i); };
    // Takes JSON values rather than strings, so that a row can pass a number as an identifier.
    const auto items = [](std::vector<json> identifiers) {
        json failures = json::array();
        for (auto& id : identifiers) failures.push_back({{"itemIdentifier", std::move(id)}});
        return Returned{json{{"batchItemFailures", std::move(failures)}}};
    };
    // The defaults match those of Verdict itself, so a short row also asserts that nothing else
    // was set.
    struct Case {
        std::string name;
        queues::Invoked result;
        bool report;
        Kind kind;
        std::size_t index = 0;
        std::optional<std::string> error = std::nullopt;
        std::uint16_t status = 200;
        json state = json::object();
    };
    // The unknown-identifier row puts a valid one first, to show that it does not turn the answer
    // into a partial failure. The two-identifier row lists the later record first, so index 1
    // proves that the minimum is taken, not the first item. The function-error row has reporting
    // off, because such an error fails the batch regardless.
    const std::vector<Case> cases = {
        {"null", invocation::FunctionOutcome{Returned{nullptr}}, true, Kind::Success},
        {"a string, reported", invocation::FunctionOutcome{Returned{"hello"}}, true, Kind::Failed},
        {"a string, not reported", invocation::FunctionOutcome{Returned{"hello"}}, false,
         Kind::Success},
        {"null failures", invocation::FunctionOutcome{Returned{json::parse(R"({"batchItemFailures":null})")}},
         true, Kind::Success},
        {"an empty list", invocation::FunctionOutcome{items({})}, true, Kind::Success},
        {"an unknown identifier", invocation::FunctionOutcome{items({s(2), "x"})}, true,
         Kind::Failed},
        {"an empty identifier", invocation::FunctionOutcome{items({""})}, true, Kind::Failed},
        {"a number", invocation::FunctionOutcome{items({2})}, true, Kind::Failed},
        {"two identifiers", invocation::FunctionOutcome{items({s(3), s(2)})}, true, Kind::Partial,
         1},
        {"not a list", invocation::FunctionOutcome{Returned{json{{"batchItemFailures", 1}}}}, true,
         Kind::Failed},
        {"a function error", invocation::FunctionOutcome{FunctionError{"Boom", "no"}}, false,
         Kind::Failed, 0, "Unhandled"},
        {"an invocation error", AwsError("ResourceNotFoundException", "gone", 404), true,
         Kind::Failed, 0, std::nullopt, 404},
        {"a state", invocation::FunctionOutcome{Returned{json{{"state", {{"count", 3}}}}}}, true,
         Kind::Success, 0, std::nullopt, 200, json{{"count", 3}}},
        {"a state that is no object", invocation::FunctionOutcome{Returned{json{{"state", 3}}}},
         false, Kind::Success},
    };
    for (const auto& c : cases) {
        // All rows share the same records, which verdict takes by const reference.
        const auto got = verdict(c.result, c.report, records);
        EXPECT_EQ(got.kind, c.kind) << c.name;
        // Compared for every kind, so a failed or successful verdict must leave the index at 0.
        EXPECT_EQ(got.index, c.index) << c.name;
        EXPECT_EQ(got.function_error, c.error) << c.name;
        EXPECT_EQ(got.status, c.status) << c.name;
        // Likewise, partial and failed verdicts must keep the state at {}.
        EXPECT_EQ(got.state, c.state) << c.name;
    }
}

}  // namespace
}  // namespace quoravin::services::lambda::mappings::response
