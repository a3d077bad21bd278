// The endpoint over a real Efs on a temporary root.
#include <gtest/gtest.h>

#include "routes/efs/efs_endpoint.hpp"
#include "test_support/efs_world.hpp"

namespace quoravin::routes::efs {
namespace {

using nlohmann::json;

// Sends whole requests through the endpoint to a live service, so the tests see codes, markers and
// stored values that a recorded call could not show.
class EfsEndpointService : public ::testing::Test {
  protected:
    // The pointer is built with an empty owner, so it has no use count and never deletes the Efs;
    // the world has to outlive the endpoint.
    void SetUp() override {
        world.started();
        // The world owns the service; the endpoint only borrows it.
        endpoint.emplace(
            std::shared_ptr<const services::efs::Efs>(std::shared_ptr<void>(), world.efs.get()));
    }

    AwsResponse send(std::string method, std::string path, models::request::Pairs query = {},
                     std::string body = "") {
        AwsRequest request;
        request.region = Region("us-east-1");
        request.method = std::move(method);
        // Callers pass the path after the version, such as "file-systems/" + id, without a leading
        // slash.
        request.path = "/2015-02-01/" + path;
        request.query = std::move(query);
        request.body = std::move(body);
        request.request_id = "req-9";
        return endpoint->respond(std::move(request));
    }
    // Parsing throws on an empty body, so this is not for 204 replies.
    static json body_of(const AwsResponse& response) { return json::parse(response.body.view()); }
    // The token must be new within the test: a used one answers 409, and the status check then
    // fails.
    std::string create(const std::string& token) {
        const auto response =
            send("POST", "file-systems", {}, json{{"CreationToken", token}}.dump());
        EXPECT_EQ(response.status, 201);
        return body_of(response)["FileSystemId"].get<std::string>();
    }

    // Declared before the endpoint and therefore destroyed after it, which keeps the borrowed
    // service alive as long as the endpoint.
    test_support::EfsWorld world;
    // Optional because it can be built only in SetUp(), once the world has its service.
    std::optional<EfsEndpoint> endpoint;
};

TEST_F(EfsEndpointService, FileSystemsThroughTheirLifeAndPages) {
    const auto first = create("a");
    create("b");
    create("c");
    // A reused token answers the file system it made, beside the code and message.
    const auto again = send("POST", "file-systems", {}, R"({"CreationToken":"a"})");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(body_of(again), (json{{"ErrorCode", "FileSystemAlreadyExists"},
                                    {"Message", "CreationToken already exists"},
                                    {"FileSystemId", first}}));

    // Three file systems at two a page make a page of two with a marker and a last page of one
    // without.
    const auto page1 = body_of(send("GET", "file-systems", {{"MaxItems", "2"}}));
    ASSERT_EQ(page1["FileSystems"].size(), 2u);
    const auto next = page1["NextMarker"].get<std::string>();
    const auto page2 = body_of(send("GET", "file-systems", {{"Marker", next}, {"MaxItems", "2"}}));
    ASSERT_EQ(page2["FileSystems"].size(), 1u);
    // The reply repeats the marker it was asked with.
    EXPECT_EQ(page2["Marker"], next);
    EXPECT_FALSE(page2.contains("NextMarker"));

    EXPECT_EQ(send("DELETE", "file-systems/" + first).status, 204);
    // With one of the three deleted, the two left lie before the old marker, so it answers an
    // empty page and no error.
    EXPECT_EQ(body_of(send("GET", "file-systems", {{"Marker", next}}))["FileSystems"],
              json::array());
    const auto gone = send("GET", "file-systems/" + first);
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(body_of(gone)["ErrorCode"], "FileSystemNotFound");
    EXPECT_EQ(gone.header("x-amzn-errortype"), "FileSystemNotFound");
}

TEST_F(EfsEndpointService, ProtectionAndTagsAsTheSdkSendsThem) {
    const auto id = create("t");
    const auto protection = send("PUT", "file-systems/" + id + "/protection", {},
                                 R"({"ReplicationOverwriteProtection":"DISABLED"})");
    EXPECT_EQ(protection.status, 200);
    EXPECT_EQ(body_of(protection), (json{{"ReplicationOverwriteProtection", "DISABLED"}}));
    // The PUT takes and answers the member at the top level; the description nests it under
    // "FileSystemProtection".
    EXPECT_EQ(body_of(send("GET", "file-systems/" + id))["FileSystems"][0]["FileSystemProtection"],
              (json{{"ReplicationOverwriteProtection", "DISABLED"}}));
    EXPECT_EQ(send("PUT", "file-systems/" + id + "/protection", {},
                   R"({"ReplicationOverwriteProtection":"REPLICATING"})")
                  .status,
              400);

    EXPECT_EQ(send("POST", "resource-tags/" + id, {},
                   R"({"Tags":[{"Key":"a","Value":"1"},{"Key":"b","Value":"2"}]})")
                  .status,
              204);
    const auto tags = body_of(send("GET", "resource-tags/" + id, {{"MaxResults", "1"}}));
    ASSERT_EQ(tags["Tags"].size(), 1u);
    const auto rest = body_of(send("GET", "resource-tags/" + id,
                                   {{"MaxResults", "1"}, {"NextToken", tags["NextToken"]}}));
    // One member means "Tags" alone: the last page carries no "NextToken".
    EXPECT_EQ(rest.size(), 1u) << rest;
    EXPECT_EQ(rest["Tags"].size(), 1u);
    // Each key is a "tagKeys" pair of its own, so the query holds the name twice.
    EXPECT_EQ(send("DELETE", "resource-tags/" + id, {{"tagKeys", "a"}, {"tagKeys", "b"}}).status,
              204);
    EXPECT_EQ(body_of(send("GET", "tags/" + id + "/"))["Tags"], json::array());
}

}  // namespace
}  // namespace quoravin::routes::efs
