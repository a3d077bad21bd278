/*
 * Runs the filter engine over small hand-built records and compares what comes out with literal
 * tables. The selection tests go through selected, which turns either the picked IDs or the thrown
 * error into one string, so that success and refusal share one expected column. The per-kind test
 * takes its records from kind_cases instead, where kind hides each record type behind the same
 * three callables and one loop can cover them all. Each test builds its own records, so the tests
 * can run in any order.
 */
#include "services/ec2/filters.hpp"
#include "test_support/ec2_components.hpp"
#include "services/ec2/names.hpp"

#include <gtest/gtest.h>

#include <boost/container/flat_map.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "models/persistent_map.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::ec2::filters {
namespace {

using catalog::DescribeFilter;
using catalog::Selection;
using network::Vpc;

using VpcMap = std::map<std::string, std::shared_ptr<const Vpc>>;

// Has to render an error exactly as not_found spells it, because the tests compare plain strings:
// code, status in parentheses, colon, message.
const Written kError{.form = "{code} ({status}): {message}"};

std::shared_ptr<const Vpc> vpc(std::string id, std::vector<Tag> tags,
                               Cidr cidr = {0x0A000000, 16}) {
    Vpc v;
    v.id = std::move(id);
    v.cidr = cidr;
    v.tags = std::move(tags);
    return std::make_shared<const Vpc>(std::move(v));
}

// Four VPCs whose tags differ in key case, value length and presence.
VpcMap sample_vpcs() {
    VpcMap map;
    for (auto record : {
             vpc("vpc-a", {{"Name", "web-1"}, {"Env", "abc"}}, {0xAC1F1000, 20}),
             vpc("vpc-b", {{"name", "web-1"}, {"Env", "ac"}}),
             vpc("vpc-c", {{"Env", "abcd"}, {"Empty", ""}}),
             vpc("vpc-d", {}),
         }) {
        // The key is the record's own ID, so results printed by record ID show directly whether
        // they follow key order.
        map.emplace(record->id, record);
    }
    return map;
}

// The code, the status and the wording must stay in step with the error that the callback in
// selected builds; changing one alone fails every row that expects a missing ID.
std::string not_found(const std::string& id) {
    return "InvalidVpcID.NotFound (404): The vpc ID '" + id + "' does not exist";
}

// The selected IDs joined with ",", or the error.
template <class Map>
std::string selected(const Map& map, const Selection& selection) {
    return outcome_line(
        [&] {
            std::string ids;
            // select itself throws what the callback hands back, so the callback returns the error
            // instead of throwing it.
            for (const auto& record : select(map, selection, [](const std::string& id) {
                     return AwsError("InvalidVpcID.NotFound",
                                     "The vpc ID '" + id + "' does not exist", 404);
                 })) {
                // The comma goes before each ID except the first. When nothing is picked the
                // result is the empty string, which the tables write as "".
                ids += (ids.empty() ? "" : ",") + record->id;
            }
            return ids;
        },
        kError);
}

// No row names an ID, so each one tests all four VPCs. A pattern has to cover the whole value:
// "a?c" takes "abc" of vpc-a, but not "ac" of vpc-b, where "?" has no character to stand for, nor
// "abcd" of vpc-c, where the "d" is left over. The tag-value row gets vpc-a and vpc-b through
// "web-1" and vpc-c through "abcd". vpc-d has no tags, offers no values to any tag form and so
// drops out even for "*".
TEST(Ec2Filters, TagsAndWildcards) {
    const struct {
        std::vector<DescribeFilter> filters;
        std::string expected;
    } cases[] = {
        {{}, "vpc-a,vpc-b,vpc-c,vpc-d"},
        // Tag keys compare exactly, case included.
        {{{"tag:Name", {"web*"}}}, "vpc-a"},
        {{{"tag:name", {"web*"}}}, "vpc-b"},
        {{{"tag:Env", {"a?c"}}}, "vpc-a"},
        // "*" matches the empty value but not a missing one.
        {{{"tag:Empty", {"*"}}}, "vpc-c"},
        {{{"tag:Missing", {"*"}}}, ""},
        {{{"tag-key", {"Env"}}}, "vpc-a,vpc-b,vpc-c"},
        {{{"tag-value", {"web-1", "abcd"}}}, "vpc-a,vpc-b,vpc-c"},
        {{{"tag-key", {"*"}}}, "vpc-a,vpc-b,vpc-c"},
        // Values of one filter combine by OR, filters by AND; no values never match.
        {{{"vpc-id", {"vpc-a", "vpc-c"}}}, "vpc-a,vpc-c"},
        {{{"vpc-id", {"vpc-a", "vpc-c"}}, {"tag:Env", {"abcd"}}}, "vpc-c"},
        {{{"vpc-id", {"vpc-a"}}, {"state", {"available"}}}, "vpc-a"},
        {{{"vpc-id", {"vpc-a"}}, {"state", {"pending"}}}, ""},
        {{{"vpc-id", {}}}, ""},
        {{{"cidr", {"172.31.16.0/20"}}}, "vpc-a"},
        {{{"cidr-block", {"10.0.*"}}}, "vpc-b,vpc-c,vpc-d"},
    };
    const auto map = sample_vpcs();
    for (const auto& c : cases) {
        // The first filter's name labels a failure. The row without filters needs the empty label,
        // since front() on an empty vector is undefined.
        EXPECT_EQ(selected(map, {{}, c.filters}), c.expected)
            << (c.filters.empty() ? "" : c.filters.front().name);
    }
}

// A filter name is judged only while a record is being tested against it, so a refusal needs a
// record that gets that far. With vpc-id "vpc-a" ahead of "bogus", vpc-a meets the first filter,
// reaches the second and throws. With "vpc-z" each record stops at the first filter and the result
// is merely empty. 'Vpc-Id' is refused for its capitals, as names compare case-sensitively.
TEST(Ec2Filters, UnknownNamesAreReportedOnlyWhenReached) {
    const auto map = sample_vpcs();
    const struct {
        // Part of the row because one case needs an empty map, where even an unknown name goes
        // unnoticed.
        VpcMap map;
        std::vector<DescribeFilter> filters;
        std::string expected;
    } cases[] = {
        {map,
         {{"Vpc-Id", {"vpc-a"}}},
         "InvalidParameterValue (400): The filter 'Vpc-Id' is invalid"},
        {map,
         {{"vpc-id", {"vpc-a"}}, {"bogus", {"x"}}},
         "InvalidParameterValue (400): The filter 'bogus' is invalid"},
        // "tag:" alone names the empty key, which no record here has.
        {map, {{"tag:", {"*"}}}, ""},
        // An earlier filter dropped every candidate, or there were none.
        {map, {{"vpc-id", {"vpc-z"}}, {"bogus", {"x"}}}, ""},
        {{}, {{"bogus", {"x"}}}, ""},
    };
    for (const auto& c : cases) {
        // The last filter is the one each row is about. Every row must have at least one, or
        // back() is undefined.
        EXPECT_EQ(selected(c.map, {{}, c.filters}), c.expected) << c.filters.back().name;
    }
}

// Request order decides which missing ID is reported; key order decides the output. For vpc-c,
// vpc-a, vpc-c, vpc-c the four lookups give four candidates, sorting puts vpc-a ahead of three
// adjacent vpc-c entries, and removing equal neighbors leaves vpc-a,vpc-c. For vpc-a, vpc-y, vpc-z
// the lookups stop at vpc-y, so vpc-z is never mentioned.
TEST(Ec2Filters, SelectTakesRequestedIdsInKeyOrder) {
    const struct {
        std::vector<std::string> ids;
        std::vector<DescribeFilter> filters;
        std::string expected;
    } cases[] = {
        {{"vpc-b", "vpc-a"}, {}, "vpc-a,vpc-b"},
        {{"vpc-c", "vpc-a", "vpc-c", "vpc-c"}, {}, "vpc-a,vpc-c"},
        {{"vpc-z", "vpc-a"}, {}, not_found("vpc-z")},
        {{"vpc-a", "vpc-y", "vpc-z"}, {}, not_found("vpc-y")},
        // Identifiers are checked before any filter is evaluated.
        {{"vpc-z"}, {{"bogus", {"x"}}}, not_found("vpc-z")},
        {{"vpc-a", "vpc-b"}, {{"tag:Env", {"ac"}}}, "vpc-b"},
    };
    const auto map = sample_vpcs();
    // select chooses at compile time between a find that returns a pointer and one that returns an
    // iterator, and it relies on each map iterating in key order. Running the same rows on three
    // containers holds them all to one result.
    const boost::container::flat_map<std::string, std::shared_ptr<const Vpc>> flat(map.begin(),
                                                                                   map.end());
    models::PersistentMap<std::string, std::shared_ptr<const Vpc>> persistent;
    for (const auto& entry : map) persistent.insert_or_assign(entry.first, entry.second);
    for (const auto& c : cases) {
        // Every row here names at least one ID, which front() needs.
        EXPECT_EQ(selected(map, {c.ids, c.filters}), c.expected) << c.ids.front();
        EXPECT_EQ(selected(flat, {c.ids, c.filters}), c.expected) << c.ids.front();
        EXPECT_EQ(selected(persistent, {c.ids, c.filters}), c.expected) << c.ids.front();
    }
    // An empty map refuses a requested ID, whereas without IDs it just gives an empty list.
    EXPECT_EQ(selected(VpcMap{}, {{"vpc-a"}, {}}), not_found("vpc-a"));

    // The map's own records, not copies.
    const auto picked = select(map, {{"vpc-a"}, {}}, [](const std::string& id) {
        return AwsError("InvalidVpcID.NotFound", id, 404);
    });
    // Stops the test on a wrong size, because front() below would be undefined on an empty result.
    ASSERT_EQ(picked.size(), 1u);
    // Compares addresses: comparing contents could not tell a clone from the map's record.
    EXPECT_EQ(picked.front().get(), map.at("vpc-a").get());
}

// Covers values that are worked out from a record's lists. association.main is one text for the
// whole table, so subnets_only, whose single association is not the main one, offers "false" and
// gateway_only offers "true". A route without a gateway ID is offered as "local"; subnets_only has
// one, gateway_only has only "igw-1".
TEST(Ec2Filters, DerivedValuesSelect) {
    network::RouteTable subnets_only;
    subnets_only.routes = {{"CreateRouteTable", std::nullopt, {0x0A000000, 16}, true},
                           {"CreateRoute", "igw-1", {0, 0}, true}};
    subnets_only.associations = {{"rtbassoc-1", "subnet-1", false}};
    network::RouteTable gateway_only;
    gateway_only.routes = {{"CreateRoute", "igw-1", {0, 0}, true}};
    gateway_only.associations = {{"rtbassoc-2", std::nullopt, true}};
    instance::Instance keyless;
    instance::Instance keyed;
    // Set but empty, while keyless never gets a key name. The pattern "*" matches the empty text,
    // so keyed passes; keyless offers no value at all and fails.
    keyed.key_name = "";

    const struct {
        std::string label;
        // A std::function because the rows mix route tables and instances, which instantiate
        // passes with different types. The lambdas hold the records by reference and must run
        // before this test returns. Being written outside the struct, they call the engine's
        // passes and not this member.
        std::function<bool()> passes;
        bool expected;
    } cases[] = {
        {"main false",
         [&] {
             return passes(subnets_only, {{"association.main", {"false"}}});
         },
         true},
        {"main true",
         [&] {
             return passes(subnets_only, {{"association.main", {"true"}}});
         },
         false},
        {"main of main",
         [&] {
             return passes(gateway_only, {{"association.main", {"true"}}});
         },
         true},
        {"local route",
         [&] {
             return passes(subnets_only, {{"route.gateway-id", {"local"}}});
         },
         true},
        {"no local route",
         [&] {
             return passes(gateway_only, {{"route.gateway-id", {"local"}}});
         },
         false},
        {"no key",
         [&] {
             return passes(keyless, {{"key-name", {"*"}}});
         },
         false},
        {"empty key name",
         [&] {
             return passes(keyed, {{"key-name", {"*"}}});
         },
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.passes(), c.expected) << c.label;
}

TEST(Ec2Filters, KeepMatchingCopiesInCandidateOrder) {
    // vpc-b stands before vpc-a so that a sorted result would show: unlike select, keep_matching
    // leaves the order alone. The middle row already fails on its value "dev".
    const std::vector<catalog::TagDescription> rows = {
        {"vpc-b", "vpc", "Env", "prod"},
        {"i-1", "instance", "Env", "dev"},
        {"vpc-a", "vpc", "Env", "prod"},
    };
    const std::vector<catalog::TagDescription> expected = {rows[0], rows[2]};
    EXPECT_EQ(keep_matching(rows, {{"value", {"prod"}}, {"resource-type", {"vpc"}}}), expected);
    EXPECT_EQ(keep_matching(rows, {}), rows);
    // These rows describe tags but carry none of their own, so a tag form finds nothing to match
    // and gives an empty list, not an error.
    EXPECT_TRUE(keep_matching(rows, {{"tag-key", {"*"}}}).empty());
}

// One kind's sample record, seen through the engine.
struct KindCase {
    std::string kind;
    std::function<std::optional<Values>(std::string_view)> field;
    std::function<bool(std::string_view)> known;
    // Lets the engine's exception through, so a caller can also check a refusal.
    std::function<bool(const std::vector<DescribeFilter>&)> passes;
    // Whether tags_of gives a list for this kind. It decides what the tag forms are expected to do
    // with "*".
    bool tagged;
    // Filter names with the values expected from field. std::nullopt means the kind does not know
    // the name; an empty list means it knows the name but this record has nothing to offer. The
    // two must not be swapped: the first makes passes throw, the second makes it return false.
    std::vector<std::pair<std::string, std::optional<Values>>> checks;
    std::vector<std::string> names;  // every name the kind knows
};

// Turns a record of any kind into a KindCase. T is deduced from the record, and it selects the
// field and tags_of overloads as well as the field table that known consults.
template <class T>
KindCase kind(std::string label, T record,
              std::vector<std::pair<std::string, std::optional<Values>>> checks,
              std::vector<std::string> names) {
    // The lambdas outlive this call, so they share ownership of the record. A shared_ptr capture
    // also keeps them copyable, as std::function requires.
    const auto shared = std::make_shared<const T>(std::move(record));
    // The initializers are positional and must follow the member order of KindCase. The lambda for
    // known captures nothing, because its answer depends on T and not on the record.
    return {
        std::move(label),
        [shared](std::string_view name) { return field(*shared, name); },
        [](std::string_view name) { return known<T>(name); },
        [shared](const std::vector<DescribeFilter>& filters) { return passes(*shared, filters); },
        tags_of(*shared) != nullptr,
        std::move(checks),
        std::move(names),
    };
}

// Gives one case for each record type that has a field overload, with two for gateways: attached
// and detached. A new kind is not covered by KindsOfferTheirNames until it has an entry here.
std::vector<KindCase> kind_cases() {
    // Shared by all the tagged kinds. The key must stay "Name", since KindsOfferTheirNames expects
    // "tag:Name" with "*" to pass on each of them, and no empty key may be added, since it expects
    // "tag:" to fail.
    const std::vector<Tag> tags = {{"Name", "x"}};

    Vpc v;
    v.id = "vpc-1";
    v.cidr = {0x0A000000, 16};
    v.cidr_association_id = "vpc-cidr-assoc-1";
    v.tags = tags;

    network::Subnet s;
    s.id = "subnet-1";
    s.vpc_id = "vpc-1";
    s.availability_zone = "us-east-1b";
    s.cidr = {0xAC1F1000, 20};
    // Filter values are texts, so the number is expected as "4091" and the flag below as "true".
    s.available_ip_address_count = 4091;
    s.map_public_ip_on_launch = true;
    s.tags = tags;

    network::RouteTable rt;
    rt.id = "rtb-1";
    rt.routes = {{"CreateRouteTable", std::nullopt, {0x0A000000, 16}, true},
                 {"CreateRoute", "igw-1", {0, 0}, true}};
    // The main association has no subnet, so the two associations give two association IDs but one
    // subnet ID. association.main still yields a single "true", not one text for each association.
    rt.associations = {{"rtbassoc-m", std::nullopt, true}, {"rtbassoc-s", "subnet-1", false}};
    rt.tags = tags;

    network::InternetGateway attached{"igw-1", "vpc-1", tags};
    // Without a VPC both attachment names stay known but offer no values, so filtering on them
    // drops the gateway instead of throwing.
    network::InternetGateway detached{"igw-2", std::nullopt, tags};

    firewall::SecurityGroup g;
    g.id = "sg-1";
    g.name = "default";
    g.description = "default VPC security group";
    g.vpc_id = "vpc-1";
    g.tags = tags;

    firewall::NetworkAcl acl;
    acl.id = "acl-1";
    acl.is_default = true;
    // association.network-acl-id gives the ACL's own ID once for each association, so two of them
    // yield "acl-1" twice; duplicates are kept.
    acl.associations = {{"aclassoc-1", "subnet-1"}, {"aclassoc-2", "subnet-2"}};
    acl.tags = tags;

    firewall::GroupRule rule;
    rule.rule_id = "sgr-1";
    rule.group_id = "sg-1";

    instance::Instance i;
    i.id = "i-1";
    // Each group feeds the ID names and the name names, in list order: "sg-1", "sg-2" and
    // "default", "web". key_name is left unset on this instance, so key-name is expected to be
    // known but empty.
    i.groups = {{"sg-1", "default"}, {"sg-2", "web"}};
    i.iam_instance_profile =
        instance::IamInstanceProfile{"arn:aws:iam::1:instance-profile/p", "AIP"};
    i.launch_index = 3;
    i.private_ip_address = "10.0.0.7";
    // Offered in two forms, as "shutting-down" for instance-state-name and as "32" for
    // instance-state-code.
    i.state = instance::InstanceState::shutting_down;
    i.tags = tags;

    keys::KeyPair k;
    k.key_pair_id = "key-1";
    k.key_name = "mine";
    k.key_type = keys::KeyKind::ed25519;
    k.tags = tags;

    using N = std::optional<Values>;
    const N unknown = std::nullopt;
    // One value can answer to several spellings, such as cidr, cidrBlock and cidr-block of a VPC,
    // and each must be listed. Knowing a name is a matter of kind: "state" is a field of a VPC but
    // unknown to an instance, which has instance-state-name.
    return {
        kind("vpc", v,
             {{"cidrBlock", N{{"10.0.0.0/16"}}},
              {"cidr-block-association.association-id", N{{"vpc-cidr-assoc-1"}}},
              {"is-default", N{{"false"}}},
              {"dhcp-options-id", N{{"default"}}},
              {"subnet-id", unknown}},
             {"vpc-id", "cidr", "cidrBlock", "cidr-block", "cidr-block-association.cidr-block",
              "cidr-block-association.association-id", "is-default", "state", "dhcp-options-id"}),
        kind("subnet", s,
             {{"cidr-block", N{{"172.31.16.0/20"}}},
              {"availabilityZone", N{{"us-east-1b"}}},
              {"available-ip-address-count", N{{"4091"}}},
              {"map-public-ip-on-launch", N{{"true"}}},
              {"defaultForAz", N{{"false"}}},
              {"cidr-block-association.cidr-block", unknown}},
             {"subnet-id", "vpc-id", "cidr", "cidrBlock", "cidr-block", "availability-zone",
              "availabilityZone", "available-ip-address-count", "map-public-ip-on-launch",
              "default-for-az", "defaultForAz", "state"}),
        kind("route table", rt,
             {{"association.main", N{{"true"}}},
              {"association.route-table-association-id", N{{"rtbassoc-m", "rtbassoc-s"}}},
              {"association.subnet-id", N{{"subnet-1"}}},
              {"route.gateway-id", N{{"local", "igw-1"}}},
              {"route.destination-cidr-block", N{{"10.0.0.0/16", "0.0.0.0/0"}}},
              {"state", unknown}},
             {"route-table-id", "vpc-id", "association.main",
              "association.route-table-association-id", "association.subnet-id", "route.gateway-id",
              "route.destination-cidr-block"}),
        kind("attached gateway", attached,
             {{"attachment.vpc-id", N{{"vpc-1"}}}, {"attachment.state", N{{"available"}}}},
             {"internet-gateway-id", "attachment.vpc-id", "attachment.state"}),
        kind("detached gateway", detached,
             {{"attachment.vpc-id", N{Values{}}},
              {"attachment.state", N{Values{}}},
              {"vpc-id", unknown}},
             {"internet-gateway-id", "attachment.vpc-id", "attachment.state"}),
        kind("security group", g,
             {{"group-name", N{{"default"}}},
              {"description", N{{"default VPC security group"}}},
              {"group-id", N{{"sg-1"}}}},
             {"group-id", "group-name", "description", "vpc-id"}),
        kind("network acl", acl,
             {{"default", N{{"true"}}},
              {"association.association-id", N{{"aclassoc-1", "aclassoc-2"}}},
              {"association.subnet-id", N{{"subnet-1", "subnet-2"}}},
              {"association.network-acl-id", N{{"acl-1", "acl-1"}}}},
             {"network-acl-id", "vpc-id", "default", "association.association-id",
              "association.subnet-id", "association.network-acl-id"}),
        kind("group rule", rule,
             {{"security-group-rule-id", N{{"sgr-1"}}},
              {"group-id", N{{"sg-1"}}},
              {"vpc-id", unknown}},
             {"group-id", "security-group-rule-id"}),
        kind("instance", i,
             {{"instance-state-name", N{{"shutting-down"}}},
              {"instance-state-code", N{{"32"}}},
              {"launch-index", N{{"3"}}},
              {"key-name", N{Values{}}},
              {"private-ip-address", N{{"10.0.0.7"}}},
              {"iam-instance-profile.arn", N{{"arn:aws:iam::1:instance-profile/p"}}},
              {"instance.group-id", N{{"sg-1", "sg-2"}}},
              {"group-name", N{{"default", "web"}}},
              {"state", unknown}},
             {"instance-id", "reservation-id", "image-id", "instance-type", "architecture",
              "subnet-id", "vpc-id", "availability-zone", "private-ip-address", "key-name",
              "iam-instance-profile.arn", "launch-index", "instance-state-name",
              "instance-state-code", "group-id", "instance.group-id", "group-name",
              "instance.group-name"}),
        kind("key pair", k,
             {{"key-type", N{{"ed25519"}}},
              {"key-name", N{{"mine"}}},
              {"key-pair-id", N{{"key-1"}}}},
             {"key-pair-id", "key-name", "fingerprint", "key-type"}),
        kind("image", catalog::MachineImage{"ami-1", "debian:12", "x86_64"},
             {{"name", N{{"debian:12"}}},
              {"platform-details", N{{"Linux/UNIX"}}},
              {"is-public", N{{"false"}}},
              {"owner-id", unknown}},
             {"image-id", "name", "architecture", "state", "image-type", "is-public",
              "root-device-type", "virtualization-type", "platform-details"}),
        kind("zone", catalog::AvailabilityZone{"eu-west-2a", "euw2-az1", "eu-west-2"},
             {{"group-name", N{{"eu-west-2"}}},
              {"zone-type", N{{"availability-zone"}}},
              {"opt-in-status", N{{"opt-in-not-required"}}},
              {"endpoint", unknown}},
             {"zone-name", "zone-id", "region-name", "group-name", "state", "zone-type",
              "opt-in-status"}),
        kind("tag row", catalog::TagDescription{"vpc-1", "vpc", "Name", "x"},
             {{"key", N{{"Name"}}}, {"resource-type", N{{"vpc"}}}, {"vpc-id", unknown}},
             {"resource-id", "resource-type", "key", "value"}),
        kind("region", Region("eu-west-2"),
             {{"endpoint", N{{"ec2.eu-west-2.amazonaws.com"}}},
              {"region-name", N{{"eu-west-2"}}},
              {"state", unknown}},
             {"region-name", "opt-in-status", "endpoint"}),
    };
}

// Holds field, known and passes to the same set of names for each kind, so that known says yes
// exactly where passes would not throw.
TEST(Ec2Filters, KindsOfferTheirNames) {
    // No kind knows these as fields; the tag forms are known to every kind but are not fields.
    const std::vector<std::string> strangers = {
        "", "VPC-ID", "tag", "tag-keys", "Tag:Name", "bogus"};
    const std::vector<std::string> tag_forms = {"tag:Name", "tag-key", "tag-value"};
    for (const auto& c : kind_cases()) {
        // The same filter names recur across kinds, so a failure has to say which kind it came
        // from.
        SCOPED_TRACE(c.kind);
        for (const auto& [name, expected] : c.checks) EXPECT_EQ(c.field(name), expected) << name;
        for (const auto& name : c.names) {
            EXPECT_TRUE(c.known(name)) << name;
            EXPECT_TRUE(c.field(name).has_value()) << name;
        }
        // An empty list still counts as known; only std::nullopt does not.
        for (const auto& [name, expected] : c.checks) {
            EXPECT_EQ(c.known(name), expected.has_value()) << name;
        }
        for (const auto& name : strangers) {
            EXPECT_FALSE(c.known(name)) << name;
            EXPECT_FALSE(c.field(name).has_value()) << name;
            // The unknown filter stands first, so the record always reaches it and the throw comes
            // before the pattern is tried.
            EXPECT_EQ(test_support::refusal_of([&] {
                          c.passes({{name, {"*"}}});
                      }).message,
                      "The filter '" + name + "' is invalid");
        }
        for (const auto& name : tag_forms) {
            EXPECT_TRUE(c.known(name)) << name;
            EXPECT_FALSE(c.field(name).has_value()) << name;
            // Tagged kinds match through their "Name" tag. The others have no tag values, which
            // makes the filter unmet but not invalid.
            EXPECT_EQ(c.passes({{name, {"*"}}}), c.tagged) << name;
        }
        // "tag:" alone is the empty key, which none of these records carries.
        EXPECT_TRUE(c.known("tag:"));
        EXPECT_FALSE(c.passes({{"tag:", {"*"}}}));
    }
}

}  // namespace
}  // namespace quoravin::services::ec2::filters
