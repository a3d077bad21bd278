#include "services/elbv2/metadata.hpp"

#include <gtest/gtest.h>

#include "test_support/elbv2_world.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::elbv2 {
namespace {
namespace metadata_cases {

using namespace test_support::elbv2_refusals;

const auto not_found = resource("ResourceNotFound");

class Elbv2Metadata : public ::testing::Test {
  protected:
    void SetUp() override {
        web = world.balancer();
        api = world.group();
        listener = world.listener(web.arn, api.arn);
        rule = world.elbv2->listener_rules().create(world.east, listener.arn, 1,
                                                    {{"path-pattern", {"/a"}}}, api.arn);
    }
    Elbv2& elbv2() { return *world.elbv2; }
    std::vector<Tag> tags_of(const std::string& arn) {
        return elbv2().metadata().tags(world.east, {arn})[0].second;
    }

    test_support::Elbv2World world;
    LoadBalancer web;
    TargetGroup api;
    Listener listener;
    ListenerRule rule;
};

TEST_F(Elbv2Metadata, AttributesAreTheDefaultsOfWhatTheArnNames) {
    using Changes = std::vector<std::pair<std::string, std::string>>;
    const auto balancer = elbv2().metadata().attributes(world.east, web.arn, {});
    EXPECT_EQ(balancer.size(), 20u);
    EXPECT_EQ(balancer.at("idle_timeout.timeout_seconds"), "60");
    EXPECT_EQ(elbv2().metadata().attributes(
                  world.east, web.arn,
                  Changes{{"idle_timeout.timeout_seconds", "60"}, {"access_logs.s3.bucket", ""}}),
              balancer);
    EXPECT_EQ(elbv2().metadata().attributes(world.east, api.arn, {}).size(), 14u);
    EXPECT_EQ(elbv2().metadata().attributes(world.east, listener.arn, {}).size(), 11u);
    EXPECT_EQ(elbv2().metadata().attributes(world.east, rule.arn, {}),
              metadata::listener_attributes());
    const struct {
        std::string arn;
        Changes changes;
        Refusal refusal;
    } cases[] = {
        {web.arn,
         {{"idle_timeout.timeout_seconds", "120"}},
         invalid("Only default ELB attributes are supported: idle_timeout.timeout_seconds=120")},
        {web.arn,
         {{"stickiness.enabled", "false"}},
         invalid("Only default ELB attributes are supported: stickiness.enabled=false")},
        {api.arn,
         {{"stickiness.enabled", "false"}, {"stickiness.type", "LB_COOKIE"}},
         invalid("Only default ELB attributes are supported: stickiness.type=LB_COOKIE")},
        {listener.arn + "/default", {}, not_found},
        {web.arn + "x", {}, not_found},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { elbv2().metadata().attributes(world.east, c.arn, c.changes); }),
                  c.refusal);
    }
    EXPECT_EQ(metadata::lambda_group_attributes().size(), 1u);
}

TEST_F(Elbv2Metadata, ChangedTagsMoveToTheEnd) {
    elbv2().metadata().change_tags(world.east, {web.arn}, {{"a", "1"}, {"b", "2"}}, {});
    elbv2().metadata().change_tags(world.east, {web.arn}, {{"a", "3"}}, {});
    EXPECT_EQ(tags_of(web.arn), (std::vector<Tag>{{"b", "2"}, {"a", "3"}}));
    elbv2().metadata().change_tags(world.east, {web.arn}, {{"c", "4"}}, {"b", "c", "zz"});
    EXPECT_EQ(tags_of(web.arn), (std::vector<Tag>{{"a", "3"}, {"c", "4"}}));
    elbv2().metadata().change_tags(world.east, {web.arn}, {}, {"a"});
    EXPECT_EQ(tags_of(web.arn), (std::vector<Tag>{{"c", "4"}}));
    EXPECT_TRUE(tags_of(api.arn).empty());
    EXPECT_TRUE(elbv2().metadata().tags(world.east, {}).empty());
    const auto described = elbv2().metadata().tags(world.east, {api.arn, web.arn});
    EXPECT_EQ(described[0].first, api.arn);
    EXPECT_EQ(described[1].first, web.arn);
}

TEST_F(Elbv2Metadata, TagLimitsAndUnknownArnsChangeNothing) {
    elbv2().metadata().change_tags(world.east, {web.arn}, {{"a", "1"}}, {});
    const struct {
        Tag tag;
        bool valid;
    } limits[] = {
        {{std::string(128, 'k'), ""}, true},
        {{std::string(129, 'k'), ""}, false},
        {{"k", std::string(256, 'v')}, true},
        {{"k", std::string(257, 'v')}, false},
        {{"", "v"}, false},
        {{"aws:owned", "v"}, true},
    };
    for (const auto& c : limits) {
        if (c.valid) {
            EXPECT_NO_THROW(Metadata::validate_tags({c.tag}));
        } else {
            EXPECT_EQ(refusal_of([&] { Metadata::validate_tags({c.tag}); }),
                      invalid("Invalid tag"));
            EXPECT_EQ(refusal_of([&] {
                          elbv2().metadata().change_tags(world.east, {web.arn}, {c.tag}, {});
                      }),
                      invalid("Invalid tag"));
        }
    }
    EXPECT_EQ(
        refusal_of([&] {
            elbv2().metadata().change_tags(world.east, {web.arn, web.arn + "x"}, {{"a", "9"}}, {});
        }),
        not_found);
    EXPECT_EQ(tags_of(web.arn), (std::vector<Tag>{{"a", "1"}}));
    EXPECT_EQ(refusal_of([&] {
                  elbv2().metadata().tags(world.east, {web.arn, "arn:nothing"});
              }),
              not_found);
}

}  // namespace metadata_cases
}  // namespace
}  // namespace quoravin::services::elbv2
