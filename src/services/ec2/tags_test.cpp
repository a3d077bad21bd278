/*
 * Tests adding, removing, listing and paging tags on a small ledger with a VPC, a security group,
 * an instance and a key pair. Tests change tags through ResourceTags and read them back with
 * tags_of, or from the notes of a fake machine service when a keeper is set. Refusals are checked
 * for their error and for leaving tags and events as they were, and paged listings are compared
 * with the whole listing.
 */
#include "services/ec2/tags.hpp"

#include <gtest/gtest.h>

#include "models/ec2/record.hpp"
#include "models/error.hpp"
#include "test_support/ec2_components.hpp"
#include "test_support/error_of.hpp"
#include "test_support/ec2_records.hpp"
#include "test_support/fake_machines.hpp"

namespace quoravin::services::ec2::tags {
namespace {

using nlohmann::json;

// The security group's keys are stored out of order and i-1 starts without tags, which the listing
// test relies on. The key pair is stored under its name, deploy, while requests use its ID,
// key-0123.
struct Fixture : SeededLedger {
    Fixture()
        : SeededLedger([](Editor& e) {
              e.insert_new<ledger::Vpc>(
                  "vpc-1", t::vpc("vpc-1", {{"Name", "a"}, {"env", "dev"}, {"team", "x"}}));
              e.insert_new<ledger::SecurityGroup>(
                  "sg-1", t::group("sg-1", "vpc-1", {{"b", "1"}, {"a", "2"}}));
              e.insert_new<ledger::Instance>("i-1", t::instance("i-1", "subnet-1", "vpc-1"));
              e.insert_new<ledger::KeyPair>("deploy", t::key_pair("deploy", "key-0123"));
          }) {}

    // Anything without one of the three prefixes is looked up as a key pair name, so pass "deploy"
    // here and not "key-0123".
    std::vector<Tag> tags_of(const std::string& id) const {
        return ledger->read(east, [&](const Ec2State& s) {
            if (id.starts_with("vpc-")) return s.vpcs.at(id)->tags;
            if (id.starts_with("sg-")) return s.security_groups.at(id)->tags;
            if (id.starts_with("i-")) return s.instances.at(id)->tags;
            return s.key_pairs.at(id)->tags;
        });
    }

