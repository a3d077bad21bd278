/*
 * Runs ObservedStore over an in-memory inner store and a hub that writes to an in-memory journal,
 * then checks the events that come out. A save only queues notifications; they become journal
 * records when Fixture::events runs a delivery pass, so the tests call it after a save both to
 * read the events and to clear them before the next step. One test leaves the store aside and
 * checks directly which ARNs are tracked and what alters a digest.
 */
#include "services/observability/catalog/observed_store.hpp"

#include <gtest/gtest.h>

#include "test_support/memory_snapshot_store.hpp"
#include "models/error.hpp"
#include "services/context/context.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::services::observability::catalog {
namespace {

using clients::catalog::MemorySnapshotStore;

const std::string account = "123456789012";

std::string queue_arn(const std::string& region, const std::string& name) {
    return "arn:aws:sqs:" + region + ":" + account + ":" + name;
}

// Changing delay alters the content of a resource while its ARN stays the same, which gives the
// tests a changed resource rather than an added one.
nlohmann::json queue(const std::string& region, const std::string& name, int delay = 0) {
    return {{"arn", queue_arn(region, name)}, {"name", name}, {"delay", delay}};
}

// The hub is held here because the store keeps only a weak reference to it. Members are
// initialised in declaration order, so journal must stay ahead of hub and inner ahead of store,
// whose initialisers use them.
struct Fixture {
    Fixture()
        : journal(journal::Journal::memory(account, 10'000'000)),
          hub(Observability::create(ObservabilityConfig{}, account,
                                    RegionCatalog({Region("us-east-1"), Region("us-west-2")}),
                                    std::make_shared<clock::ManualClock>(),
                                    std::make_shared<ids::SequentialIds>(), journal)),
          inner(std::make_shared<MemorySnapshotStore>()),
          store(inner, "sqs") {
        store.with_observability(hub);
    }

    // The resource events that the next delivery pass records, oldest first.
    std::vector<nlohmann::json> events() {
        hub->deliver_due();
        std::vector<nlohmann::json> out;
        for (const auto& record : journal->reads().records()) {
            if (record->kind == "resource" && record->sequence > seen)
                out.push_back(record->payload);
            // Advances past records of other kinds too, so the next call returns only what was
            // recorded since.
            seen = std::max(seen, record->sequence);
        }
        return out;
    }

    std::shared_ptr<journal::Journal> journal;
    std::shared_ptr<Observability> hub;
    std::shared_ptr<MemorySnapshotStore> inner;
    ObservedStore store;
    std::uint64_t seen = 0;
};

nlohmann::json committed(std::uint64_t omitted) {
    return {{"committed", true}, {"omittedResources", omitted}};
}

TEST(ObservedStore, ReportsTheChangedResourceOnceThenNothingForTheSameDocument) {
    Fixture f;
    nlohmann::json document = {{"queues", {queue("us-east-1", "a"), queue("us-east-1", "b")}}};
    f.store.save(document);
    auto first = f.events();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["source"], "quoravin.sqs");
    EXPECT_EQ(first[0]["detail-type"], "Catalog Configuration Changed");
    EXPECT_EQ(first[0]["region"], "us-east-1");
    EXPECT_EQ(first[0]["resources"],
              nlohmann::json({queue_arn("us-east-1", "a"), queue_arn("us-east-1", "b")}));
    EXPECT_EQ(first[0]["detail"], committed(0));

    // Only the digest of b differs now, so a is not named although the whole document is saved
    // again.
    document["queues"][1]["delay"] = 5;
    f.store.save(document);
    auto changed = f.events();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0]["resources"], nlohmann::json({queue_arn("us-east-1", "b")}));
    EXPECT_EQ(changed[0]["detail"], committed(0));

    // An unchanged document still reaches the inner store, hence three saves, but produces no
    // event.
    f.store.save(document);
    EXPECT_TRUE(f.events().empty());
    EXPECT_EQ(f.inner->saves(), 3u);
}

TEST(ObservedStore, RemovedResourcesComeAfterAddedAndChangedOnes) {
    Fixture f;
    f.store.save({{"queues", {queue("us-east-1", "a"), queue("us-east-1", "m")}}});
    f.events();
    // Here m is edited, z is new and a is gone, so one save covers the three kinds of change.
    f.store.save({{"queues", {queue("us-east-1", "m", 1), queue("us-east-1", "z")}}});
    auto events = f.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["resources"],
              nlohmann::json({queue_arn("us-east-1", "m"), queue_arn("us-east-1", "z"),
                              queue_arn("us-east-1", "a")}));
}

TEST(ObservedStore, OneEventPerRegionWithAtMost32Resources) {
    Fixture f;
    auto queues = nlohmann::json::array();
    // Starting at 100 keeps the numbers at three digits, so text order and numeric order agree;
    // with q0 to q39, q10 would sort before q2. The 32 ARNs named are then q100 to q131, and q132
    // to q139 are the 8 omitted.
    for (int i = 0; i < 40; ++i)
        queues.push_back(queue("us-west-2", "q" + std::to_string(100 + i)));
    queues.push_back(queue("us-east-1", "east"));
    queues.push_back(queue("eu-north-9", "unconfigured"));  // left out of every event
    f.store.save({{"queues", queues}});
    auto events = f.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["region"], "us-east-1");
    EXPECT_EQ(events[0]["resources"], nlohmann::json({queue_arn("us-east-1", "east")}));
    EXPECT_EQ(events[1]["region"], "us-west-2");
    ASSERT_EQ(events[1]["resources"].size(), 32u);
    EXPECT_EQ(events[1]["resources"][0], queue_arn("us-west-2", "q100"));
    EXPECT_EQ(events[1]["resources"][31], queue_arn("us-west-2", "q131"));
    EXPECT_EQ(events[1]["detail"], committed(8));
}

