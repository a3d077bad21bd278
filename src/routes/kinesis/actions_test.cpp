/*
 * Checks which IAM action and resource targets() gives for sample calls, and that it gives nothing
 * for operations outside its map. The table goes through expect_targets with one shared scope; the
 * refusal for a call that names no stream is checked separately.
 */
#include "routes/kinesis/actions.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "test_support/action_targets.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::kinesis::actions {
namespace {

using nlohmann::json;

TEST(KinesisTargets, ActionsAndResources) {
    const Scope scope{"us-east-1", "000000000000"};
    const std::string stream = "arn:aws:kinesis:us-east-1:000000000000:stream/";
    // Region and account differ from the scope's, so an ARN rebuilt from the scope instead of
    // passed through would show.
    const std::string other = "arn:aws:kinesis:eu-west-1:111111111111:stream/o";
    // A StreamARN that is not a string, such as 5, counts as absent here, and the name decides.
    const test_support::TargetCase cases[] = {
        {"CreateStream",
         {{"StreamName", "orders"}},
         Targets{{"kinesis:CreateStream", stream + "orders"}}},
        // The ARN wins over the name, and passes unchanged.
        {"DescribeStream",
         {{"StreamName", "orders"}, {"StreamARN", other}},
         Targets{{"kinesis:DescribeStream", other}}},
        {"GetShardIterator",
         {{"StreamName", "orders"}, {"StreamARN", 5}},
         Targets{{"kinesis:GetShardIterator", stream + "orders"}}},
        {"GetRecords", {{"ShardIterator", "local-1-1"}}, Targets{{"kinesis:GetRecords", "*"}}},
        {"GetRecords", {{"StreamARN", other}}, Targets{{"kinesis:GetRecords", other}}},
        {"ListStreams", json::object(), Targets{{"kinesis:ListStreams", "*"}}},
        {"PutRecord", {{"StreamName", "orders"}}, std::nullopt},
        {"PutRecords", {{"StreamName", "orders"}}, std::nullopt},
    };
    test_support::expect_targets(cases, scope, targets);
    const auto missing =
        test_support::refusal_of([&] { targets("DescribeStream", scope, Input(json::object())); });
    EXPECT_EQ(missing.code, "MissingParameter");
    // Only the member's name is looked for, so the message may be reworded.
    EXPECT_NE(missing.message.find("StreamName"), std::string::npos) << missing.message;
}

}  // namespace
}  // namespace quoravin::routes::kinesis::actions
