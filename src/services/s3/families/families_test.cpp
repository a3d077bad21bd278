/*
 * Checks how a request for the S3 family of services is sorted into a family and an operation. The
 * helpers reduce an AwsRequest with family_target and pass the result either to the shared index()
 * or to an index that a test builds from JSON. The tests take the steps in turn: choosing the
 * family, matching templates and reading labels, then refusals and the read-only flag. The last
 * ones walk the index document itself, so a changed operation list is noticed there, and use a
 * tiny index to bring about a tie.
 */
#include "services/s3/families/families.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "routes/s3family/codec.hpp"
#include "test_support/error_of.hpp"
#include "test_support/family_request.hpp"

namespace quoravin::services::s3::families {
namespace {

using test_support::family_request;

// The index's readings of a request, through what the request layer takes of it.
std::optional<std::string_view> family(const AwsRequest& request) {
    return families::family(routes::s3family::family_target(request));
}
// Takes the index as an argument so that a test can classify against a small index of its own; the
// overload below uses the shared one.
FamilyOperation classify(const OperationIndex& index, const AwsRequest& request) {
    return index.classify(routes::s3family::family_target(request));
}
FamilyOperation classify(const AwsRequest& request) { return classify(index(), request); }

// Returns the error that classification throws, so that code, message and status can be compared
// one by one. The classified operation is dropped, as a caller expects none.
AwsError refusal(const OperationIndex& index, const AwsRequest& request) {
    // Names the request in a failure message, since the tests that loop over a table or build
    // their own index share this helper.
    SCOPED_TRACE("classifying " + request.method + " " + request.path);
    return test_support::error_of([&] { classify(index, request); });
}

TEST(S3Families, FamilyBySigningNamePathAndAccountHeader) {
    const std::map<std::string, std::string> account = {{"x-amz-account-id", "123456789012"}};
    struct Case {
        std::string service;
        std::string path;
        bool account_header;
        std::optional<std::string_view> expected;
    };
    // The signing name is weighed together with the path and the account header. Under "s3",
    // either the /v20180820/ prefix or the header leads to s3control, and with neither there is no
    // family. Under "s3-outposts" the header outweighs even an /S3Outposts/ path. Path prefixes
    // are case-sensitive, so /V20180820/ and /s3outposts/ find nothing. A foreign name such as
    // "sqs" gets no family even with both signs present.
    const Case cases[] = {
        {"s3", "/v20180820/accesspoint/ap1", false, "s3control"},
        {"s3", "/bucket/key", true, "s3control"},
        {"s3", "/bucket/key", false, std::nullopt},
        {"s3", "/V20180820/accesspoint", false, std::nullopt},
        {"s3control", "/anything", false, "s3control"},
        {"s3tables", "/buckets", false, "s3tables"},
        {"s3vectors", "/ListVectorBuckets", false, "s3vectors"},
        {"s3files", "/file-systems", false, "s3files"},
        {"s3-outposts", "/S3Outposts/ListEndpoints", false, "s3outposts"},
        {"s3outposts", "/S3Outposts/ListEndpoints", false, "s3outposts"},
        {"s3-outposts", "/S3Outposts/ListEndpoints", true, "s3control"},
        {"s3-outposts", "/v20180820/bucket", false, "s3control"},
        {"s3-outposts", "/s3outposts/ListEndpoints", false, std::nullopt},
        {"s3express", "/v20180820/bucket", false, std::nullopt},
        {"sqs", "/v20180820/bucket", true, std::nullopt},
    };
    for (const auto& [service, path, header, expected] : cases) {
        SCOPED_TRACE(service + " " + path);
        // An empty map stands for a request without the account header; the header is left out,
        // not sent empty.
        EXPECT_EQ(family(family_request(service, "GET", path,
                                        header ? account : std::map<std::string, std::string>{})),
                  expected);
    }
}

TEST(S3Families, ClassifiesByMethodPathAndMostSpecificTemplate) {
    struct Case {
        std::string service;
        std::string method;
        std::string path;
        std::string_view operation;
        std::map<std::string, std::string> labels;
    };
    // Labels are matched while still percent-encoded and decoded afterwards: "a%2Fb" is one path
    // segment and yields "a/b", while a malformed "%zz" and a "+" stay as written. The resourceArn
    // label differs from the others in that it may span a "/".
    const Case cases[] = {
        {"s3", "GET", "/v20180820/accesspoint/ap1", "GetAccessPoint", {{"name", "ap1"}}},
        // "([^/]+)" cannot cross "/", so the longer template is the only match.
        {"s3",
         "GET",
         "/v20180820/accesspoint/ap1/policy",
         "GetAccessPointPolicy",
         {{"name", "ap1"}}},
        {"s3", "GET", "/v20180820/accesspoint/a%2Fb", "GetAccessPoint", {{"name", "a/b"}}},
        {"s3", "GET", "/v20180820/accesspoint/a%zz+b", "GetAccessPoint", {{"name", "a%zz+b"}}},
        {"s3",
         "GET",
         "/v20180820/tags/arn:aws:s3:::b/x",
         "ListTagsForResource",
         {{"resourceArn", "arn:aws:s3:::b/x"}}},
        // Both /buckets/{tableBucketARN} and …/policy match; the longer literal text wins.
        {"s3tables", "GET", "/buckets/B/policy", "GetTableBucketPolicy", {{"tableBucketARN", "B"}}},
        {"s3tables", "GET", "/buckets/B", "GetTableBucket", {{"tableBucketARN", "B"}}},
        {"s3-outposts", "GET", "/S3Outposts/ListEndpoints", "ListEndpoints", {}},
        {"s3vectors", "POST", "/QueryVectors", "QueryVectors", {}},
        {"s3vectors", "POST", "/UpdateIndexMode", "UpdateIndexMode", {}},
    };
    for (const auto& [service, method, path, operation, labels] : cases) {
        SCOPED_TRACE(service + " " + method + " " + path);
        // Served by the shared index, so these rows also depend on the templates that the index
        // document lists.
        auto found = classify(family_request(service, method, path));
        EXPECT_EQ(found.operation, operation);
        EXPECT_EQ(found.labels, labels);
    }
    // The table compares only operation and labels; family and read_only are checked once here, on
    // a request signed as "s3" that belongs to s3control.
    auto control = classify(family_request("s3", "GET", "/v20180820/accesspoint/ap1"));
    EXPECT_EQ(control.family, "s3control");
    EXPECT_TRUE(control.read_only);
}

TEST(S3Families, Refusals) {
    struct Case {
        AwsRequest request;
        std::string code;
        std::string message;
        std::uint16_t status;
    };
    const std::string unrecognized = "Unrecognized S3 family operation";
    // The first row has no family at all, the second has a known path under the wrong method, and
    // the third has a family but no matching template; all three answer alike with 501. The last
    // one does match a template, but the byte FF is not UTF-8, so decoding its label fails with
    // 400 instead.
    const Case cases[] = {
        {family_request("s3", "GET", "/bucket/key"), "NotImplemented", unrecognized, 501},
        {family_request("s3", "POST", "/v20180820/accesspoint/ap1"), "NotImplemented", unrecognized,
         501},
        {family_request("s3tables", "GET", "/nothing/here"), "NotImplemented", unrecognized, 501},
        {family_request("s3", "GET", "/v20180820/accesspoint/%FF"), "InvalidArgument",
         "Invalid UTF-8 in key", 400},
    };
    for (const auto& [input, code, message, status] : cases) {
        SCOPED_TRACE(input.method + " " + input.path);
        auto error = refusal(index(), input);
        EXPECT_EQ(error.code, code);
        EXPECT_EQ(error.message, message);
        EXPECT_EQ(error.status, status);
    }
}

TEST(S3Families, ReadOnlyByName) {
    // Names beginning with Get, List or Describe count as reading, and so does QueryVectors.
    for (auto name : {"QueryVectors", "GetAccessPoint", "ListTables", "DescribeJob"}) {
        EXPECT_TRUE(read_only(name)) << name;
    }
    // QueryVectorsX shows that QueryVectors counts only as a whole name, not as a prefix. A bare
    // "Head" is not taken for a read either.
    for (auto name : {"PutVectors", "CreateTable", "QueryVectorsX", "DeleteVectors", "Head"}) {
        EXPECT_FALSE(read_only(name)) << name;
    }
}

TEST(S3Families, IndexListsThePinnedOperations) {
    // The counts and the version belong together: an index document made from another version has
    // to bring its new numbers here.
    const auto& built = index();
    EXPECT_EQ(built.document()["botocore_version"], "1.43.11");
    EXPECT_EQ(built.operation_count("s3control"), 97u);
    EXPECT_EQ(built.operation_count("s3outposts"), 5u);
    EXPECT_EQ(built.operation_count("s3tables"), 49u);
    EXPECT_EQ(built.operation_count("s3vectors"), 21u);
    EXPECT_EQ(built.operation_count("s3files"), 21u);
    // Plain S3 is no family of the index, which is why an ordinary bucket request is refused with
    // 501 above.
    EXPECT_FALSE(built.document()["families"].contains("s3"));
}

// Every operation is reached by a path made from its own template, and no two templates of a
// family match one request equally well.
TEST(S3Families, EveryTemplateClassifiesToItsOwnOperationWithoutAmbiguity) {
    const auto& families = index().document()["families"];
    // Maps each family to a signing name that leads to it; only s3outposts is spelled differently.
    // A family added to the document needs an entry here, because at() throws for an unknown name.
    const std::map<std::string, std::string> services = {{"s3control", "s3control"},
                                                         {"s3outposts", "s3-outposts"},
                                                         {"s3tables", "s3tables"},
                                                         {"s3vectors", "s3vectors"},
                                                         {"s3files", "s3files"}};
    for (const auto& [family_name, entry] : families.items()) {
        for (const auto& [name, operation] : entry["operations"].items()) {
            std::string uri = operation["http"]["requestUri"];
            std::string path;
            // Builds a concrete path by putting "label-1" in place of each braced label:
            // "/buckets/{tableBucketARN}/policy" becomes "/buckets/label-1/policy".
            for (std::size_t at = 0; at < uri.size(); ++at) {
                if (uri[at] == '{') {
                    // Moves to the closing brace, so the loop's own increment goes on with the
                    // character after it.
                    at = uri.find('}', at);
                    path += "label-1";
                } else {
                    path += uri[at];
                }
            }
            SCOPED_TRACE(family_name + " " + name + " " + path);
            // A tie between two templates would throw here, so reaching the comparison already
            // shows that the match was unambiguous.
            auto found = classify(
                family_request(services.at(family_name), operation["http"]["method"], path));
            EXPECT_EQ(found.operation, name);
        }
    }
}

TEST(S3Families, EqualScoresAreAmbiguous) {
    // Left and Right each have five literal characters, "/a/" with "/c" against "/a/b/", so
    // neither is more specific. Narrow and Wide share a path and differ only in the query that
    // Narrow demands.
    const OperationIndex small(nlohmann::json::parse(R"({"families": {"s3tables": {"operations": {
        "Left": {"http": {"method": "GET", "requestUri": "/a/{x}/c"}},
        "Right": {"http": {"method": "GET", "requestUri": "/a/b/{y}"}},
        "Narrow": {"http": {"method": "GET", "requestUri": "/q/{z}?mode=one"}},
        "Wide": {"http": {"method": "GET", "requestUri": "/q/{z}"}}}}}})"));
    // The path /a/b/c fits Left with x = "b" and Right with y = "c" at the same score, and the
    // index refuses to choose.
    auto error = refusal(small, family_request("s3tables", "GET", "/a/b/c"));
    EXPECT_EQ(error.code, "InvalidRequest");
    EXPECT_EQ(error.message, "Ambiguous S3 family operation");
    EXPECT_EQ(error.status, 400);
    // With "x" in the middle Right no longer matches, so the same index answers without a tie.
    EXPECT_EQ(classify(small, family_request("s3tables", "GET", "/a/x/c")).operation, "Left");
    // Both templates match when mode is "one"; the required query value makes Narrow the more
    // specific.
    EXPECT_EQ(
        classify(small, family_request("s3tables", "GET", "/q/1", {}, {{"mode", "one"}})).operation,
        "Narrow");
    // Another value rules Narrow out, which leaves Wide.
    EXPECT_EQ(
        classify(small, family_request("s3tables", "GET", "/q/1", {}, {{"mode", "two"}})).operation,
        "Wide");
}

}  // namespace
}  // namespace quoravin::services::s3::families
