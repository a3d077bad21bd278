/*
 * Exercises directory buckets on in-memory services, from zone configuration and creation through
 * listing to request rules and session bindings. Most tests are tables whose expected outcome is
 * one string, either "passed" or the error's code, status and message, so a changed wording fails
 * them as well as a changed rule. Request cases start as a small Call value, become an AwsRequest,
 * and are decoded by the route layer's directory_call before the precheck sees them. Session cases
 * build JSON bindings from the live bucket's facts and then alter one member at a time.
 */
#include "routes/s3/directory.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "models/base64.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/directory/directory_buckets.hpp"
#include "services/s3/directory/records.hpp"
#include "services/s3/directory/validator.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_memory_service.hpp"
#include "test_support/s3_outcome.hpp"
#include "test_support/s3_requests.hpp"

namespace quoravin::services::s3 {
namespace {

using models::error::AwsError;
using Zones = std::map<std::string, std::string, std::less<>>;

// No zone configuration is installed here, so a test that creates directory buckets must install
// one first or start from zoned().
std::unique_ptr<S3> open_s3() {
    auto s3 = testing::memory_s3();
    return S3::with_limits(std::move(s3), {});
}

// The single zone use1-az4 in us-east-1 is what most names and bindings below are built on.
std::unique_ptr<S3> zoned() {
    auto s3 = open_s3();
    s3->directory().set_directory_config({{"use1-az4", "us-east-1"}});
    return s3;
}

// The table fixes the edges of a zone identifier: 32 characters pass and 33 do not, and upper
// case, underscores and empty names are refused, as is an empty region.
TEST(DirectoryConfig, ZonesAreCheckedAndEnableOneRegionEach) {
    const struct {
        Zones zones;
        std::string outcome;
    } cases[] = {
        {{{"use1-az4", "us-east-1"}}, "passed"},
        {{{"Use1-az4", "us-east-1"}}, "InvalidRequest 400 Invalid local directory zone configuration"},
        {{{"use1_az4", "us-east-1"}}, "InvalidRequest 400 Invalid local directory zone configuration"},
        {{{std::string(33, 'a'), "us-east-1"}},
         "InvalidRequest 400 Invalid local directory zone configuration"},
        {{{std::string(32, 'a'), "us-east-1"}}, "passed"},
        {{{"use1-az4", ""}}, "InvalidRequest 400 Invalid local directory zone configuration"},
        {{{"", "us-east-1"}}, "InvalidRequest 400 Invalid local directory zone configuration"},
    };
    for (const auto& c : cases) {
        // Each case gets its own service, so a zone accepted by one case cannot make a later
        // refused one look enabled.
        auto s3 = open_s3();
        EXPECT_EQ(testing::outcome([&] { s3->directory().set_directory_config(c.zones); }),
                  c.outcome)
            << c.zones.begin()->first;
        // A refused configuration installs nothing.
        EXPECT_EQ(
            s3->directory().directory_zone_enabled(c.zones.begin()->first, c.zones.begin()->second),
            c.outcome == "passed");
    }
    // A zone is enabled only as the exact pair of zone and region; a known zone with another
    // region, or an unknown zone, answers false. The last check covers a service on which nothing
    // was ever installed.
    auto s3 = zoned();
    EXPECT_TRUE(s3->directory().directory_zone_enabled("use1-az4", "us-east-1"));
    EXPECT_FALSE(s3->directory().directory_zone_enabled("use1-az4", "us-west-2"));
    EXPECT_FALSE(s3->directory().directory_zone_enabled("use1-az5", "us-east-1"));
    EXPECT_FALSE(open_s3()->directory().directory_zone_enabled("use1-az4", "us-east-1"));
}

// Rows differ from the valid first one in a single respect, so each refusal can be tied to one
// rule. The rows for us-west-2 and use1-az9 have well-formed names and fail only at the zone
// lookup, which shows that the name rules come first.
TEST(DirectoryBuckets, NamesAndZonesDecideCreation) {
    // The suffix has 16 bytes, so this is 47 letters and the full name has exactly 63 bytes, the
    // longest allowed. The row that adds one more letter reaches 64 and is refused.
    const std::string base63(63 - std::string("--use1-az4--x-s3").size(), 'a');
    const struct {
        std::string name, zone, region, outcome;
    } cases[] = {
        {"abc--use1-az4--x-s3", "use1-az4", "us-east-1", "passed"},
        {"abc--use1-az5--x-s3", "use1-az4", "us-east-1",
         "InvalidBucketName 400 Directory name must include its configured zone"},
        {"ab--use1-az4--x-s3", "use1-az4", "us-east-1",
         "InvalidBucketName 400 Invalid directory bucket name"},
        {"my.bucket--use1-az4--x-s3", "use1-az4", "us-east-1",
         "InvalidBucketName 400 Invalid directory bucket name"},
        {"ABC--use1-az4--x-s3", "use1-az4", "us-east-1",
         "InvalidBucketName 400 Invalid directory bucket name"},
        {base63 + "--use1-az4--x-s3", "use1-az4", "us-east-1", "passed"},
        {base63 + "a--use1-az4--x-s3", "use1-az4", "us-east-1",
         "InvalidBucketName 400 Invalid directory bucket name"},
        {"abc--use1-az4--x-s3", "use1-az4", "us-west-2",
         "InvalidRequest 400 Local directory zone is not configured for this region"},
        {"abc--use1-az9--x-s3", "use1-az9", "us-east-1",
         "InvalidRequest 400 Local directory zone is not configured for this region"},
    };
    for (const auto& c : cases) {
        // A new service per row keeps the bucket count below at 0 or 1; a shared one would add up
        // the buckets of earlier rows.
        auto s3 = zoned();
        EXPECT_EQ(testing::outcome(
                      [&] { s3->directory().create_directory_bucket(c.name, c.region, c.zone); }),
                  c.outcome)
            << c.name;
        // Checks that a refused creation stores nothing, beyond returning the right error.
        EXPECT_EQ(s3->buckets().size(), c.outcome == "passed" ? 1u : 0u) << c.name;
    }
}

// Follows one name through creation, a refused second creation, deletion and creation again.
TEST(DirectoryBuckets, CreationRecordsFactsOwnerAndANewIncarnation) {
    auto s3 = zoned();
    s3->directory().create_directory_bucket("abc--use1-az4--x-s3", "us-east-1", "use1-az4");
    const auto first = s3->bucket("abc--use1-az4--x-s3");
    EXPECT_EQ(first->region, "us-east-1");
    // The two settings are the directory facts and the owner account. A further setting written at
    // creation has to be counted here.
    EXPECT_EQ(first->settings.size(), 2u);
    EXPECT_EQ(first->settings.at("x-quoravin-owner-account"), s3->account());
    const auto facts = directory::metadata(*first);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->zone, "use1-az4");
    // The stored text is compared byte for byte, including the member order. The incarnation is
    // random, so it is taken from the decoded facts; no creator was given, so that member must be
    // absent.
    EXPECT_EQ(first->settings.at("x-quoravin-directory"),
              "{\"zone\":\"use1-az4\",\"incarnation\":\"" + facts->incarnation + "\"}");
    // The ARN uses the s3express service name and carries both region and account.
    EXPECT_EQ(directory::arn(s3->account(), *first),
              "arn:aws:s3express:us-east-1:" + s3->account() + ":bucket/abc--use1-az4--x-s3");

