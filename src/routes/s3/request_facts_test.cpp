/*
 * Checks request_facts and authorization_request on requests built from a request line, headers
 * and a body, with no server or store behind them. The first test is a table that compares the
 * complete set of condition keys, using tagging to build bodies and tag_keys to build the matching
 * expectation. The second follows a copy source through its rewrite, the cases that leave the
 * request alone, and the refusals.
 */
#include "routes/s3/request_facts.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"
#include "test_support/request_line.hpp"

namespace quoravin::routes::s3 {
namespace {

using services::s3::request_keys::Context;
using test_support::request;

// Gives "ok" when the step does not throw, so a refusal that fails to happen shows up as a
// mismatch.
std::string refusal(const std::function<void()>& step) {
    return test_support::outcome_line(step, {.form = "{code} {status}", .passed = "ok"});
}

// The keys are numbered and therefore distinct, so a refusal of the set comes from its size and
// not from a duplicate: tagging(2) holds k0 and k1.
std::string tagging(int count) {
    std::string set;
    for (int i = 0; i < count; ++i) {
        set += "<Tag><Key>k" + std::to_string(i) + "</Key><Value>v</Value></Tag>";
    }
    return "<Tagging><TagSet>" + set + "</TagSet></Tagging>";
}

// The request-tag keys of the tags k0 … k(count-1), each with the value v.
Context tag_keys(int count) {
    // Each tag appears under both key prefixes, and both name lists keep document order, since the
    // comparison of the lists depends on order.
    Context keys;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        const auto key = "k" + std::to_string(i);
        names.push_back(key);
        keys["aws:RequestTag/" + key] = {"v"};
        keys["s3:RequestObjectTag/" + key] = {"v"};
    }
    keys["aws:TagKeys"] = names;
    keys["s3:RequestObjectTagKeys"] = names;
    return keys;
}

// By default a case sends a body of 11 tags, one over the object limit. Cases without ?tagging
// thereby also show that the body is ignored, and the same body is accepted for the bucket "/b/"
// but gives nothing for the object "/b/k".
TEST(S3RequestFacts, KeysFromTheRequestAlone) {
    struct Case {
        std::string label, line;
        std::map<std::string, std::string> headers;
        Context expected;
        int tags = 11;          // the body: a Tagging document of this many tags …
        std::string body = {};  // … unless given here
    };
    const std::vector<Case> cases = {
        {"listing parameters, first of each",
         "GET /b?list-type=2&prefix=a/&delimiter=/&max-keys=5",
         {{"x-quoravin-peer-ip", "127.0.0.1"}},
         {{"aws:SourceIp", {"127.0.0.1"}},
          {"s3:delimiter", {"/"}},
          {"s3:max-keys", {"5"}},
          {"s3:prefix", {"a/"}}}},
        {"first prefix only", "GET /b?prefix=a&prefix=b", {}, {{"s3:prefix", {"a"}}}},
        {"version and headers",
         "PUT /b/k?versionId=7",
         {{"x-amz-acl", "public-read"},
          {"x-amz-copy-source", "/s/k"},
          {"x-amz-server-side-encryption", "aws:kms"},
          {"x-amz-server-side-encryption-aws-kms-key-id", "key"}},
         {{"s3:VersionId", {"7"}},
          {"s3:x-amz-acl", {"public-read"}},
          {"s3:x-amz-copy-source", {"/s/k"}},
          {"s3:x-amz-server-side-encryption", {"aws:kms"}},
          {"s3:x-amz-server-side-encryption-aws-kms-key-id", {"key"}}}},
        {"header tags, duplicates kept, last value stays",
         "PUT /b/k",
         {{"x-amz-tagging", "a=1&b=x+y%21&a=2"}},
         {{"aws:RequestTag/a", {"2"}},
          {"aws:RequestTag/b", {"x y!"}},
          {"aws:TagKeys", {"a", "b", "a"}},
          {"s3:RequestObjectTag/a", {"2"}},
          {"s3:RequestObjectTag/b", {"x y!"}},
          {"s3:RequestObjectTagKeys", {"a", "b", "a"}}}},
        {"a tagging PUT takes its tags from the body, not the header",
         "PUT /b/k?tagging",
         {{"x-amz-tagging", "a=1"}},
         {}},
        {"empty tagging header", "PUT /b/k", {{"x-amz-tagging", ""}}, {}},
        {"a bucket's tag set", "PUT /b/?tagging", {}, tag_keys(11)},
        {"an object's tag set over its limit", "PUT /b/k?tagging", {}, {}},
        {"an object's tag set", "PUT /b/k?tagging", {}, tag_keys(10), 10},
        {"a tag set that does not read", "PUT /b?tagging", {}, {}, 1, "<Tagging/>"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.label);
        // An empty body in a case stands for the generated document, so this table cannot express
        // a request that has no body.
        const auto facts = request_facts(
            request(item.line, item.headers, item.body.empty() ? tagging(item.tags) : item.body));
        // Compares the whole map, so an unexpected extra key fails as well as a missing one.
        EXPECT_EQ(facts.keys, item.expected);
    }
}

TEST(S3RequestFacts, TheCopySourceIsJudgedAsItsOwnRead) {
    const auto copy = [](const std::string& source) {
        return request("PUT /dst/k", {{"x-amz-copy-source", source}});
    };
    // One call covers the prefixed action, the decoding of %20 to a space and the move of
    // versionId from the source into the query.
    const auto read = authorization_request(copy("/src/k%20x?versionId=3"), "s3:GetObject",
                                            "arn:aws:s3:::src/k x");
    EXPECT_EQ(read.path, "/src/k x");
    EXPECT_EQ(read.query, (models::request::Pairs{{"versionId", "3"}}));
    // Another target, or another action, keeps the request as it is.
    EXPECT_EQ(authorization_request(copy("/src/k"), "GetObject", "arn:aws:s3:::dst/k").path,
              "/dst/k");
    // The source "src" has no key, yet passes here because the action is checked first; the loop
    // below refuses the same source for GetObject.
    EXPECT_EQ(authorization_request(copy("src"), "PutObject", "arn:aws:s3:::dst/k").path, "/dst/k");
    // In turn: a versionId without a value, a parameter other than versionId, and a source without
    // a key. The first two name the target resource, since otherwise their query would not be
    // checked.
    for (const auto* source : {"/src/k?versionId=", "/src/k?partNumber=1", "src"}) {
        EXPECT_EQ(refusal([&] {
                      authorization_request(copy(source), "GetObject", "arn:aws:s3:::src/k");
                  }),
                  "InvalidArgument 400")
            << source;
    }
}

}  // namespace
}  // namespace quoravin::routes::s3
