/*
 * Runs the tag, region and zone actions through the router against an in-memory account and
 * compares the rendered XML or the error text. Each test builds its own fixture, so changes made
 * in one never reach another, but within a test the calls build on each other. Expected rows are
 * mostly rendered with the same node functions the router uses; one test pins those functions to
 * literal XML, and the others rely on it for the element layout.
 */
#include "routes/ec2/meta.hpp"

#include <gtest/gtest.h>

#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "test_support/ec2_records.hpp"
#include "test_support/rendered_nodes.hpp"

namespace quoravin::routes::ec2::meta {
namespace {

namespace t = test_support::ec2;
namespace ledger = services::ec2::ledger;
using models::query::Pairs;
using models::query::QueryParams;
using test_support::rendered;

const Region east("us-east-1");
const Region west("us-west-2");

// An account with two regions, seeded straight through the ledger rather than by API calls. The
// east region holds tagged resources of several kinds; the west one holds two untagged resources,
// which show whether a lookup stays within its region.
struct World {
    World() {
        ec2.ledger()->update(east, [](ledger::Editor& e) {
            e.insert_new<ledger::Vpc>("vpc-1", t::vpc("vpc-1", {{"env", "blue"}, {"owner", "x"}}));
            e.insert_new<ledger::SecurityGroup>("sg-1",
                                                t::group("sg-1", "vpc-1", {{"env", "green"}}));
            e.insert_new<ledger::Subnet>("subnet-1", t::subnet("subnet-1", "vpc-1", {{"a", "1"}}));
            // The tags are given as z then Name but are expected back as Name then z, since
            // uppercase letters sort before lowercase ones. The insertion order of the resources
            // differs from the listing order too, so a listing that merely echoed insertion would
            // fail.
            e.insert_new<ledger::Instance>(
                "i-1", t::instance("i-1", "subnet-1", "vpc-1", ledger::InstanceState::running,
                                   {{"z", "9"}, {"Name", "web"}}));
            // The key pair is stored under its name "deploy", but its tags are addressed by the ID
            // "key-1". It starts untagged and so is missing from the first listing.
            e.insert_new<ledger::KeyPair>("deploy", t::key_pair("deploy", "key-1"));
        });
        ec2.ledger()->update(west, [](ledger::Editor& e) {
            e.insert_new<ledger::Vpc>("vpc-w", t::vpc("vpc-w"));
            e.insert_new<ledger::Instance>("i-w", t::instance("i-w", "subnet-w", "vpc-w"));
        });
    }

    // The rendered body, or "code: message" of the refusal.
    std::string run(std::string_view action, Pairs pairs, const Region& region = east) const {
        // The domain given here ends up in the region endpoints, so the expected region nodes have
        // to be built with the same one.
        const call::Call call{region, QueryParams(std::move(pairs)), "example.test"};
        try {
            const auto body = route(ec2, action, call);
            // An empty outcome means that the router does not own the action, which is different
            // from an owned action that throws.
            return body ? rendered(*body) : "not handled";
        } catch (const AwsError& error) {
            return error.code + ": " + error.message;
        }
    }
    std::string tags(Pairs pairs = {}) const { return run("DescribeTags", std::move(pairs)); }