    EXPECT_EQ(testing::outcome([&] {
                  s3->directory().create_directory_bucket("abc--use1-az4--x-s3", "us-east-1",
                                                          "use1-az4");
              }),
              "BucketAlreadyOwnedByYou 409 Directory bucket already exists");
    // A general-purpose record of such a name (as an older release could store) blocks too.
    Bucket plain;
    // The record has no directory facts, and committing it straight to the state passes by the
    // creation rules. It shows that any bucket of the name blocks creation, not just a directory
    // bucket.
    plain.name = "plain--use1-az4--x-s3";
    plain.region = "us-east-1";
    s3->state().commit(nullptr, &plain);
    EXPECT_EQ(testing::outcome([&] {
                  s3->directory().create_directory_bucket("plain--use1-az4--x-s3", "us-east-1",
                                                          "use1-az4");
              }),
              "BucketAlreadyOwnedByYou 409 Directory bucket already exists");

    // The facts read earlier still hold the first incarnation, so the comparison shows that
    // deleting and creating the same name gives a different bucket identity.
    s3->bucket_settings().delete_bucket("abc--use1-az4--x-s3");
    s3->directory().create_directory_bucket("abc--use1-az4--x-s3", "us-east-1", "use1-az4");
    EXPECT_NE(directory::metadata(*s3->bucket("abc--use1-az4--x-s3"))->incarnation,
              facts->incarnation);
}

// Member order and extra members do not matter, but a missing incarnation, a number as the zone, a
// JSON array and broken JSON all give the same 500. A bucket without the setting is not an error;
// it is simply no directory bucket.
TEST(DirectoryBuckets, MetadataReadsAnyOrderAndRefusesCorruptFacts) {
    const struct {
        std::optional<std::string> setting;
        std::string outcome;
    } cases[] = {
        {std::nullopt, "none"},
        {"{\"incarnation\":\"i\",\"zone\":\"z\",\"extra\":1}", "z/i"},
        {"{\"zone\":\"z\"}", "InternalFailure 500 Corrupt directory bucket metadata"},
        {"{\"zone\":1,\"incarnation\":\"i\"}", "InternalFailure 500 Corrupt directory bucket metadata"},
        {"[]", "InternalFailure 500 Corrupt directory bucket metadata"},
        {"{", "InternalFailure 500 Corrupt directory bucket metadata"},
    };
    for (const auto& c : cases) {
        Bucket bucket;
        if (c.setting) bucket.settings.emplace("x-quoravin-directory", *c.setting);
        std::string got;
        // The errors are formatted by hand because the successful rows must also compare the
        // decoded values, as in z/i for zone z and incarnation i.
        try {
            const auto facts = directory::metadata(bucket);
            got = facts ? facts->zone + "/" + facts->incarnation : "none";
        } catch (const AwsError& error) {
            got = error.code + " " + std::to_string(error.status) + " " + error.message;
        }
        EXPECT_EQ(got, c.outcome) << c.setting.value_or("(absent)");
    }
}

// Reduces a page to its bucket names in page order, so that one comparison checks both the content
// and the sorting.
std::vector<std::string> names(const directory::DirectoryBuckets::DirectoryPage& page) {
    std::vector<std::string> out;
    for (const auto& bucket : page.buckets) out.push_back(bucket->name);
    return out;
}

// Three buckets that belong in the listing are mixed with one of another region and one
// general-purpose bucket, and then read in pages of two.
TEST(DirectoryBuckets, ListingPagesOnlyTheRegionsDirectoryBuckets) {
    auto s3 = open_s3();
    s3->directory().set_directory_config({{"use1-az4", "us-east-1"}, {"usw2-az1", "us-west-2"}});
    // Created out of order on purpose: the pages must come back as aaa, bbb, ccc.
    for (const auto* name : {"ccc--use1-az4--x-s3", "aaa--use1-az4--x-s3", "bbb--use1-az4--x-s3"}) {
        s3->directory().create_directory_bucket(name, "us-east-1", "use1-az4");
    }
    // This name and the general-purpose abd both sort between aaa and bbb, so a missing region or
    // directory filter would show up on the first page.
    s3->directory().create_directory_bucket("abb--usw2-az1--x-s3", "us-west-2", "usw2-az1");
    s3->bucket_settings().create_bucket_with_acl("abd", "us-east-1", std::nullopt);

    // Three buckets match and two fit, so the page ends at bbb and must carry a token.
    const auto first = s3->directory().list_directory_buckets("us-east-1", 2, std::nullopt);
    EXPECT_EQ(names(first), (std::vector<std::string>{"aaa--use1-az4--x-s3", "bbb--use1-az4--x-s3"}));
    ASSERT_TRUE(first.next_token);
    // The token names the last bucket returned, not the next one, because the listing resumes
    // strictly after it.
    EXPECT_EQ(*first.next_token,
              directory::encode_token(s3->account(), "us-east-1", "bbb--use1-az4--x-s3"));
    // The second page reads on from that token and holds only ccc. Nothing is left after it, so it
    // ends the listing without a token.
    const auto second = s3->directory().list_directory_buckets("us-east-1", 2, first.next_token);
    EXPECT_EQ(names(second), (std::vector<std::string>{"ccc--use1-az4--x-s3"}));
    EXPECT_FALSE(second.next_token);

    // A page that ends exactly at the last bucket has no token; a page of 0 is empty.
    EXPECT_FALSE(s3->directory().list_directory_buckets("us-east-1", 3, std::nullopt).next_token);
    // Buckets do exist here, but an empty page has no last name from which a token could be made.
    const auto none = s3->directory().list_directory_buckets("us-east-1", 0, std::nullopt);
    EXPECT_TRUE(none.buckets.empty());
    EXPECT_FALSE(none.next_token);
    // The same service answers for the other region with its own bucket only, which also shows
    // that 1000 is accepted as a page size.
    EXPECT_EQ(names(s3->directory().list_directory_buckets("us-west-2", 1000, std::nullopt)),
              (std::vector<std::string>{"abb--usw2-az1--x-s3"}));
}

// Separates tokens that cannot be read, which give "Invalid directory continuation token", from
// well-formed ones made for another account or region, which give the scope mismatch.
TEST(DirectoryBuckets, ListingRefusesBadSizesAndTokens) {
    auto s3 = zoned();
    s3->directory().create_directory_bucket("aaa--use1-az4--x-s3", "us-east-1", "use1-az4");
    // Wraps any text in Base64, so the cases can get past the outer encoding and test how the
    // content inside is judged.
    const auto token = [&](const std::string& json) { return models::base64::encode(json); };
    const std::string account = s3->account();
    // The limit is tested on both sides, with 1001 refused and 1000 accepted. The two scope rows
    // each change one thing, the region or the account, while the last row uses the service's own
    // account and region and passes.
    const struct {
        std::uint64_t max;
        std::optional<std::string> token;
        std::string outcome;
    } cases[] = {
        {1001, std::nullopt, "InvalidArgument 400 MaxDirectoryBuckets must be 0..1000"},
        {1000, std::nullopt, "passed"},
        {10, "not base64!", "InvalidRequest 400 Invalid directory continuation token"},
        {10, token("not json"), "InvalidRequest 400 Invalid directory continuation token"},
        {10, directory::encode_token(account, "us-west-2", "a"),
         "InvalidRequest 400 Directory continuation token scope mismatch"},
        {10, directory::encode_token("111122223333", "us-east-1", "a"),
         "InvalidRequest 400 Directory continuation token scope mismatch"},
        // Tokens of the earlier format, the standard Base64 of a JSON object, the first once valid.
        {10,
         token("{\"account\":\"" + account +
               "\",\"after\":\"\",\"kind\":\"directory-v1\",\"region\":\"us-east-1\"}"),
         "InvalidRequest 400 Invalid directory continuation token"},
        {10,
         token("{\"account\":\"" + account +
               "\",\"kind\":\"other\",\"region\":\"us-east-1\",\"after\":\"a\"}"),
         "InvalidRequest 400 Invalid directory continuation token"},
        {10,
         token("{\"account\":\"" + account +
               "\",\"kind\":\"directory-v1\",\"region\":\"us-east-1\",\"after\":5}"),
         "InvalidRequest 400 Invalid directory continuation token"},
        {10, token("[1]"), "InvalidRequest 400 Invalid directory continuation token"},
        {10, std::string(5000, 'A'), "InvalidRequest 400 Invalid directory continuation token"},
        {10, directory::encode_token(account, "us-east-1", ""), "passed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(testing::outcome(
                      [&] { s3->directory().list_directory_buckets("us-east-1", c.max, c.token); }),
                  c.outcome)
            << c.token.value_or("(none)");
    }

