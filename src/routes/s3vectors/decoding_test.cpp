/*
 * Checks the decoder and the permission rules built on it, from hand-made requests to exact text
 * or target lists. The first test covers routing and refusals; the others run permission_targets,
 * which decodes the request itself because no gateway has judged it. One of them walks the
 * operations table, so its expectations are tied to the rows, while the rest use fixed cases.
 */
#include "routes/s3vectors/decoding.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "routes/s3vectors/actions.hpp"
#include "routes/s3vectors/requests.hpp"

namespace quoravin::routes::s3vectors {
namespace {

using nlohmann::json;

// Builds a request with the region fixed to us-east-1, which the ARNs in the tests must match;
// another region in an ARN is refused with 403.
AwsRequest raw(std::string method, std::string path, std::string body = "",
               models::request::Pairs query = {}) {
    AwsRequest request;
    request.region = Region("us-east-1");
    request.service = ServiceName("s3vectors");
    request.method = std::move(method);
    request.path = std::move(path);
    request.body = std::move(body);
    request.query = std::move(query);
    return request;
}

// The operation and input, or the refusal's status and message.
std::string decoded(const AwsRequest& request) {
    // Folding success and refusal into one string lets a single table hold both. The JSON dump
    // orders object keys alphabetically, so resourceArn is expected before tagKeys whatever order
    // they were set in.
    try {
        const auto out = decode_request(request);
        return std::string(out.operation) + " " + out.input.dump();
    } catch (const AwsError& error) {
        return std::to_string(error.status) + " " + error.message;
    }
}

// The cases cover the order of checks as well as the results. Bodies of 20'971'521 bytes are one
// over the limit and must give 413 although they hold only spaces, which would otherwise be a 400
// as invalid JSON. The 200 nested arrays must end as the ordinary 400, and the body " {} " shows
// that surrounding blanks are accepted.
TEST(S3VectorsDecoding, RoutesMethodsAndBodies) {
    const std::string invalid = "400 Invalid S3 Vectors REST request";
    const std::string unknown = "501 Unknown S3 Vectors path";
    const std::string arn = "arn:aws:s3vectors:us-east-1:123456789012:bucket/vecb";
    struct Case {
        AwsRequest request;
        std::string expected;
    };
    for (const auto& [request, expected] : std::vector<Case>{
             {raw("GET", "/CreateIndex", "{}"), invalid},
             {raw("POST", "/TagResource", "{}"), unknown},
             {raw("POST", "/tags", "{}"), unknown},
             {raw("POST", "/ListVectorBuckets", "{}", {{"x", "1"}}), invalid},
             {raw("POST", "/ListVectorBuckets", ""), invalid},
             {raw("POST", "/ListVectorBuckets", "[]"), invalid},
             {raw("POST", "/ListVectorBuckets", " {} "), "ListVectorBuckets {}"},
             {raw("POST", "/ListVectorBuckets", std::string(200, '[') + std::string(200, ']')),
              invalid},
             {raw("POST", "/ListVectorBuckets", std::string(20'971'521, ' ')),
              "413 Request exceeds 20 MiB"},
             {raw("GET", "/tags/" + std::string(20'971'521, 'a'), std::string(20'971'521, ' ')),
              "413 Request exceeds 20 MiB"},
             {raw("DELETE", "/tags/arn%3Aaws", "", {{"tagKeys", "a"}, {"tagKeys[]", "b"}}),
              R"(UntagResource {"resourceArn":"arn:aws","tagKeys":["a","b"]})"},
             {raw("DELETE", "/tags/x", ""), R"(UntagResource {"resourceArn":"x","tagKeys":[]})"},
             {raw("DELETE", "/tags/x", "", {{"keys", "a"}}), invalid},
             {raw("GET", "/tags/x", "{}"), invalid},
             {raw("GET", "/tags/x", "", {{"any", "1"}}),
              R"(ListTagsForResource {"resourceArn":"x"})"},
             {raw("GET", "/tags/", ""), invalid},
             {raw("GET", "/tags/%FF", ""), invalid},
             {raw("POST", "/tags/x", R"({"resourceArn":"y"})"), invalid},
             {raw("POST", "/tags/" + arn, R"({"tags":{"k":"v"}})"),
              R"(TagResource {"resourceArn":")" + arn + R"(","tags":{"k":"v"}})"},
             {raw("PUT", "/tags/x", "{}"), invalid},
         }) {
        // The path is cut to 40 characters because one case has a path of more than 20 million,
        // which would flood the failure message.
        EXPECT_EQ(decoded(request), expected)
            << request.method << " " << request.path.substr(0, 40);
    }
}

// Covers the resource names and the conditions on the extra targets, including members of the
// wrong type and ARNs that don't fit the operation.
TEST(S3VectorsDecoding, PermissionTargets) {
    const std::string account = "123456789012";
    const std::string bucket = "arn:aws:s3vectors:us-east-1:123456789012:bucket/vecb";
    // Writes each target as "action resource;" in order, so one comparison checks the number,
    // order and content of the targets. A refusal replaces the text gathered so far with its
    // status and message.
    const auto targets = [&](const std::string& path, const json& body) {
        std::string out;
        try {
            for (const auto& target :
                 actions::permission_targets(account, raw("POST", path, body.dump()))) {
                out += target.action + " " + target.resource + ";";
            }
        } catch (const AwsError& error) {
            out = std::to_string(error.status) + " " + error.message;
        }
        return out;
    };
    // A filter of null still counts as given and brings in GetVectors. The index is named by its
    // ARN here and by bucket and index name in the next case, and both ways must resolve to the
    // same resource.
    EXPECT_EQ(targets("/QueryVectors", {{"indexArn", bucket + "/index/idx"}, {"filter", nullptr}}),
              "s3vectors:QueryVectors " + bucket + "/index/idx;s3vectors:GetVectors " + bucket +
                  "/index/idx;");
    // The text "true" is not the boolean true, so no GetVectors target is added.
    EXPECT_EQ(targets("/ListVectors",
                      {{"vectorBucketName", "vecb"}, {"indexName", "idx"}, {"returnData", "true"}}),
              "s3vectors:ListVectors " + bucket + "/index/idx;");
    // An empty tags object tags nothing, so the TagResource target is left out and the missing
    // need for an index ARN raises no error.
    EXPECT_EQ(
        targets("/CreateIndex",
                {{"vectorBucketName", "vecb"}, {"indexName", "idx"}, {"tags", json::object()}}),
        "s3vectors:CreateIndex " + bucket + ";");
    // The index name is needed only to build the second target's ARN, so the number 5 is refused
    // here because tags are given.
    EXPECT_EQ(targets("/CreateIndex",
                      {{"vectorBucketName", "vecb"}, {"indexName", 5}, {"tags", {{"k", "v"}}}}),
              "400 Index name is required");
    // For a new bucket the tagging target is the same ARN as the main one; only a new index gets a
    // longer ARN.
    EXPECT_EQ(
        targets("/CreateVectorBucket", {{"vectorBucketName", "vecb"}, {"tags", {{"k", "v"}}}}),
        "s3vectors:CreateVectorBucket " + bucket + ";s3vectors:TagResource " + bucket + ";");
    EXPECT_EQ(targets("/ListVectorBuckets", json::object()), "s3vectors:ListVectorBuckets *;");
    // The account matches but us-west-2 is not the request's us-east-1, and that alone is enough
    // for the 403.
    EXPECT_EQ(
        targets("/GetVectorBucket",
                {{"vectorBucketArn", "arn:aws:s3vectors:us-west-2:123456789012:bucket/vecb"}}),
        "403 Vector resource belongs to another account or region");
    // An ARN member that isn't text gets the same refusal as an ARN of another account or region.
    EXPECT_EQ(targets("/GetIndex", {{"indexArn", 5}}),
              "403 Vector resource belongs to another account or region");
    // These last two ARNs have the right account and region but the wrong shape: an empty index
    // name, then an index where a bucket is required. Only the status is compared, so the wording
    // of the message may change.
    EXPECT_EQ(targets("/GetIndex", {{"indexArn", bucket + "/index/"}}).substr(0, 3), "400");
    EXPECT_EQ(
        targets("/GetVectorBucket", {{"vectorBucketArn", bucket + "/index/idx"}}).substr(0, 3),
        "400");
}

// The main target of every operation: "*" for the bucket listing, the index for the operations
// on one and for a resourceArn naming one, else the bucket.
TEST(S3VectorsDecoding, EveryOperationActsOnItsResource) {
    const std::string account = "123456789012";
    const std::string bucket = "arn:aws:s3vectors:us-east-1:123456789012:bucket/vecb";
    const std::string index = bucket + "/index/idx";
    const std::set<std::string_view> on_index = {"GetIndex",    "DeleteIndex", "UpdateIndexMode",
                                                 "PutVectors",  "GetVectors",  "DeleteVectors",
                                                 "ListVectors", "QueryVectors"};
    // The tag operations name their resource in the path, by method.
    const std::map<std::string_view, std::string> by_arn = {
        {"TagResource", "POST"}, {"UntagResource", "DELETE"}, {"ListTagsForResource", "GET"}};
    const auto first_resource = [&](const AwsRequest& request) {
        return actions::permission_targets(account, request).front().resource;
    };
    // Encodes the separators, so "bucket/vecb" becomes "bucket%2Fvecb". The ARN expected back is
    // the plain one, which makes the test depend on the decoder undoing the encoding.
    const auto in_path = [](const std::string& arn) {
        std::string out;
        for (const char c : arn) out += c == ':' ? "%3A" : c == '/' ? "%2F" : std::string(1, c);
        return out;
    };
    // Taking the rows from the table means a newly added operation is tested at once. It is
    // expected to act on the bucket unless it is added to on_index or by_arn.
    for (const auto& row : operation_rows()) {
        const auto name = row.name;
        if (const auto tagging = by_arn.find(name); tagging != by_arn.end()) {
            for (const auto& arn : {index, bucket}) {
                // POST needs a JSON object as its body, while GET and DELETE on the tag route are
                // refused with any body at all.
                const std::string body = tagging->second == "POST" ? R"({"tags":{}})" : "";
                EXPECT_EQ(first_resource(raw(tagging->second, "/tags/" + in_path(arn), body)), arn)
                    << name;
            }
            continue;
        }
        // Every operation gets both names, even those that accept no indexName, because the
        // permission rules don't run the check of allowed members.
        const json named = {{"vectorBucketName", "vecb"}, {"indexName", "idx"}};
        const auto expected = name == "ListVectorBuckets" ? std::string("*")
                              : on_index.contains(name)   ? index
                                                          : bucket;
        EXPECT_EQ(first_resource(raw("POST", "/" + std::string(name), named.dump())), expected)
            << name;
    }
}

TEST(S3VectorsDecoding, TheVectorReadsAndTheTagsOfANewResource) {
    const std::string bucket = "arn:aws:s3vectors:us-east-1:123456789012:bucket/vecb";
    const std::string index = bucket + "/index/idx";
    const json named = {{"vectorBucketName", "vecb"}, {"indexName", "idx"}};
    // Takes the bucket and index names and adds the case's own members; named stays unchanged
    // because the copy is updated.
    const auto with = [&](json extra) {
        json out = named;
        out.update(extra);
        return out;
    };
    // Beside the added targets, the table fixes where none may appear: returnDistance reads no
    // vector data, GetVectors is not listed twice when it returns data, and tags sent with
    // PutVectorBucketPolicy are ignored because that operation creates nothing.
    const struct {
        const char* path;
        json body;
        std::vector<models::endpoint::PermissionTarget> targets;
    } cases[] = {
        {"/ListVectors",
         with({{"returnData", true}}),
         {{"s3vectors:ListVectors", index}, {"s3vectors:GetVectors", index}}},
        {"/ListVectors",
         with({{"returnData", false}, {"returnMetadata", true}}),
         {{"s3vectors:ListVectors", index}, {"s3vectors:GetVectors", index}}},
        {"/ListVectors", with({{"returnData", false}}), {{"s3vectors:ListVectors", index}}},
        {"/QueryVectors",
         with({{"returnMetadata", true}}),
         {{"s3vectors:QueryVectors", index}, {"s3vectors:GetVectors", index}}},
        {"/QueryVectors", with({{"returnDistance", true}}), {{"s3vectors:QueryVectors", index}}},
        {"/GetVectors", with({{"returnData", true}}), {{"s3vectors:GetVectors", index}}},
        {"/CreateIndex",
         with({{"tags", {{"k", "v"}}}}),
         {{"s3vectors:CreateIndex", bucket}, {"s3vectors:TagResource", index}}},
        {"/CreateVectorBucket",
         {{"vectorBucketName", "vecb"}, {"tags", json::object()}},
         {{"s3vectors:CreateVectorBucket", bucket}}},
        {"/PutVectorBucketPolicy",
         {{"vectorBucketName", "vecb"}, {"policy", "{}"}, {"tags", {{"k", "v"}}}},
         {{"s3vectors:PutVectorBucketPolicy", bucket}}},
    };
    for (const auto& [path, body, targets] : cases) {
        SCOPED_TRACE(std::string(path) + " " + body.dump());
        // Whole lists are compared, so an extra target or a changed order fails as well.
        EXPECT_EQ(actions::permission_targets("123456789012", raw("POST", path, body.dump())),
                  targets);
    }
}

}  // namespace
}  // namespace quoravin::routes::s3vectors