    // Handlers take the account by const reference and change what the ledger holds, so even a
    // const World sees its tags change between calls. Sequential IDs and a manual clock keep runs
    // repeatable.
    services::ec2::Ec2 ec2{t::ec2_account,
                           RegionCatalog({east, west}),
                           {},
                           std::make_shared<services::ids::SequentialIds>(),
                           std::make_shared<services::clock::ManualClock>()};
};

// Goes through the real node function, so an expected row has the same escaping and element order
// as the answer.
std::string row(std::string_view id, std::string_view type, std::string_view key,
                std::string_view value) {
    return rendered(
        {tag_node({std::string(id), std::string(type), std::string(key), std::string(value)})});
}

// Spells the XML out in full instead of using the helpers, because a reordered or renamed element
// would otherwise change the expected and actual text together and go unnoticed in the other
// tests.
TEST(Ec2Meta, ItemElementsInTheirOrder) {
    EXPECT_EQ(rendered({region_node(Region("eu-west-1"), "amazonaws.com")}),
              "<item><regionName>eu-west-1</regionName>"
              "<regionEndpoint>ec2.eu-west-1.amazonaws.com</regionEndpoint>"
              "<optInStatus>opt-in-not-required</optInStatus></item>");
    EXPECT_EQ(row("vpc-1", "vpc", "k", "v"),
              "<item><resourceId>vpc-1</resourceId><resourceType>vpc</resourceType>"
              "<key>k</key><value>v</value></item>");
    EXPECT_EQ(rendered({zone_node({"us-east-1b", "use1-az2", "us-east-1"})}),
              "<item><zoneName>us-east-1b</zoneName><zoneId>use1-az2</zoneId>"
              "<zoneState>available</zoneState><regionName>us-east-1</regionName>"
              "<zoneType>availability-zone</zoneType><groupName>us-east-1</groupName>"
              "<networkBorderGroup>us-east-1</networkBorderGroup>"
              "<optInStatus>opt-in-not-required</optInStatus><messageSet></messageSet></item>");
}

TEST(Ec2Meta, OwnsOnlyItsActionsByTheWholeName) {
    const World w;
    // Parameters that every action would refuse: an action it does not own reads none of them.
    const Pairs bad{{"MaxResults", "1"}, {"Filter.1.Name", "color"}, {"Tag.1.Value", "v"}};
    // These differ from owned names by case, a missing or extra letter, or are empty or belong to
    // another group of actions, so neither a prefix match nor a case-blind match would pass.
    for (const std::string_view action :
         {"createtags", "CreateTag", "CreateTagsX", "DescribeTag", "", "DescribeVpcs"}) {
        EXPECT_EQ(w.run(action, bad), "not handled") << action;
    }
    // An owned action may succeed or refuse these parameters; the test only requires that it was
    // handled.
    for (const std::string_view action : {"CreateTags", "DeleteTags", "DescribeTags",
                                          "DescribeRegions", "DescribeAvailabilityZones"}) {
        EXPECT_NE(w.run(action, bad), "not handled") << action;
    }
}

TEST(Ec2Meta, DescribeTagsListsEveryTaggedResourceByIdThenKeyInPages) {
    const World w;
    // Rows are ordered by resource ID and then by key, across all resource kinds.
    const std::string all =
        row("i-1", "instance", "Name", "web") + row("i-1", "instance", "z", "9") +
        row("sg-1", "security-group", "env", "green") + row("subnet-1", "subnet", "a", "1") +
        row("vpc-1", "vpc", "env", "blue") + row("vpc-1", "vpc", "owner", "x");
    EXPECT_EQ(w.tags(), "<tagSet>" + all + "</tagSet>");
    // The tag has no Value, so its row below shows an empty one. It also brings the listing to
    // seven rows.
    EXPECT_EQ(w.run("CreateTags", {{"ResourceId.1", "key-1"}, {"Tag.1.Key", "k"}}),
              "<return>true</return>");

    // Seven rows with a page size of 5 split into five and two: the first page ends with the
    // subnet row and carries a token, and the second holds the two vpc-1 rows and no token. The
    // new key-1 row falls between i-1 and sg-1.
    const auto first = w.tags({{"MaxResults", "5"}});
    const std::string token = models::ec2::catalog::PageRequest::token(5);
    EXPECT_EQ(first, "<tagSet>" + row("i-1", "instance", "Name", "web") +
                         row("i-1", "instance", "z", "9") + row("key-1", "key-pair", "k", "") +
                         row("sg-1", "security-group", "env", "green") +
                         row("subnet-1", "subnet", "a", "1") + "</tagSet><nextToken>" + token +
                         "</nextToken>");
    EXPECT_EQ(w.tags({{"MaxResults", "5"}, {"NextToken", token}}),
              "<tagSet>" + row("vpc-1", "vpc", "env", "blue") + row("vpc-1", "vpc", "owner", "x") +
                  "</tagSet>");
    EXPECT_EQ(w.tags({{"Filter.1.Name", "resource-type"}, {"Filter.1.Value.1", "vpc"}}),
              "<tagSet>" + row("vpc-1", "vpc", "env", "blue") + row("vpc-1", "vpc", "owner", "x") +
                  "</tagSet>");
    // Only the request's region is listed.
    EXPECT_EQ(w.run("DescribeTags", {}, west), "<tagSet></tagSet>");
}

TEST(Ec2Meta, CreateTagsMergesAndDeleteTagsRemovesByKeyAndValue) {
    const World w;
    const Pairs vpc_tags{{"Filter.1.Name", "resource-id"}, {"Filter.1.Value.1", "vpc-1"}};
    const Pairs env_tags{{"Filter.1.Name", "key"}, {"Filter.1.Value.1", "env"}};
    // Only env is sent, so it changes from blue to green while owner stays: tags are merged, not
    // replaced as a set.
    EXPECT_EQ(w.run("CreateTags",
                    {{"Tag.1.Key", "env"}, {"Tag.1.Value", "green"}, {"ResourceId.1", "vpc-1"}}),
              "<return>true</return>");
    EXPECT_EQ(w.tags(vpc_tags), "<tagSet>" + row("vpc-1", "vpc", "env", "green") +
                                    row("vpc-1", "vpc", "owner", "x") + "</tagSet>");

    // Puts env back to blue so that vpc-1 and sg-1 hold different values for the same key, which
    // the removal by value below depends on.
    EXPECT_EQ(w.run("CreateTags",
                    {{"ResourceId.1", "vpc-1"}, {"Tag.1.Key", "env"}, {"Tag.1.Value", "blue"}}),
              "<return>true</return>");
    const std::string after_value =
        "<tagSet>" + row("sg-1", "security-group", "env", "green") + "</tagSet>";
    // The value has to match as well as the key: vpc-1 has env=blue and loses it, while sg-1 has
    // env=green and keeps it.
    EXPECT_EQ(w.run("DeleteTags", {{"ResourceId.1", "vpc-1"},
                                   {"ResourceId.member.2", "sg-1"},
                                   {"Tag.1.Key", "env"},
                                   {"Tag.1.Value", "blue"}}),
              "<return>true</return>");
    EXPECT_EQ(w.tags(env_tags), after_value);
    // No Tag group: every ID is still found, nothing is removed.
    EXPECT_EQ(w.run("DeleteTags", {{"ResourceId.1", "sg-1"}}), "<return>true</return>");
    EXPECT_EQ(w.tags(env_tags), after_value);
    // Without a Value the key alone decides, so the green tag goes too.
    EXPECT_EQ(w.run("DeleteTags", {{"ResourceId.1", "sg-1"}, {"Tag.1.Key", "env"}}),
              "<return>true</return>");
    EXPECT_EQ(w.tags(env_tags), "<tagSet></tagSet>");
}

// Every case runs against one fixture, and the full listing is compared after each, so a refusal
// that had already changed some resource would show up at that case.
TEST(Ec2Meta, RefusalsLeaveTheTagsAsTheyWere) {
    const World w;
    const auto before = w.tags();
    Pairs too_many{{"ResourceId.1", "sg-1"}, {"ResourceId.2", "vpc-1"}};
    // With 49 new keys sg-1 goes from 1 tag to exactly 50, which fits, but vpc-1 would go from 2
    // to 51. As sg-1 comes first in the request, the unchanged listing also proves that nothing
    // was stored on it before the limit was hit on vpc-1.
    for (int n = 1; n <= 49; ++n) {
        too_many.emplace_back("Tag." + std::to_string(n) + ".Key", "k" + std::to_string(n));
    }
    const std::string bad_filter = "InvalidParameterValue: The filter 'color' is invalid";
    const Pairs color{{"Filter.1.Name", "color"}, {"Filter.1.Value.1", "red"}};
    // Takes the first list by value, so the shared filter pairs stay as they are for the later
    // cases.
    const auto with = [](Pairs pairs, Pairs more) {
        pairs.insert(pairs.end(), more.begin(), more.end());
        return pairs;
    };
    // Several cases pair the valid vpc-1 with a second ID that fails: "nat-1" has no accepted
    // form, "i-w" exists only in the west region, and "vpc-9" does not exist. Such a request must
    // be refused as a whole, with vpc-1 untouched.
    const struct {
        std::string_view action;
        Pairs pairs;
        std::string error;
    } cases[] = {
        {"CreateTags",
         {{"Tag.1.Value", "v"}, {"ResourceId.1", "vpc-1"}},
         "MissingParameter: The request must contain the parameter Tag.N.Key"},
        {"DeleteTags",
         {{"Tag.1.Value", "v"}, {"ResourceId.1", "vpc-1"}},
         "MissingParameter: The request must contain the parameter Key"},
        {"CreateTags",
         {{"Tag.1.Key", "k"}},
         "MissingParameter: The request must contain the parameter ResourceId"},
        {"CreateTags",
         {{"ResourceId.1", "vpc-1"}},
         "MissingParameter: The request must contain the parameter Tag"},
        {"DeleteTags",
         {{"Tag.1.Key", "env"}},
         "MissingParameter: The request must contain the parameter ResourceId"},
        {"CreateTags",
         {{"ResourceId.1", "vpc-1"}, {"Tag.1.Key", "aws:x"}},
         "InvalidParameterValue: Tag keys starting with 'aws:' are reserved for internal use: "
         "aws:x"},
        {"CreateTags", too_many,
         "TagLimitExceeded: The maximum number of tags (50) has been exceeded"},
        {"CreateTags",
         {{"ResourceId.1", "vpc-1"}, {"ResourceId.2", "nat-1"}, {"Tag.1.Key", "k"}},
         "InvalidID: The ID 'nat-1' is not valid"},
        {"CreateTags",
         {{"ResourceId.1", "vpc-1"}, {"ResourceId.2", "i-w"}, {"Tag.1.Key", "k"}},
         "InvalidInstanceID.NotFound: The instance ID 'i-w' does not exist"},
        {"DeleteTags",
         {{"ResourceId.1", "vpc-1"}, {"ResourceId.2", "vpc-9"}, {"Tag.1.Key", "env"}},
         "InvalidVpcID.NotFound: The vpc ID 'vpc-9' does not exist"},
        {"DescribeTags", color, bad_filter},
        // The filters are read before the paging, whichever paging error there is.
        {"DescribeTags", with(color, {{"NextToken", "zz"}}), bad_filter},
        {"DescribeTags", with(color, {{"MaxResults", "4"}}), bad_filter},
        {"DescribeTags",
         {{"NextToken", "zz"}},
         "InvalidPaginationToken: The token 'zz' is invalid."},
        {"DescribeTags",
         {{"MaxResults", "1001"}},
         "InvalidParameterValue: Invalid value for parameter MaxResults: 1001 is outside 5..1000"},
        {"DescribeRegions",
         {{"RegionName.1", "us-east-1"}, {"RegionName.2", "eu-west-9"}},
         "InvalidParameterValue: Invalid region: eu-west-9"},
        {"DescribeRegions", color, bad_filter},
        {"DescribeAvailabilityZones",
         {{"ZoneName.1", "us-east-1d"}},
         "InvalidParameterValue: Invalid availability zone: [us-east-1d]"},
        {"DescribeAvailabilityZones", color, bad_filter},
    };
    // The text is compared whole, code and message, so the wording of each error is part of what
    // is checked.
    for (const auto& c : cases) {
        EXPECT_EQ(w.run(c.action, c.pairs), c.error) << c.action;
        EXPECT_EQ(w.tags(), before) << c.error;
    }
    // An unknown filter name that no row reaches is no error, and a paging error then stands.
    EXPECT_EQ(w.run("DescribeTags", with(color, {{"NextToken", "zz"}}), west),
              "InvalidPaginationToken: The token 'zz' is invalid.");
}

TEST(Ec2Meta, RegionsAndZones) {
    const World w;
    // Uses the same domain as the fixture's calls; another one would change the endpoint element.
    const auto region = [](const char* name) {
        return rendered({region_node(Region(name), "example.test")});
    };
    const auto zone = [](const char* name, const char* id, const char* region) {
        return rendered({zone_node({name, id, region})});
    };
    // Regions come back in full whichever region is asked, in catalog order even when the names
    // are numbered the other way round, and MaxResults has no effect on them. Zones belong to the
    // region of the call, so asking west for "us-east-1a" is an error rather than an empty set.
    // The "*west*" filter shows that filter values take wildcards.
    const struct {
        std::string_view action;
        Pairs pairs;
        Region region;
        std::string body;
    } cases[] = {
        {"DescribeRegions",
         {},
         east,
         "<regionInfo>" + region("us-east-1") + region("us-west-2") + "</regionInfo>"},
        {"DescribeRegions",
         {{"RegionName.2", "us-east-1"}, {"RegionName.1", "us-west-2"}, {"MaxResults", "1"}},
         west,
         "<regionInfo>" + region("us-east-1") + region("us-west-2") + "</regionInfo>"},
        {"DescribeRegions",
         {{"Filter.1.Name", "region-name"}, {"Filter.1.Value.1", "*west*"}},
         east,
         "<regionInfo>" + region("us-west-2") + "</regionInfo>"},
        {"DescribeAvailabilityZones",
         {},
         east,
         "<availabilityZoneInfo>" + zone("us-east-1a", "use1-az1", "us-east-1") +
             zone("us-east-1b", "use1-az2", "us-east-1") +
             zone("us-east-1c", "use1-az3", "us-east-1") + "</availabilityZoneInfo>"},
        {"DescribeAvailabilityZones",
         {{"ZoneName.1", "us-west-2c"}},
         west,
         "<availabilityZoneInfo>" + zone("us-west-2c", "usw2-az3", "us-west-2") +
             "</availabilityZoneInfo>"},
        {"DescribeAvailabilityZones",
         {{"ZoneName.1", "us-east-1a"}},
         west,
         "InvalidParameterValue: Invalid availability zone: [us-east-1a]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(w.run(c.action, c.pairs, c.region), c.body) << c.action;
    }
}

}  // namespace
}  // namespace quoravin::routes::ec2::meta