    // A corrupt directory setting anywhere in the region ends the listing.
    s3->state().update("aaa--use1-az4--x-s3",
                       [](Bucket& working) { working.settings["x-quoravin-directory"] = "{"; });
    // The token zzz lies after the only bucket, so the page would be empty in any case. The error
    // still comes, because a bucket's facts are decoded before its name is compared with the
    // token.
    EXPECT_EQ(testing::outcome([&] {
                  s3->directory().list_directory_buckets(
                      "us-east-1", 10, directory::encode_token(account, "us-east-1", "zzz"));
              }),
              "InternalFailure 500 Corrupt directory bucket metadata");
}

}  // namespace
}  // namespace quoravin::services::s3

namespace quoravin::services::s3 {
namespace {

// The defaults describe a GET of object k in the test bucket, signed for s3express in us-east-1. A
// case names only the members it changes, so an empty initializer is the plain object read.
struct Call {
    std::string method = "GET";
    std::string target = "/abc--use1-az4--x-s3/k";
    std::map<std::string, std::string> headers = {};
    std::string body = {};
    std::string service = "s3express";
    std::string region = "us-east-1";
};

// Service and region are wrapped in their model types here, and the target goes through
// set_target, since the precheck test later splits request.path into bucket and key.
AwsRequest request_of(const Call& call) {
    AwsRequest request;
    request.method = call.method;
    testing::set_target(request, call.target);
    request.headers = call.headers;
    request.body = call.body;
    request.service = models::request::ServiceName(call.service);
    request.region = models::region::Region(call.region);
    return request;
}

// Each row breaks one rule of a directory bucket or sits just inside it, and a rule that answers
// too early or too late shows up as another row's error.
TEST(DirectoryPrecheck, RulesOfADirectoryBucketAnswerInOrder) {
    auto s3 = zoned();
    const std::string name = "abc--use1-az4--x-s3";
    s3->directory().create_directory_bucket(name, "us-east-1", "use1-az4");
    // A second live bucket in the same zone, so that a session bound to it differs from the good
    // one in the bucket name and not in zone or region.
    s3->directory().create_directory_bucket("other--use1-az4--x-s3", "us-east-1", "use1-az4");
    const auto facts = *directory::metadata(*s3->bucket(name));
    // This binding matches the live bucket in every member, including the incarnation generated at
    // creation, so rows that use it can fail only through the request itself.
    const nlohmann::json session = {{"bucket", name},      {"incarnation", facts.incarnation},
                                    {"zone", "use1-az4"},  {"region", "us-east-1"},
                                    {"mode", "ReadWrite"}, {"encryption", "AES256"}};
    auto read_only = session;
    read_only["mode"] = "ReadOnly";
    // Stands for a session of a deleted bucket whose name was taken again: the name and zone fit
    // but the incarnation does not.
    auto stale = session;
    stale["incarnation"] = "earlier";
    auto elsewhere = session;
    elsewhere["bucket"] = "other--use1-az4--x-s3";
    // Ends inside an open PartNumber element, so as a body it is broken XML rather than a wrong
    // part list.
    const std::string complete = "<CompleteMultipartUpload><Part><PartNumber>";
    // Turns a comma-separated list into a completion document: "1,3" becomes two Part elements
    // numbered 1 and 3. The texts are inserted unchecked, which lets the cases send "abc" or "+3".
    const auto parts = [&](std::string numbers) {
        std::string out = "<CompleteMultipartUpload>";
        for (std::size_t at = 0; at < numbers.size();) {
            const auto comma = numbers.find(',', at);
            // For the last number comma is npos; the length is then far larger than the rest of
            // the text, and substr cuts it at the end.
            out += "<Part><PartNumber>" + numbers.substr(at, comma - at) + "</PartNumber></Part>";
            at = comma == std::string::npos ? numbers.size() : comma + 1;
        }
        return out + "</CompleteMultipartUpload>";
    };
    const std::string denied_plain =
        "AccessDenied 403 Directory data operations require CreateSession credentials";
    // A null binding stands for ordinary credentials. The host row in mixed case with a port must
    // pass, so neither may matter; part "+3" counts as 3; and 70000 has an allowed number of
    // digits but exceeds 65535, so it is an invalid number and not an order error.
    const struct {
        const char* name;
        Call call;
        const nlohmann::json* binding;
        std::string outcome;
    } cases[] = {
        {"a session read", {}, &session, "passed"},
        {"a plain read", {}, nullptr, denied_plain},
        {"HeadBucket with plain credentials", {.method = "HEAD", .target = "/" + name}, nullptr,
         "passed"},
        {"the zonal host", {.headers = {{"host", name + ".S3EXPRESS-use1-az4.us-east-1.x:9"}}},
         &session, "passed"},
        {"another zone's host", {.headers = {{"host", name + ".s3express-use1-az5.us-east-1.x"}}},
         &session, "InvalidRequest 400 Wrong directory zonal endpoint"},
        {"another region's host", {.headers = {{"host", name + ".s3express-use1-az4.eu-west-1.x"}}},
         &session, "InvalidRequest 400 Wrong directory endpoint region"},
        {"another region", {.region = "eu-west-1"}, &session,
         "InvalidRequest 400 Wrong directory region"},
        {"tags", {.method = "PUT", .headers = {{"x-amz-tagging", ""}}}, &session,
         "InvalidRequest 400 Directory objects do not support tags or Content-MD5"},
        {"a copy with a session",
         {.method = "PUT", .headers = {{"x-amz-copy-source", "/" + name + "/a"}}}, &session,
         "AccessDenied 403 Directory copy operations require original IAM credentials"},
        {"an unauthenticated copy",
         {.method = "PUT", .headers = {{"x-amz-copy-source", "/" + name + "/a"}}}, nullptr,
         "AccessDenied 403 Access Denied"},
        {"parts 1, 2, 3", {.method = "POST", .target = "/" + name + "/k?uploadId=u",
                           .body = parts("1,2,+3")}, &session, "passed"},
        {"parts 1, 3", {.method = "POST", .target = "/" + name + "/k?uploadId=u",
                        .body = parts("1,3")}, &session,
         "InvalidPartOrder 400 Directory multipart parts must be consecutive from 1"},
        {"parts 2, 1", {.method = "POST", .target = "/" + name + "/k?uploadId=u",
                        .body = parts("2,1")}, &session,
         "InvalidPartOrder 400 Directory multipart parts must be consecutive from 1"},
        {"part abc", {.method = "POST", .target = "/" + name + "/k?uploadId=u",
                      .body = parts("abc")}, &session, "InvalidRequest 400 Invalid part number"},
        {"part 70000", {.method = "POST", .target = "/" + name + "/k?uploadId=u",
                        .body = parts("70000")}, &session, "InvalidRequest 400 Invalid part number"},
        {"a broken completion", {.method = "POST", .target = "/" + name + "/k?uploadId=u",
                                 .body = complete}, &session,
         "InvalidRequest 400 Invalid complete XML"},
        {"versionId null", {.target = "/" + name + "/k?versionId=null"}, &session, "passed"},
        {"versionId 3", {.target = "/" + name + "/k?versionId=3"}, &session,
         "InvalidRequest 400 Unsupported directory bucket feature"},
        {"an ACL", {.method = "PUT", .headers = {{"x-amz-acl", "private"}}}, &session,
         "InvalidRequest 400 Unsupported directory bucket feature"},
        {"STANDARD", {.method = "PUT", .headers = {{"x-amz-storage-class", "STANDARD"}}},
         &session, "InvalidRequest 400 Directory bucket requires EXPRESS_ONEZONE"},
        {"EXPRESS_ONEZONE",
         {.method = "PUT", .headers = {{"x-amz-storage-class", "EXPRESS_ONEZONE"}}}, &session,
         "passed"},
        {"GetBucketTagging", {.target = "/" + name + "?tagging"}, &session,
         "NotImplemented 501 Operation not supported for local directory buckets"},
        {"a slash listing", {.target = "/" + name + "?list-type=2&delimiter=%2F&prefix=p%2F"},
         &session, "passed"},
        {"start-after", {.target = "/" + name + "?list-type=2&start-after=a"}, &session,
         "InvalidRequest 400 Directory listing requires slash delimiter and slash-terminated "
         "prefixes; StartAfter is unsupported"},
        {"a prefix without slash", {.target = "/" + name + "?list-type=2&prefix=p"}, &session,
         "InvalidRequest 400 Directory listing requires slash delimiter and slash-terminated "
         "prefixes; StartAfter is unsupported"},
        {"a session of another bucket", {}, &elsewhere,
         "AccessDenied 403 Directory session scope mismatch"},
        {"a session of an earlier bucket", {}, &stale,
         "AccessDenied 403 Directory session scope mismatch"},
        {"a read-only read", {}, &read_only, "passed"},
        {"a read-only write", {.method = "PUT"}, &read_only,
         "AccessDenied 403 ReadOnly directory session"},
        {"another encryption",
         {.method = "PUT", .headers = {{"x-amz-server-side-encryption", "aws:kms"}}}, &session,
         "InvalidRequest 400 Encryption must match CreateSession"},
        {"KMS bucket encryption",
         {.method = "PUT", .target = "/" + name + "?encryption",
          .body = "<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>"
                  "<SSEAlgorithm>aws:kms</SSEAlgorithm></ApplyServerSideEncryptionByDefault>"
                  "</Rule></ServerSideEncryptionConfiguration>"},
         nullptr, "NotImplemented 501 Local directory sessions currently support AES256"},
        {"a lifecycle tag filter",
         {.method = "PUT", .target = "/" + name + "?lifecycle",
          .body = "<LifecycleConfiguration><Rule><Filter><Tag><Key>k</Key></Tag></Filter>"
                  "</Rule></LifecycleConfiguration>"},
         nullptr,
         "InvalidRequest 400 Directory lifecycle supports expiration and abort; not versions, "
         "tags, or transitions"},
    };
    for (const auto& c : cases) {
        const auto request = request_of(c.call);
        // The leading slash is dropped and the rest split at the next one: /abc--use1-az4--x-s3/k
        // gives the bucket and key k. Without a second slash the key stays empty, which the
        // precheck takes as a bucket-level request.
        const auto [bucket, key] = [&] {
            const auto path = std::string_view(request.path).substr(1);
            const auto slash = path.find('/');
            return std::pair{std::string(path.substr(0, slash)),
                             slash == std::string_view::npos ? std::string()
                                                             : std::string(path.substr(slash + 1))};
        }();
        // The case name is printed on failure, because many rows expect the same message and the
        // message alone would not tell them apart.
        EXPECT_EQ(testing::outcome([&] {
                      s3->directory().directory_precheck(
                          routes::s3::directory::directory_call(request, true), bucket, key,
                          c.binding);
                  }),
                  c.outcome)
            << c.name;
    }
}

}  // namespace
}  // namespace quoravin::services::s3


