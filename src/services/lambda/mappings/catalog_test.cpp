#include "services/lambda/mappings/catalog.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::services::lambda::mappings::catalog {
namespace {

using invocation::ShardPosition;
using invocation::SourceShard;
using models::lambda_mapping::MappingState;
using test_support::Refusal;
using test_support::refusal_of;

const Refusal not_found{"ResourceNotFoundException", "The resource you requested does not exist.",
                        404};

EventSourceMapping mapping(std::string uuid, std::string function = "arn:f") {
    EventSourceMapping out;
    out.uuid = std::move(uuid);
    out.event_source_arn = "arn:aws:dynamodb:us-east-1:000000000000:table/t/stream/s";
    out.function_arn = std::move(function);
    return out;
}

// The rule of an update that keeps the mapping as it is, as the service's rule for a resting
// state would.
EventSourceMapping same(const EventSourceMapping& current) { return current; }

TEST(MappingCatalog, DuplicatesAndMissingMappingsAreRefused) {
    MappingCatalog catalog;
    catalog.insert(mapping("u1"));
    EXPECT_EQ(refusal_of([&] { catalog.insert(mapping("u2")); }),
              (Refusal{"ResourceConflictException",
                       "The event source arn (arn:aws:dynamodb:us-east-1:000000000000:table/t/"
                       "stream/s) and function (arn:f) provided mapping already exists. Please "
                       "update or delete the existing mapping with UUID u1",
                       409}));
    // Another function text (a qualified one, say) is another mapping.
    catalog.insert(mapping("u3", "arn:f:1"));
    ASSERT_EQ(catalog.all().size(), 2u);
    EXPECT_EQ(catalog.all()[1].uuid, "u3");

    EXPECT_EQ(refusal_of([&] { catalog.get("none"); }), not_found);
    EXPECT_EQ(refusal_of([&] { catalog.revise("none", same); }), not_found);
    catalog.note("none", "x");  // nothing to note on, nothing reported
    EXPECT_FALSE(catalog.settle("none", 0));
    EXPECT_FALSE(catalog.claim({"none", "s", 0}));
    EXPECT_TRUE(catalog.checkpoints("none").empty());
}

TEST(MappingCatalog, GenerationsFenceStaleTransitionsAndLoops) {
    MappingCatalog catalog;
    catalog.insert(mapping("u"));
    EXPECT_FALSE(catalog.active("u", 0));  // Creating
    ASSERT_TRUE(catalog.settle("u", 0));
    EXPECT_EQ(catalog.get("u").state, MappingState::Enabled);
    EXPECT_TRUE(catalog.active("u", 0));

    const auto [disabling, generation] = catalog.revise("u", [](const EventSourceMapping& m) {
        auto out = m;
        out.enabled = false;
        out.state = MappingState::Disabling;
        return out;
    });
    EXPECT_EQ(generation, 1u);
    // The loop of generation 0 stops, though the mapping still reads as it was.
    EXPECT_FALSE(catalog.active("u", 0));
    // A stale transition settles nothing; the current one does.
    EXPECT_FALSE(catalog.settle("u", 0));
    EXPECT_EQ(catalog.get("u").state, MappingState::Disabling);
    EXPECT_EQ(catalog.settle("u", 1)->state, MappingState::Disabled);

    // A refused rule changes nothing, the generation included.
    EXPECT_EQ(refusal_of([&] { catalog.revise("u", [](const EventSourceMapping&) -> EventSourceMapping {
                  throw AwsError("Refused", "no", 409);
              }); }).code,
              "Refused");
    const auto [deleting, next] = catalog.revise("u", MappingCatalog::deleting);
    EXPECT_EQ((deleting.state), MappingState::Deleting);
    EXPECT_EQ(next, 2u);
    // While Deleting the mapping is still read, and a second delete is refused.
    EXPECT_EQ(catalog.get("u").state, MappingState::Deleting);
    EXPECT_EQ(refusal_of([&] { catalog.revise("u", MappingCatalog::deleting); }),
              (Refusal{"ResourceInUseException",
                       "Cannot update the event source mapping because it is in use. Its state "
                       "is Deleting.",
                       409}));
    EXPECT_FALSE(catalog.settle("u", 1));  // stale: the entry stays
    EXPECT_EQ(catalog.all().size(), 1u);
    EXPECT_FALSE(catalog.settle("u", 2));  // removed
    EXPECT_EQ(refusal_of([&] { catalog.get("u"); }), not_found);
}

TEST(MappingCatalog, ClaimsSeedsAndCheckpoints) {
    MappingCatalog catalog;
    catalog.insert(mapping("u"));
    const ShardTask a{"u", "shard-a", 0};
    EXPECT_FALSE(catalog.claim(a));  // not Enabled yet
    catalog.settle("u", 0);
    EXPECT_TRUE(catalog.claim(a));
    EXPECT_FALSE(catalog.claim(a));
    catalog.release(a);
    EXPECT_TRUE(catalog.claim(a));

    catalog.seed("u", {SourceShard{"shard-a", std::nullopt, false}, SourceShard{"shard-b", "shard-a", true}},
                 models::lambda_mapping::StartingPosition::Latest);
    EXPECT_EQ(catalog.checkpoints("u"),
              (std::map<std::string, Checkpoint>{
                  {"shard-a", Checkpoint{ShardPosition::latest(), false}},
                  {"shard-b", Checkpoint{ShardPosition::latest(), true}}}));
    // A finished shard is never claimed.
    EXPECT_FALSE(catalog.claim({"u", "shard-b", 0}));
    // The second seed changes nothing.
    catalog.seed("u", {}, models::lambda_mapping::StartingPosition::TrimHorizon);
    EXPECT_EQ(catalog.checkpoints("u").size(), 2u);

    EXPECT_EQ(catalog.checkpoint({"u", "shard-c", 9}), Checkpoint{});
    catalog.save(a, Checkpoint{ShardPosition::after("5"), false});
    EXPECT_EQ(catalog.checkpoint(a).position, ShardPosition::after("5"));

    // A revise drops the claims and fences the old generation's saves and releases.
    catalog.revise("u", same);
    catalog.save(a, Checkpoint{ShardPosition::after("9"), false});
    EXPECT_EQ(catalog.checkpoint(a).position, ShardPosition::after("5"));
    EXPECT_FALSE(catalog.claim(a));
    catalog.settle("u", 1);
    EXPECT_TRUE(catalog.claim({"u", "shard-a", 1}));

    MappingCatalog other;
    other.insert(mapping("v"));
    other.seed("v", {SourceShard{"s", std::nullopt, false}},
               models::lambda_mapping::StartingPosition::TrimHorizon);
    EXPECT_TRUE(other.checkpoints("v").empty());
}

}  // namespace
}  // namespace quoravin::services::lambda::mappings::catalog
