#include "routes/s3files/s3files_endpoint.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "test_support/error_of.hpp"
#include "routes/s3files/actions.hpp"
#include "routes/s3files/decoding.hpp"
#include "test_support/family_request.hpp"

namespace quoravin::routes::s3files {
namespace {

using nlohmann::json;
using test_support::family_request;

TEST(S3FilesNfsPort, OnlyANonNegativeIntegerLocalPortGivesTheHeader) {
    const std::pair<json, std::optional<std::string>> cases[] = {
        {{{"localPort", 2049}}, "2049"},         {{{"localPort", 0}}, "0"},
        {{{"localPort", -1}}, std::nullopt},     {{{"localPort", 2049.5}}, std::nullopt},
        {{{"localPort", "2049"}}, std::nullopt}, {{{"port", 2049}}, std::nullopt},
        {json::array({2049}), std::nullopt},
    };
    for (const auto& [result, header] : cases) {
        SCOPED_TRACE(result.dump());
        EXPECT_EQ(nfs_port(result), header);
    }
}

TEST(S3FilesActions, TargetsOfAnOperation) {
    const std::string role = "arn:aws:iam::123456789012:role/fsrole";
    EXPECT_EQ(actions::targets("GetFileSystem", "arn:fs", {{"fileSystemId", "fs-1"}}),
              (actions::Targets{{"s3files:GetFileSystem", "arn:fs"}}));
    EXPECT_EQ(actions::targets("CreateFileSystem", "*", {{"roleArn", role}}),
              (actions::Targets{{"s3files:CreateFileSystem", "*"}, {"iam:PassRole", role}}));
    for (const json& input : {json{{"roleArn", 7}}, json::object()}) {
        SCOPED_TRACE(input.dump());
        const auto error =
            test_support::error_of([&] { actions::targets("CreateFileSystem", "*", input); });
        EXPECT_EQ(error.code, "ValidationException");
        EXPECT_EQ(error.message, "roleArn required");
        EXPECT_EQ(error.status, 400);
    }
}

TEST(S3FilesDecoding, ListTagsPagingParametersReachTheInputUnderTheirMemberNames) {
    const auto request = family_request("s3files", "GET", "/resource-tags/fs-0123", {},
                                        {{"MaxResults", "20"}, {"NextToken", "abc"}});
    const auto judged = classify(request);
    EXPECT_EQ(judged->name, "ListTagsForResource");
    EXPECT_TRUE(judged->read_only);
    auto copy = request;
    copy.operation = judged;
    const auto& decoded = decoding_of(copy)->get();
    EXPECT_EQ(decoded.input,
              (json{{"resourceId", "fs-0123"}, {"maxResults", 20}, {"nextToken", "abc"}}));
}

TEST(S3FilesEndpoint, ACallOfAnotherFamilyIsNoS3FilesRequest) {
    const S3FilesEndpoint endpoint(nullptr);
    for (auto request : {family_request("s3tables", "GET", "/buckets"),
                         family_request("s3files", "GET", "/nothing-here")}) {
        SCOPED_TRACE(request.path);
        request.request_id = "r1";
        const auto reply = endpoint.respond(request);
        EXPECT_EQ(reply.status, 400);
        const auto body = json::parse(reply.body.str());
        EXPECT_EQ(body.value("message", body.value("Message", "")), "Invalid S3 Files request");
    }
}

}  // namespace
}  // namespace quoravin::routes::s3files