    ResourceTags tags{ledger};
};

TEST(Ec2Tags, MergesRequestedTagsIntoEachResource) {
    Fixture f;
    // A replaced key loses its old place: Name was first and ends up last.
    f.tags.create(east, {"vpc-1"}, {{"Name", "b"}});
    EXPECT_EQ(f.tags_of("vpc-1"), (std::vector<Tag>{{"env", "dev"}, {"team", "x"}, {"Name", "b"}}));
    // Replacing works against the existing tags only, so two tags with the same key in one request
    // are both kept.
    f.tags.create(east, {"i-1", "sg-1"}, {{"k", "1"}, {"k", "2"}});
    EXPECT_EQ(f.tags_of("i-1"), (std::vector<Tag>{{"k", "1"}, {"k", "2"}}));
    // Only the exact lower-case prefix "aws:" is reserved; "aws" without the colon and "AWS:x"
    // pass.
    f.tags.create(east, {"key-0123"}, {{"aws", "x"}, {"AWS:x", "y"}});
    EXPECT_EQ(f.tags_of("deploy").size(), 2u);
}

TEST(Ec2Tags, RefusesWithTheFirstFailureAndChangesNothing) {
    Fixture f;
    f.events.take();
    struct Case {
        std::vector<std::string> ids;
        std::vector<Tag> tags;
        std::string code;
        int status;
        std::string message;
    };
    const std::vector<Tag> one{{"Name", "z"}};
    // Most rows name the valid vpc-1 ahead of the failing ID, so its edit has been made by the
    // time the request fails and must be dropped. In the last row two IDs are unknown and the
    // first one named, i-9, is reported. An empty message means that only code and status are
    // compared.
    const std::vector<Case> cases{
        {{}, one, "MissingParameter", 400, ""},
        {{"vpc-1"}, {}, "MissingParameter", 400, ""},
        {{"vpc-1"},
         {{"ok", "1"}, {"aws:x", "1"}},
         "InvalidParameterValue",
         400,
         "Tag keys starting with 'aws:' are reserved for internal use: aws:x"},
        {{"vpc-1", "subnet-9"},
         one,
         "InvalidSubnetID.NotFound",
         404,
         "The subnet ID 'subnet-9' does not exist"},
        {{"vpc-1", "vpc"}, one, "InvalidID", 400, "The ID 'vpc' is not valid"},
        {{"vpc-1", ""}, one, "InvalidID", 400, "The ID '' is not valid"},
        {{"vpc-1", "VPC-1"}, one, "InvalidID", 400, "The ID 'VPC-1' is not valid"},
        {{"vpc-1", "nat-1"}, one, "InvalidID", 400, "The ID 'nat-1' is not valid"},
        {{"vpc-cidr-assoc-1"},
         one,
         "InvalidVpcID.NotFound",
         404,
         "The vpc ID 'vpc-cidr-assoc-1' does not exist"},
        {{"vpc-1", "key-9"},
         one,
         "InvalidKeyPair.NotFound",
         404,
         "The key pair ID 'key-9' does not exist"},
        {{"vpc-1", "i-9", "subnet-9"},
         one,
         "InvalidInstanceID.NotFound",
         404,
         "The instance ID 'i-9' does not exist"},
    };
    for (const auto& c : cases) {
        const auto error = test_support::error_of([&] { f.tags.create(east, c.ids, c.tags); });
        EXPECT_EQ(error.code, c.code) << error.message;
        EXPECT_EQ(error.status, c.status);
        if (!c.message.empty()) {
            EXPECT_EQ(error.message, c.message);
        }
    }
    // After all the refusals vpc-1 still has its seeded tags in their seeded order.
    EXPECT_EQ(f.tags_of("vpc-1"), (std::vector<Tag>{{"Name", "a"}, {"env", "dev"}, {"team", "x"}}));
    EXPECT_TRUE(f.events.take().empty());
}

TEST(Ec2Tags, HoldsAtMostFiftyTags) {
    Fixture f;
    std::vector<Tag> many;
    for (int n = 0; n < 46; ++n) many.push_back({"k" + std::to_string(n), "v"});
    f.tags.create(east, {"vpc-1"}, many);                               // 3 + 46 = 49
    f.tags.create(east, {"vpc-1"}, {{"Name", "new"}, {"extra", "1"}});  // one replaces: 50
    EXPECT_EQ(f.tags_of("vpc-1").size(), 50u);
    // At 50 tags one more new key would make 51. The list must then stay at 50.
    const auto error = test_support::error_of([&] { f.tags.create(east, {"vpc-1"}, {{"more", "1"}}); });
    EXPECT_EQ(error.code, "TagLimitExceeded");
    EXPECT_EQ(error.message, "The maximum number of tags (50) has been exceeded");
    EXPECT_EQ(f.tags_of("vpc-1").size(), 50u);
}

TEST(Ec2Tags, DeletesByKeyOrByKeyAndValue) {
    Fixture f;
    // The value "other" does not match Name=a, so that tag stays, while env is given without a
    // value and goes whatever it holds.
    f.tags.remove(east, {"vpc-1"}, {{"Name", std::string("other")}, {"env", std::nullopt}});
    EXPECT_EQ(f.tags_of("vpc-1"), (std::vector<Tag>{{"Name", "a"}, {"team", "x"}}));
    // Removing a key the resource does not have is not an error.
    f.tags.remove(east, {"vpc-1"}, {{"Name", std::string("a")}, {"absent", std::nullopt}});
    EXPECT_EQ(f.tags_of("vpc-1"), (std::vector<Tag>{{"team", "x"}}));
    const auto error = test_support::error_of([&] { f.tags.remove(east, {"vpc-1", "sg-9"}, {}); });
    EXPECT_EQ(error.code, "InvalidGroup.NotFound");
}

TEST(Ec2Tags, PublishesForNetworkResourcesAndKeyPairsButNotInstances) {
    Fixture f;
    f.events.take();
    f.tags.create(east, {"i-1"}, {{"Name", "web"}});
    // Changing an instance's tags publishes nothing here.
    EXPECT_TRUE(f.events.take().empty());
    f.tags.create(east, {"key-0123", "sg-1"}, {{"Name", "x"}});
    // The group comes first although the request named the key pair first, so the order does not
    // follow the request. The key pair's event carries its name, not its ID.
    EXPECT_EQ(f.events.take(), (std::vector<json>{t::network_event("security-group", "sg-1"),
                                                  t::network_event("key-pair", "deploy")}));
    f.tags.create(east, {"sg-1"}, {{"Name", "x"}});  // no tag changes
    EXPECT_TRUE(f.events.take().empty());
}

TEST(Ec2Tags, AnInstancesTagsAreKeptOnItsMachineBeforeTheAnswerOrTakenBack) {
    Fixture f;
    const auto machines = std::make_shared<test_support::FakeMachines>();
    machines->machines["i-1"] = clients::machines::MachineState::Running;
    f.tags.with_keeper(std::make_shared<const keeper::Keeper>(machines));
    // Reads the tags noted for i-1 back into a list; at() throws if nothing was noted.
    const auto kept = [&] {
        return models::ec2::record::parse_tags(machines->notes.at("i-1").tags.value());
    };
    // Naming i-1 twice merges the same two tags twice, and the second merge replaces the first, so
    // the list still has two.
    f.tags.create(east, {"i-1", "vpc-1", "i-1"}, {{"Team", "green"}, {"Owner", "ops"}});
    EXPECT_EQ(kept(), f.tags_of("i-1"));
    EXPECT_EQ(machines->notes.size(), 1u);  // only instances live on a machine
    f.tags.remove(east, {"i-1"}, {{"Owner", std::nullopt}});
    EXPECT_EQ(kept(), (std::vector<Tag>{{"Team", "green"}}));
    // A tag note leaves the requested state unset.
    EXPECT_EQ(machines->notes.at("i-1").requested_state, std::nullopt);

    // From here on the fake refuses to take notes.
    machines->note_failure = "Error: LXD is down";
    const auto vpc_tags = f.tags_of("vpc-1");
    // vpc-1 has no machine, yet its new tag must be taken back too, since the request fails as a
    // whole.
    const auto refusal = error_of([&] { f.tags.create(east, {"vpc-1", "i-1"}, {{"Team", "red"}}); });
    EXPECT_EQ(refusal.code, "InternalFailure");
    EXPECT_NE(refusal.message.find("i-1"), std::string::npos);
    EXPECT_EQ(f.tags_of("i-1"), (std::vector<Tag>{{"Team", "green"}}));
    EXPECT_EQ(f.tags_of("vpc-1"), vpc_tags);
    // The note on the machine still holds the tags from before the failed request.
    EXPECT_EQ(kept(), (std::vector<Tag>{{"Team", "green"}}));
}

TEST(Ec2Tags, ListsRowsByResourceIdThenKeyAndPagesThemAlike) {
    Fixture f;
    // The keys are given as z, a, so the listing has to sort them to pass.
    f.tags.create(east, {"i-1"}, {{"z", "1"}, {"a", "2"}});
    f.tags.create(east, {"key-0123"}, {{"owner", "me"}});
    const auto all = f.tags.describe(east, {});
    std::vector<std::string> order;
    for (const auto& row : all) order.push_back(row.resource_id + ":" + row.key);
    // Keys compare by character code, so the capital in Name puts it ahead of env.
    EXPECT_EQ(order, (std::vector<std::string>{"i-1:a", "i-1:z", "key-0123:owner", "sg-1:a",
                                               "sg-1:b", "vpc-1:Name", "vpc-1:env", "vpc-1:team"}));
    EXPECT_EQ(all[2].resource_type, "key-pair");
    // Every filter set gives, page by page, the rows of the whole listing.
    const std::vector<std::vector<DescribeFilter>> filter_sets{
        {},
        {{"resource-type", {"security-group", "vpc"}}},
        {{"resource-id", {"vpc-1", "i-*", "i-1"}}},
        {{"key", {"a", "Name"}}, {"resource-type", {"v*"}}},
        {{"value", {"?"}}},
        {{"tag-key", {"*"}}},
    };
    for (const auto& filters : filter_sets) {
        const auto whole = f.tags.describe(east, filters);
        std::vector<TagDescription> paged;
        PageRequest request{2, std::nullopt};
        // With two rows a page the eight rows take about four rounds, so ten are ample, and the
        // bound ends the loop even if tokens kept coming.
        for (int n = 0; n < 10; ++n) {
            const auto page = f.tags.page(east, filters, request);
            paged.insert(paged.end(), page.items.begin(), page.items.end());
            if (!page.next_token) break;
            request.next_token = page.next_token;
        }
        EXPECT_EQ(paged, whole) << filters.size();
    }
    // A filter name that does not exist is an error, not an empty listing.
    const auto error = test_support::error_of([&] { f.tags.describe(east, {{"resource", {"x"}}}); });
    EXPECT_EQ(error.message, "The filter 'resource' is invalid");
}

}  // namespace
}  // namespace quoravin::services::ec2::tags