TEST(ObservedStore, AChangeOutsideResourcesGoesToTheRequestsRegionElseTheHistoryRegion) {
    struct Case {
        std::optional<std::string> request_region;
        std::string region;
    };
    // The first region is configured and is used as it stands; mars-1 is not configured and the
    // last case has no request, so both fall back to the history region.
    const Case cases[] = {{"us-west-2", "us-west-2"}, {"mars-1", "us-east-1"}, {{}, "us-east-1"}};
    for (const auto& c : cases) {
        Fixture f;
        f.store.save({{"settings", {{"retention", 1}}}, {"queues", {queue("us-east-1", "a")}}});
        f.events();
        {
            // The scope ends before events() runs the delivery pass, so the request id and lineage
            // checked below must have been captured when the save queued the notification.
            std::optional<ContextScope> scope;
            if (c.request_region) scope.emplace(RequestContext{"req-1", {"l1"}, *c.request_region});
            f.store.save({{"settings", {{"retention", 2}}}, {"queues", {queue("us-east-1", "a")}}});
        }
        auto events = f.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["region"], c.region);
        EXPECT_EQ(events[0]["resources"], nlohmann::json::array());
        // The event carries the request that saved the catalog, recorded later by the pass.
        if (c.request_region) {
            EXPECT_EQ(events[0]["detail"]["requestId"], "req-1");
            EXPECT_EQ(events[0]["quoravin"]["lineage"], nlohmann::json({"l1"}));
        } else {
            EXPECT_EQ(events[0]["detail"], committed(0));
            EXPECT_EQ(events[0]["quoravin"]["lineage"], nlohmann::json::array());
        }
    }
}

TEST(ResourceDigests, WhatIsTrackedAndWhatChangesADigest) {
    const std::string arn = queue_arn("us-east-1", "a");
    auto digests = [](const nlohmann::json& document) {
        ResourceDigests out;
        resource_digests::visit(document, out, 0);
        return out;
    };
    // Wraps the object in the given number of parents, so levels is the depth at which visit meets
    // it: 8 is still tracked, 9 is not.
    auto nested = [](nlohmann::json inner, int levels) {
        for (int i = 0; i < levels; ++i) inner = {{"a", inner}};
        return inner;
    };
    // The prefix has 22 characters, so 491 more make 513, one over the longest ARN tracked.
    const std::string long_arn = "arn:aws:sqs:us-east-1:" + std::string(491, 'x');
    ASSERT_EQ(long_arn.size(), 513u);
    EXPECT_EQ(digests(nested({{"arn", long_arn}}, 1)).size(), 0u);
    EXPECT_EQ(digests(nested({{"arn", long_arn.substr(0, 512)}}, 1)).size(), 1u);
    EXPECT_EQ(digests({{"arn", "arn:aws-cn:sqs:cn-north-1:1:q"}}).size(), 0u);
    EXPECT_EQ(digests(nested({{"arn", arn}}, 8)).size(), 1u);
    EXPECT_EQ(digests(nested({{"arn", arn}}, 9)).size(), 0u);
    // An ARN inside tags or policy does not become a resource of its own.
    EXPECT_EQ(digests({{"tags", {{"arn", arn}}}, {"policy", {{"Arn", arn}}}}).size(), 0u);

    // Editing the tags of a resource changes its digest; each identifier key contributes.
    const nlohmann::json tagged = {{"arn", arn}, {"tags", {{"k", "1"}}}};
    auto retagged = tagged;
    retagged["tags"]["k"] = "2";
    EXPECT_NE(digests(tagged).at(arn), digests(retagged).at(arn));
    const nlohmann::json twice = {{"arn", arn}, {"QueueArn", arn}};
    EXPECT_NE(digests(twice).at(arn), digests({{"arn", arn}}).at(arn));
}

TEST(ObservedStore, LoadSetsTheBaseAndAFailedSaveReportsNothingAndKeepsIt) {
    Fixture f;
    const nlohmann::json document = {{"queues", {queue("us-east-1", "a")}}};
    // Saving straight to inner leaves the store without a base, so the quiet save after load shows
    // that load set it.
    f.inner->save(document);
    EXPECT_EQ(f.store.load(), document);
    f.store.save(document);
    EXPECT_TRUE(f.events().empty());

    auto changed = document;
    changed["queues"][0]["delay"] = 9;
    f.inner->fail_next_save(AwsError::internal("disk full"));
    EXPECT_THROW(f.store.save(changed), AwsError);
    EXPECT_TRUE(f.events().empty());
    f.store.save(changed);  // still compared with the last document that was stored
    ASSERT_EQ(f.events().size(), 1u);
}

TEST(ObservedStore, The129thNotificationBetweenPassesIsRejectedAndCounted) {
    Fixture f;
    // The generation differs each time and the documents hold no ARNs, so each save queues one
    // notification without resources: 128 fit and the last is rejected.
    for (int i = 0; i < 129; ++i) f.store.save({{"generation", i}});
    auto status = f.hub->status();
    EXPECT_EQ(status["pendingCommitNotifications"], 128);
    EXPECT_EQ(status["rejectedCommitNotifications"], 1);
    EXPECT_EQ(status["backlog"], 128);
    EXPECT_EQ(f.events().size(), 128u);
    status = f.hub->status();
    EXPECT_EQ(status["pendingCommitNotifications"], 0);
    EXPECT_EQ(status["backlog"], 128);  // now as journal records, one receipt each
}

}  // namespace
}  // namespace quoravin::services::observability::catalog