namespace quoravin::services::s3 {
namespace {

// Checks a session binding against the bucket as it is now: first which changed members invalidate
// it, then what authorization hands over, and last what happens once the service is gone.
TEST(DirectoryValidator, BindingsHoldWhileTheirBucketLivesUnchanged) {
    // Held as a shared pointer because the validator is built from one; the end of the test
    // depends on this being the last owner.
    std::shared_ptr<S3> s3 = zoned();
    const std::string name = "abc--use1-az4--x-s3";
    s3->directory().create_directory_bucket(name, "us-east-1", "use1-az4");
    s3->bucket_settings().create_bucket_with_acl("plain", "us-east-1", std::nullopt);
    const auto facts = *directory::metadata(*s3->bucket(name));
    // Describes the live bucket exactly and, with no creating member, is an ordinary session. Each
    // refused row departs from it in one member.
    const nlohmann::json good = {{"bucket", name},     {"incarnation", facts.incarnation},
                                 {"zone", "use1-az4"}, {"region", "us-east-1"},
                                 {"mode", "ReadOnly"}};
    // Copies the good binding and replaces one member, leaving the original intact for the later
    // checks.
    const auto with = [&](const char* member, nlohmann::json value) {
        auto out = good;
        out[member] = std::move(value);
        return out;
    };
    const directory::LocalDirectoryValidator validator(s3);
    // A bucket member that is a number is answered like a missing bucket, so a malformed binding
    // gives a refusal and not a JSON type error. A general-purpose bucket gets its own message,
    // while a wrong incarnation or region counts as a session that is no longer valid.
    const struct {
        const char* name;
        nlohmann::json binding;
        std::string outcome;
    } cases[] = {
        {"the live bucket", good, "passed"},
        {"a missing bucket", with("bucket", "gone--use1-az4--x-s3"),
         "InvalidClientTokenId 403 Directory bucket no longer exists"},
        {"a bucket name that is no string", with("bucket", 5),
         "InvalidClientTokenId 403 Directory bucket no longer exists"},
        {"a general-purpose bucket", with("bucket", "plain"),
         "InvalidRequest 400 Not a directory bucket"},
        {"an earlier incarnation", with("incarnation", "earlier"),
         "InvalidClientTokenId 403 Directory session no longer valid"},
        {"another region", with("region", "eu-west-1"),
         "InvalidClientTokenId 403 Directory session no longer valid"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(testing::outcome([&] { validator.validate(c.binding); }), c.outcome) << c.name;
    }

    // With no bucket policy stored there is nothing to hand over, but the session mode is still
    // given as a condition key for policy evaluation.
    auto plain = validator.authorization(good);
    EXPECT_TRUE(plain.policies.empty());
    EXPECT_EQ(plain.context.at("s3express:SessionMode"), std::vector<std::string>{"ReadOnly"});
    s3->state().update(name,
                       [](Bucket& working) { working.settings["policy"] = "{\"Statement\":[]}"; });
    // The same validator and binding now return the policy, so the bucket is read again at each
    // call and a policy change reaches existing sessions. The document is passed on exactly as
    // stored, and its source names the bucket.
    const auto governed = validator.authorization(good);
    ASSERT_EQ(governed.policies.size(), 1u);
    EXPECT_EQ(governed.policies[0].source, "directory-policy/" + name);
    EXPECT_EQ(governed.policies[0].document, "{\"Statement\":[]}");

    // Drops the last owner and so destroys the service. The refusal that follows shows that the
    // validator does not keep the service alive and detects its absence.
    s3.reset();
    EXPECT_EQ(testing::outcome([&] { validator.validate(good); }),
              "InvalidClientTokenId 403 Directory provider unavailable");
}

// Follows a session that was issued before its bucket existed, through the bucket's creation,
// deletion and creation by another caller.
TEST(DirectoryValidator, ACreatingSessionServesOnlyTheBucketItCreated) {
    std::shared_ptr<S3> s3 = zoned();
    const std::string name = "new--use1-az4--x-s3";
    // Here the incarnation member holds the creator token, as no real incarnation exists yet. The
    // creating flag tells the validator to match it against the bucket's creator.
    const nlohmann::json creating = {{"bucket", name},     {"incarnation", "token-x"},
                                     {"zone", "use1-az4"}, {"region", "us-east-1"},
                                     {"mode", "ReadWrite"}, {"creating", true}};
    const directory::LocalDirectoryValidator validator(s3);
    // Before the bucket exists it holds, with no policy to hand over.
    EXPECT_EQ(testing::outcome([&] { validator.validate(creating); }), "passed");
    EXPECT_TRUE(validator.authorization(creating).policies.empty());
    // The exception for a bucket that does not exist yet covers only a zone configured for the
    // region. With use1-az5, which is not installed, the session gets the usual answer for a
    // missing bucket.
    auto elsewhere = creating;
    elsewhere["zone"] = "use1-az5";
    EXPECT_EQ(testing::outcome([&] { validator.validate(elsewhere); }),
              "InvalidClientTokenId 403 Directory bucket no longer exists");

    // Passing the session's token records it as the creator in the bucket's facts, which ties the
    // new bucket to that session.
    s3->directory().create_directory_bucket(name, "us-east-1", "use1-az4", "token-x");
    const auto facts = *directory::metadata(*s3->bucket(name));
    EXPECT_EQ(facts.creator, "token-x");
    // The bucket still gets an incarnation of its own; the token is kept beside it and does not
    // replace it.
    EXPECT_NE(facts.incarnation, "token-x");
    // The binding has not changed, but it now holds because its token equals the stored creator,
    // where before it held because the bucket was absent.
    EXPECT_EQ(testing::outcome([&] { validator.validate(creating); }), "passed");
    // An ordinary binding naming the creator's token is not the bucket's.
    auto ordinary = creating;
    // Without the flag the token is compared with the incarnation, and those differ, so a creator
    // token cannot pass as an ordinary session.
    ordinary.erase("creating");
    EXPECT_EQ(testing::outcome([&] { validator.validate(ordinary); }),
              "InvalidClientTokenId 403 Directory session no longer valid");
    // The same name created by someone else: the creating session does not serve it.
    s3->bucket_settings().delete_bucket(name);
    // No creator is given this time, so the facts hold none and the token has nothing to match.
    // Sharing the name and zone is not enough.
    s3->directory().create_directory_bucket(name, "us-east-1", "use1-az4");
    EXPECT_EQ(testing::outcome([&] { validator.validate(creating); }),
              "InvalidClientTokenId 403 Directory session no longer valid");
    // Fixes the stored form when a creator is present: it comes as the last member, after the two
    // that each directory bucket has.
    EXPECT_EQ(directory::encode({"z", "i", "c"}), R"({"zone":"z","incarnation":"i","creator":"c"})");
}

}  // namespace
}  // namespace quoravin::services::s3
