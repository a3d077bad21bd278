#include "routes/s3/objects.hpp"

#include <gtest/gtest.h>

#include "models/query.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/testing/fakes.hpp"

namespace quoravin::routes::s3::objects {
namespace {

using services::s3::S3;

struct ObjectRoutes : ::testing::Test {
    ObjectRoutes()
        : s3(S3::with_limits(
              S3::persistent(std::make_shared<services::s3::testing::TestObjects>(true),
                             std::make_shared<services::s3::testing::MemoryCatalog>(),
                             std::make_shared<services::ids::RandomIds>(),
                             std::make_shared<services::clock::ManualClock>()),
              {})) {
        s3->create_bucket_with_acl("bkt", "us-east-1", std::nullopt);
    }

    AwsResponse send(std::string method, std::string query,
                     std::map<std::string, std::string> headers = {}, std::string body = {}) {
        AwsRequest request;
        request.method = std::move(method);
        request.path = "/bkt/k";
        request.query = models::query::decode_form(query);
        request.headers = std::move(headers);
        request.body = std::move(body);
        return route(*s3, request, "bkt", "k");
    }
    std::string status_of(std::string method, std::string query,
                          std::map<std::string, std::string> headers = {}) {
        try {
            return std::to_string(send(std::move(method), std::move(query), std::move(headers)).status);
        } catch (const AwsError& error) {
            return std::to_string(error.status) + " " + error.code;
        }
    }

    std::unique_ptr<S3> s3;
};

TEST_F(ObjectRoutes, DispatchBySelectorNamesThenMethod) {
    send("PUT", "", {}, "body");
    const std::string refused = "501 NotImplemented";
    const std::vector<std::tuple<std::string, std::string, std::string,
                                 std::map<std::string, std::string>, std::string>>
        cases = {
            {"a parameter named Tagging is no selector", "GET", "Tagging", {}, "200"},
            {"HEAD", "HEAD", "", {}, "200"},
            {"tagging", "GET", "tagging", {}, refused},
            {"restore with GET", "GET", "restore", {}, refused},
            {"acl with tagging", "PUT", "acl&tagging", {}, refused},
            {"select", "POST", "select&select-type=2", {}, refused},
            {"attributes on PUT", "PUT", "attributes", {}, refused},
            {"an empty copy source", "PUT", "", {{"x-amz-copy-source", ""}}, refused},
            {"POST without a selector", "POST", "", {}, refused},
            {"PATCH", "PATCH", "", {}, refused},
            {"a DELETE with an empty tagging value is tagging", "DELETE", "tagging=", {}, refused},
            {"still there", "GET", "", {}, "200"},
        };
    for (const auto& [label, method, query, headers, expected] : cases) {
        EXPECT_EQ(status_of(method, query, headers), expected) << label;
    }
}

TEST_F(ObjectRoutes, PutStoresTheSelectedHeadersAndTags) {
    const auto reply = send("PUT", "",
                            {{"content-encoding", "gzip,aws-chunked"},
                             {"expires", "soon"},
                             {"x-amz-checksum-crc32", "NhCmhg=="},
                             {"x-amz-meta-a", "1"},
                             {"x-amz-tagging", "k=v&e&sp=a+b%21"}},
                            "body");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("etag"), "\"841a2d689ad86bd1611447453c22c6fc\"");
    EXPECT_EQ(reply.header("x-amz-server-side-encryption"), "AES256");
    EXPECT_EQ(reply.header("x-amz-version-id"), std::nullopt);
    const auto stored = s3->metadata("bkt", "k", std::nullopt);
    EXPECT_EQ(stored->headers, (models::s3::Headers{{"content-type", "binary/octet-stream"},
                                                   {"x-amz-meta-a", "1"},
                                                   {"x-amz-server-side-encryption", "AES256"}}));
    EXPECT_EQ(stored->tags,
              (std::vector<models::s3::Tag>{{"k", "v"}, {"e", ""}, {"sp", "a b!"}}));
    EXPECT_EQ(tagging(""), std::vector<models::s3::Tag>{});
    EXPECT_THROW(tagging("k=%FF"), AwsError);
}

TEST_F(ObjectRoutes, DeleteAnswersWithTheVersionHeadersThatApply) {
    send("PUT", "", {}, "body");
    // "TRUE" is no bypass, and no error either.
    auto reply = send("DELETE", "", {{"x-amz-bypass-governance-retention", "TRUE"}});
    EXPECT_EQ(reply.status, 204);
    EXPECT_TRUE(reply.headers.empty());
    reply = send("DELETE", "versionId=abc");
    EXPECT_EQ(reply.status, 204);
    EXPECT_EQ(reply.headers, (models::request::Pairs{{"x-amz-version-id", "abc"}}));
    EXPECT_EQ(status_of("GET", ""), "404 NoSuchKey");
}

}  // namespace
}  // namespace quoravin::routes::s3::objects
