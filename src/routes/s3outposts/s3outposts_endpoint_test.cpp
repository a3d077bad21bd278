#include "routes/s3outposts/s3outposts_endpoint.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "routes/s3outposts/actions.hpp"
#include "services/s3control/s3control.hpp"
#include "test_support/family_request.hpp"

namespace quoravin::routes::s3outposts {
namespace {

using nlohmann::json;

// A data endpoint that names itself in every answer.
class OutpostsDataDouble final : public models::endpoint::Endpoint {
  public:
    AwsResponse respond(AwsRequest request) const override {
        AwsResponse out;
        out.status = 200;
        out.body = "data " + request.path;
        return out;
    }
    std::optional<std::vector<models::endpoint::PermissionTarget>> permission_targets(
        const AwsRequest&) const override {
        return std::vector<models::endpoint::PermissionTarget>{{"s3:GetObject", "data"}};
    }
};

AwsRequest outposts_request(std::string method, std::string path, models::request::Pairs query = {},
                            std::string body = {}) {
    auto out = test_support::family_request("s3-outposts", std::move(method), std::move(path), {},
                                            std::move(query), std::move(body));
    out.region = models::region::Region("us-east-1");
    out.request_id = "req-outposts";
    return out;
}

class OutpostsLayer : public ::testing::Test {
  protected:
    std::shared_ptr<services::s3control::S3Control> control =
        std::make_shared<services::s3control::S3Control>(
            "111122223333", std::make_shared<services::clock::ManualClock>(), "x");
    std::shared_ptr<S3OutpostsEndpoint> layer = std::make_shared<S3OutpostsEndpoint>(control);
};

TEST_F(OutpostsLayer, SplitsTheEndpointApiFromDataCalls) {
    layer->with_data_endpoint(std::make_shared<OutpostsDataDouble>());
    const auto api = layer->respond(outposts_request("GET", "/S3Outposts/ListOutpostsWithS3"));
    EXPECT_EQ(api.status, 200) << api.body.str();
    EXPECT_EQ(json::parse(api.body.str()), json({{"Outposts", json::array()}}));
    // Without its slash, or in another case, the path is a data call.
    for (const char* path : {"/S3Outposts", "/s3outposts/ListEndpoints", "/bucket/key"}) {
        EXPECT_EQ(layer->respond(outposts_request("GET", path)).body.str(),
                  "data " + std::string(path));
        EXPECT_EQ(layer->permission_targets(outposts_request("GET", path))->at(0).resource, "data");
    }
}

TEST_F(OutpostsLayer, NamesTheOutpostInItsTarget) {
    EXPECT_EQ(operation_targets("CreateEndpoint", {{"OutpostId", "op-0123456789abcdef0"}},
                                "us-east-1", "111122223333"),
              (std::vector<models::endpoint::PermissionTarget>{
                  {"s3-outposts:CreateEndpoint",
                   "arn:aws:s3-outposts:us-east-1:111122223333:outpost/op-0123456789abcdef0"}}));
    const auto targets =
        layer->permission_targets(outposts_request("GET", "/S3Outposts/ListEndpoints"));
    EXPECT_EQ(
        *targets,
        (std::vector<models::endpoint::PermissionTarget>{{"s3-outposts:ListEndpoints", "*"}}));
}

TEST_F(OutpostsLayer, AnswersErrorsInItsOwnCodes) {
    const auto reply = [&](const AwsError& error) {
        const auto out = control_error(error, outposts_request("GET", "/S3Outposts/x"));
        return std::to_string(out.status) + " " + out.header("x-amzn-errortype").value_or("") +
               " " + json::parse(out.body.str()).dump();
    };
    for (const auto& [code, sent] : std::vector<std::pair<std::string, std::string>>{
             {"NotFound", "ResourceNotFoundException"},
             {"AccessDenied", "AccessDeniedException"},
             {"InvalidRequest", "ValidationException"},
             {"ConflictException", "ConflictException"},
             {"NotImplemented", "NotImplemented"}}) {
        const auto text = reply(AwsError(code, "Missing OutpostId", 409));
        EXPECT_TRUE(text.starts_with("409 ")) << text;
        EXPECT_NE(text.find(sent), std::string::npos) << text;
        EXPECT_NE(text.find("Missing OutpostId"), std::string::npos) << text;
    }
    // Without a data endpoint, a data call is refused as an endpoint-API call.
    const auto refused = layer->respond(outposts_request("GET", "/bucket/key"));
    EXPECT_GE(refused.status, 400);
    EXPECT_EQ(refused.body.str().find("data "), std::string::npos);
    EXPECT_THROW(layer->authorization(outposts_request("GET", "/bucket/key"), "s3:GetObject", "*"),
                 AwsError);
}

}  // namespace
}  // namespace quoravin::routes::s3outposts
