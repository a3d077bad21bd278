/*
 * Checks the record's written text byte by byte, its round trip, the messages for unreadable input
 * and what the reader tolerates. Most cases start from one small record held twice, as a value and
 * as its exact text. A case edits the text by replacing a fragment and then compares either the
 * refusal or the parsed value. The two forms must be changed together, and the fragments in the
 * cases must still occur in the text. A second, fuller set of launch values serves the round trip
 * through make and rebuild_instance.
 */
#include "models/ec2/record.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "models/date_time.hpp"
#include "models/ec2/cidr.hpp"
#include "models/ec2/instance.hpp"
#include "models/ec2/network.hpp"

namespace quoravin::models::ec2::record {
namespace {

using instance::InstanceState;

// Seconds since the Unix epoch plus a fraction given in nanoseconds.
date_time::Instant at(std::int64_t seconds, std::int64_t nanos = 0) {
    return date_time::Instant(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos));
}

constexpr std::int64_t launch_second = 1'740'824'430;  // 2025-03-01T10:20:30Z

// The record of `small_text`: optional values absent, one group, one tag.
InstanceRecord small() {
    // Fields not set here keep their defaults, which the text shows as a null key_name, a null
    // profile, launch_index 0 and an empty tag list.
    InstanceRecord record;
    record.region = "us-east-1";
    record.instance.id = "i-1";
    record.instance.reservation_id = "r-1";
    record.instance.image_id = "ami-1";
    record.instance.instance_type = "t3.micro";
    record.instance.architecture = "x86_64";
    record.instance.groups = {{"sg-1", "default"}};
    record.instance.launched = at(launch_second);
    record.vpc = {"vpc-1", "10.0.0.0/16", "default", true, {{"Name", "main"}}};
    record.subnet = {"subnet-1", "10.0.1.0/24", "us-east-1a", false, {}};
    return record;
}

// Joined from raw string pieces without any white space between members, since it is compared for
// equality with the written form.
const std::string small_text =
    R"({"region":"us-east-1","instance":{"id":"i-1","reservation_id":"r-1","image_id":"ami-1",)"
    R"("instance_type":"t3.micro","architecture":"x86_64","groups":[{"id":"sg-1","name":"default"}],)"
    R"("key_name":null,"iam_instance_profile":null,"launch_index":0,)"
    R"("launched":"2025-03-01T10:20:30Z","tags":[]},"vpc":{"id":"vpc-1","cidr":"10.0.0.0/16",)"
    R"("tenancy":"default","is_default":true,"tags":[{"key":"Name","value":"main"}]},)"
    R"("subnet":{"id":"subnet-1","cidr":"10.0.1.0/24","availability_zone":"us-east-1a",)"
    R"("map_public_ip":false,"tags":[]}})";

// `text` with its first occurrence of `from` replaced by `to`.
std::string with(std::string text, const std::string& from, const std::string& to) {
    // Only the first occurrence changes, so a fragment found in several places must be made longer
    // to reach a later one. The check reports a fragment that is no longer there, which would
    // otherwise leave the text as it was and test nothing.
    const auto found = text.find(from);
    EXPECT_NE(found, std::string::npos) << from;
    if (found != std::string::npos) text.replace(found, from.size(), to);
    return text;
}

std::string small_with(const std::string& from, const std::string& to) {
    return with(small_text, from, to);
}

// Members no reader knows, at the top, in the instance, a group, the VPC (one named like a
// member of an outer object) and the subnet.
std::string with_unknown_members() {
    // Each step edits the result of the one before, so an inserted member must not contain a
    // fragment that a later step looks for, or that step would change the wrong place.
    std::string text =
        with(small_text, R"({"region")", R"({"later":{"deep":[{"a":null}]},"region")");
    text = with(text, R"("image_id")", R"("zone":"x","image_id")");
    text = with(text, R"("name":"default"})", R"("name":"default","x":1})");
    // The inner "tenancy" is a number and the inner "id" an array. Reading either in place of the
    // real member would raise a type fault, so this shows that members are looked up only in their
    // own object.
    text = with(text, R"("tenancy")", R"("more":{"tenancy":1,"id":[]},"tenancy")");
    return with(text, R"("map_public_ip":false)", R"("map_public_ip":false,"extra":true)");
}

// Returns the message of the refusal, or "read" when the text was accepted. No expected message
// equals "read", so a wrongly accepted text fails the comparison. Exceptions other than
// RecordError pass through and fail the test.
std::string refusal(const std::string& text) {
    try {
        InstanceRecord::parse(text);
    } catch (const RecordError& error) {
        return error.what();
    }
    return "read";
}

// The address, state reason and state are set on purpose although the record does not keep them,
// so that the round trip can show they do not leak into the rebuilt instance.
instance::Instance launched() {
    instance::Instance launched;
    launched.id = "i-0123456789abcdef0";
    launched.reservation_id = "r-0123456789abcdef0";
    launched.image_id = "ami-debian";
    launched.instance_type = "t3.small";
    launched.architecture = "x86_64";
    launched.subnet_id = "subnet-a";
    launched.vpc_id = "vpc-a";
    launched.availability_zone = "eu-west-1b";
    // The quotes in the second name need escaping in JSON, and the tag value below is not ASCII,
    // so the round trip covers both.
    launched.groups = {{"sg-a", "default"}, {"sg-b", "web \"front\""}};
    launched.tags = {{"Name", "web"}, {"team", "é"}};
    launched.private_ip_address = "10.1.2.3";
    launched.key_name = "deploy";
    launched.state_reason = instance::StateReason::user_shutdown();
    launched.iam_instance_profile = instance::IamInstanceProfile{"arn:aws:iam::1:p/web", "AIP1"};
    // A quarter of a second past the launch second, so a loss of the fraction would show.
    launched.launch_time = at(launch_second, 250'000'000);
    launched.launch_index = 3;
    launched.state = InstanceState::pending;
    return launched;
}

network::Vpc vpc() {
    network::Vpc vpc;
    vpc.id = "vpc-a";
    vpc.cidr = {0x0A010000, 16};
    vpc.instance_tenancy = "default";
    // Not part of the record, so it has no effect on what is written.
    vpc.enable_dns_support = true;
    vpc.tags = {{"env", "test"}};
    return vpc;
}

network::Subnet subnet() {
    network::Subnet subnet;
    subnet.id = "subnet-a";
    subnet.vpc_id = "vpc-a";
    subnet.availability_zone = "eu-west-1b";
    subnet.cidr = {0x0A010200, 24};
    subnet.map_public_ip_on_launch = true;
    return subnet;
}

// Both directions are checked against the literal text. A round trip alone would still pass if a
// member were renamed or moved in the writer and reader together, which would leave records
// already stored unreadable or different.
TEST(InstanceRecord, WritesCompactJsonInTheFixedOrderWithNulls) {
    EXPECT_EQ(small().serialized(), small_text);
    EXPECT_EQ(InstanceRecord::parse(small_text), small());
}

TEST(InstanceRecord, RoundTripsAndRebuildsTheLaunchedInstance) {
    const auto record = InstanceRecord::make("eu-west-1", launched(), vpc(), subnet());
    EXPECT_EQ(record.vpc.cidr, "10.1.0.0/16");
    EXPECT_EQ(record.subnet.cidr, "10.1.2.0/24");
    EXPECT_TRUE(record.subnet.map_public_ip);
    EXPECT_EQ(InstanceRecord::parse(record.serialized()), record);

    // Starts from the launched instance and changes only what rebuild_instance is given or leaves
    // out, so the comparison covers every other field as well.
    instance::Instance expected = launched();
    expected.state = InstanceState::stopped;
    expected.private_ip_address = "10.1.2.9";
    // The launch values carry a reason, but the rebuilt instance has none.
    expected.state_reason.reset();
    EXPECT_EQ(InstanceRecord::parse(record.serialized())
                  .rebuild_instance(InstanceState::stopped, "10.1.2.9"),
              expected);
    // This time the record is used directly, without passing through text, and an absent address
    // must stay absent.
    expected.private_ip_address.reset();
    EXPECT_EQ(record.rebuild_instance(InstanceState::stopped, std::nullopt), expected);
}

// The fraction is written with no digits, three, six or nine, the shortest of these that loses
// nothing: 250'001'000 nanoseconds becomes .250001.
TEST(InstanceRecord, LaunchTimesKeepTheirFractionExactly) {
    const struct {
        std::int64_t nanos;
        const char* written;
    } cases[] = {
        {0, "2025-03-01T10:20:30Z"},
        {250'000'000, "2025-03-01T10:20:30.250Z"},
        {250'001'000, "2025-03-01T10:20:30.250001Z"},
        {250'000'001, "2025-03-01T10:20:30.250000001Z"},
    };
    for (const auto& c : cases) {
        InstanceRecord record = small();
        record.instance.launched = at(launch_second, c.nanos);
        const std::string text = record.serialized();
        // The search includes both quotes around the time, so surplus digits or a missing "Z"
        // would not match.
        EXPECT_NE(text.find(std::string("\"launched\":\"") + c.written + "\""), std::string::npos)
            << text;
        EXPECT_EQ(InstanceRecord::parse(text), record) << c.written;
    }
}

TEST(InstanceRecord, RefusesWhatIsNotARecord) {
    const std::string prefix = "unreadable instance record: ";
    // Each text holds one fault, and the description is what follows the common prefix. Launch
    // index 4294967296 is one more than 32 bits can hold. In the last case the subnet becomes null
    // and its old object moves to the unknown member "x", which keeps the JSON well formed, so
    // only the type of the subnet is at fault.
    const struct {
        std::string text;
        std::string description;
    } cases[] = {
        {small_with(R"("map_public_ip":false)", R"("map_public_ip":false,"map_public_ip":true)"),
         R"(repeated member "/subnet/map_public_ip")"},
        {small_with(R"("region":"us-east-1")", R"("region":"us-east-1","region":"eu-west-1")"),
         R"(repeated member "/region")"},
        {small_with(R"("key":"Name")", R"("key":"Name","key":"Name")"),
         R"(repeated member "/vpc/tags/0/key")"},
        {small_with(R"("map_public_ip":false,)", ""),
         R"(missing member "map_public_ip" in "subnet")"},
        {small_with(R"(,"tags":[]},"vpc")", R"(},"vpc")"),
         R"(missing member "tags" in "instance")"},
        {small_with(R"(,"value":"main")", ""), R"(missing member "value" in "vpc/tags/0")"},
        {small_with(R"("iam_instance_profile":null)", R"("iam_instance_profile":{"arn":"a"})"),
         R"(missing member "id" in "instance/iam_instance_profile")"},
        {small_with(R"("region":"us-east-1",)", ""), R"(missing member "region" in the record)"},
        // The reader's column counts the space and the "x" it read.
        {small_text + " x",
         "trailing characters at line 1 column " + std::to_string(small_text.size() + 2)},
        {R"({"region":)", "EOF while parsing a value at line 1 column 10"},
        {"[]", "the record is not an object"},
        {small_with(R"("launch_index":0)", R"("launch_index":-1)"),
         R"("/instance/launch_index" is not an unsigned 32-bit number)"},
        {small_with(R"("launch_index":0)", R"("launch_index":4294967296)"),
         R"("/instance/launch_index" is not an unsigned 32-bit number)"},
        {small_with(R"("key_name":null)", R"("key_name":7)"),
         R"("/instance/key_name" is not a string or null)"},
        {small_with(R"("is_default":true)", R"("is_default":"true")"),
         R"("/vpc/is_default" is not a boolean)"},
        {small_with(R"("groups":[{"id":"sg-1","name":"default"}])", R"("groups":["sg-1"])"),
         R"("/instance/groups/0" is not an object)"},
        {small_with("2025-03-01T10:20:30Z", "yesterday"),
         R"("/instance/launched" is not an RFC 3339 date-time)"},
        {small_with(R"("subnet":{)", R"("subnet":null,"x":{)"), R"("/subnet" is not an object)"},
    };
    for (const auto& c : cases) {
        // The whole message is compared, so the wording and the pointer are both fixed by these
        // cases.
        EXPECT_EQ(refusal(c.text), prefix + c.description) << c.text;
    }
}

TEST(InstanceRecord, ReadsOptionalAndUnknownMembers) {
    const struct {
        const char* name;
        std::string text;
        // Applied to the small record to get the expected value; an empty function means that the
        // edit of the text must change nothing.
        std::function<void(InstanceRecord&)> expected;
    } cases[] = {
        {"no is_default", small_with(R"("is_default":true,)", ""),
         [](InstanceRecord& r) { r.vpc.is_default = false; }},
        {"no key_name nor profile",
         small_with(R"("key_name":null,"iam_instance_profile":null,)", ""), [](InstanceRecord&) {}},
        {"key_name and profile set",
         small_with(R"("key_name":null,"iam_instance_profile":null)",
                    R"("key_name":"k","iam_instance_profile":{"id":"AIP","arn":"arn:p"})"),
         [](InstanceRecord& r) {
             // The text gives the profile's id before its arn, which must make no difference, as
             // members are found by name.
             r.instance.key_name = "k";
             r.instance.iam_instance_profile = instance::IamInstanceProfile{"arn:p", "AIP"};
         }},
        {"unknown members at every level", with_unknown_members(), [](InstanceRecord&) {}},
        {"unknown member in a tag", small_with(R"("value":"main")", R"("value":"main","n":[])"),
         [](InstanceRecord&) {}},
        {"offset launch time", small_with("2025-03-01T10:20:30Z", "2025-03-01T12:50:30.5+02:30"),
         [](InstanceRecord& r) { r.instance.launched = at(launch_second, 500'000'000); }},
        {"white space after the document", small_text + " \r\n\t", [](InstanceRecord&) {}},
        {"a host address as the subnet block", small_with("10.0.1.0/24", "10.0.1.5/24"),
         [](InstanceRecord& r) { r.subnet.cidr = "10.0.1.5/24"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstanceRecord expected = small();
        c.expected(expected);
        // The exception is caught within the loop, so that one refused text is reported with its
        // message and the remaining cases still run.
        try {
            EXPECT_EQ(InstanceRecord::parse(c.text), expected) << c.text;
        } catch (const RecordError& error) {
            ADD_FAILURE() << error.what() << " in " << c.text;
        }
    }
}

TEST(InstanceRecord, SubnetCidrIsCheckedWhenUsed) {
    EXPECT_EQ(small().subnet_cidr(), (cidr::Cidr{0x0A000100, 24}));
    InstanceRecord record = small();
    // The 5 lies in the eight bits that a /24 leaves to hosts, so this is an address within a
    // network and not a block. Parsing the record accepts the same text, as the case above shows.
    record.subnet.cidr = "10.0.1.5/24";
    try {
        record.subnet_cidr();
        // Reached only when no exception was thrown; without it the test would pass if the bad
        // block were accepted.
        ADD_FAILURE() << "a host address passed as a block";
    } catch (const RecordError& error) {
        EXPECT_STREQ(error.what(), "bad subnet CIDR 10.0.1.5/24");
    }
}

}  // namespace
}  // namespace quoravin::models::ec2::record
