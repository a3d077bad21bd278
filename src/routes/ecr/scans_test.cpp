// Image scans and the registry login token through the ECR endpoint.
#include <gtest/gtest.h>


#include "models/base64.hpp"
#include "models/ecr/digest.hpp"
#include "routes/ecr/ecr_endpoint.hpp"
#include "services/ecr/ecr.hpp"
#include "services/ecr/logins.hpp"
#include "test_support/ecr_doubles.hpp"
#include "test_support/json_calls.hpp"

namespace quoravin::routes::ecr {
namespace {

using nlohmann::json;

// A POST "/" of the ECR operation, as the gateway hands it over.
AwsRequest call_of(const std::string& operation, std::string body) {
    // The target selects the operation, being the prefix followed by the operation's name, so the
    // tables below switch operations by changing one string.
    return test_support::target_call(std::string(target_prefix) + operation, std::move(body));
}

// The same text is stored as the image and hashed for the expected digest, so the two agree
// whatever the text is.
const std::string scanned_body = R"({"schemaVersion":2})";

// GoogleTest constructs the fixture anew for each test, so each one starts with its own doubles,
// one repository and one tagged image.
class EcrScansTest : public ::testing::Test {
  protected:
    // The repository is created through the endpoint, while the image is put straight into the
    // registry double under region and repository, then tag. The members' initializers have run by
    // now, so the endpoint can already answer. An ASSERT can't be used in a constructor, hence
    // EXPECT: a failure here is recorded and the test still goes on.
    EcrScansTest() {
        EXPECT_EQ(ecr("CreateRepository", R"({"repositoryName":"team/app"})").first, 200);
        doubles.registry->images["us-east-1/team/app"]["v1"] = scanned_body;
    }

    // The status and the reply (or "__type" and "message" of a refusal).
    std::pair<int, json> ecr(const std::string& operation, const std::string& body) const {
        const auto response = endpoint.respond(call_of(operation, body));
        // A body that isn't JSON makes the parse throw, which GoogleTest reports as a failure of
        // the running test.
        return {response.status, json::parse(std::string(response.body.view()))};
    }
    // "status __type message" of a refusal.
    std::string refusal(const std::string& operation, const std::string& body) const {
        return test_support::reply_line(endpoint.respond(call_of(operation, body)));
    }

    // Must stay declared before the endpoint, whose initializer reads doubles.ecr; members are
    // initialized in order of declaration.
    test_support::EcrDoubles doubles;
    EcrEndpoint endpoint{doubles.ecr};
    std::string digest = models::ecr::ImageDigest::of(scanned_body);
};

TEST_F(EcrScansTest, ExistingImagesReportACompletedScanWithoutFindings) {
    const json status{{"description", "The scan was completed successfully."},
                      {"status", "COMPLETE"}};
    // The digest is reported in both forms, but the tag only when the request named it: asking by
    // digest alone gives no "v1" back, though the image carries that tag.
    const json by_tag{{"imageDigest", digest}, {"imageTag", "v1"}};
    const json by_digest{{"imageDigest", digest}};
    const struct {
        std::string operation;
        json image_id;
        json expected_id;
        // Set for the operation that describes findings; starting a scan answers with the status
        // alone.
        bool findings;
    } rows[] = {
        {"StartImageScan", {{"imageTag", "v1"}}, by_tag, false},
        {"StartImageScan", {{"imageDigest", digest}}, by_digest, false},
        {"DescribeImageScanFindings", {{"imageTag", "v1"}}, by_tag, true},
        {"DescribeImageScanFindings", {{"imageDigest", digest}, {"imageTag", "v1"}}, by_tag, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.operation + " " + row.image_id.dump());
        const auto answer = ecr(
            row.operation, json{{"repositoryName", "team/app"}, {"imageId", row.image_id}}.dump());
        // Stops the test at the first refused row, printing the reply, since comparing the members
        // of a refusal would tell nothing more.
        ASSERT_EQ(answer.first, 200) << answer.second.dump();
        json expected{{"imageId", row.expected_id},
                      {"imageScanStatus", status},
                      {"registryId", "123456789012"},
                      {"repositoryName", "team/app"}};
        if (row.findings) {
            // Both times are the moment of the request.
            expected["imageScanFindings"] = {{"findingSeverityCounts", json::object()},
                                             {"findings", json::array()},
                                             {"imageScanCompletedAt", 1700000000.25},
                                             {"vulnerabilitySourceUpdatedAt", 1700000000.25}};
        }
        // Compares the whole reply, so an unexpected extra member fails the row just as a missing
        // one does.
        EXPECT_EQ(answer.second, expected);
    }
    // Nothing is kept: a later request reports a later time.
    doubles.clock->advance(std::chrono::seconds(5));
    // The clock has moved five seconds with no new StartImageScan, so 1700000000.25 becomes
    // 1700000005.25 just by asking again.
    const auto later = ecr("DescribeImageScanFindings",
                           R"({"repositoryName":"team/app","imageId":{"imageTag":"v1"}})");
    EXPECT_EQ(later.second.at("imageScanFindings").at("imageScanCompletedAt"), 1700000005.25);
}

TEST_F(EcrScansTest, ScansOfImagesTheRegistryLacksAreRefused) {
    // Builds the expected refusal line. The part of the image id that the request left out appears
    // as the word null inside the quotes, so callers pass "null" for it.
    const auto missing = [](const std::string& digest, const std::string& tag) {
        return "400 ImageNotFoundException The image with imageId {imageDigest:'" + digest +
               "', imageTag:'" + tag +
               "'} does not exist within the repository with name 'team/app' in the registry "
               "with id '123456789012'";
    };
    // Has the form of a SHA-256 digest, 64 hex digits after the prefix, so the rows using it test
    // an unknown image and not a malformed id.
    const std::string other = "sha256:" + std::string(64, 'c');
    // The rows separate the ways to miss: an unknown tag or digest, and even the badly formed tag
    // "-bad", are reported as a missing image, while a tag that exists paired with another digest
    // is a mismatch. An unknown repository is reported as such, and a missing repositoryName is a
    // failed constraint.
    const struct {
        std::string operation;
        std::string body;
        std::string expected;
    } rows[] = {
        // Without imageId the image has neither digest nor tag: not a missing member.
        {"DescribeImageScanFindings", R"({"repositoryName":"team/app"})", missing("null", "null")},
        {"StartImageScan", R"({"repositoryName":"team/app","imageId":{"imageTag":"v9"}})",
         missing("null", "v9")},
        {"DescribeImageScanFindings",
         json{{"repositoryName", "team/app"}, {"imageId", {{"imageDigest", other}}}}.dump(),
         missing(other, "null")},
        {"StartImageScan", R"({"repositoryName":"team/app","imageId":{"imageTag":"-bad"}})",
         missing("null", "-bad")},
        {"DescribeImageScanFindings",
         json{{"repositoryName", "team/app"},
              {"imageId", {{"imageDigest", other}, {"imageTag", "v1"}}}}
             .dump(),
         "400 InvalidParameterException Image tag does not match digest"},
        {"StartImageScan", R"({"repositoryName":"team/none","imageId":{"imageTag":"v1"}})",
         "400 RepositoryNotFoundException The repository with name 'team/none' does not exist in "
         "the registry with id '123456789012'"},
        {"StartImageScan", R"({"imageId":{"imageTag":"v1"}})",
         "400 InvalidParameterException Invalid parameter at 'repositoryName' failed to satisfy "
         "constraint: 'Member must not be null'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.operation + " " + row.body);
        // Compares status, type and message in one string, so a change of wording fails as well as
        // a change of code.
        EXPECT_EQ(refusal(row.operation, row.body), row.expected);
    }
}

TEST_F(EcrScansTest, AuthorizationTokenLogsInToTheLocalRegistry) {
    // The body's registries are not read: there is always exactly one element.
    for (const std::string body :
         {"", "{}", R"({"registryIds":["123456789012","210987654321"]})"}) {
        SCOPED_TRACE(body);
        const auto answer = ecr("GetAuthorizationToken", body);
        ASSERT_EQ(answer.first, 200) << answer.second.dump();
        // The token is the Base64 form of the user name AWS, a colon and the password.
        const auto token = models::base64::encode("AWS:00000000-0000-4000-8000-000000000000");
        // The plain text has 4 + 36 = 40 bytes; Base64 turns each started group of 3 into 4
        // characters, so 14 groups give 56.
        ASSERT_EQ(token.size(), 56u);
        // The expiry is the clock's 1700000000.25 plus 43200 seconds, which is 12 hours.
        EXPECT_EQ(answer.second,
                  (json{{"authorizationData",
                         json::array({{{"authorizationToken", token},
                                       {"expiresAt", 1700043200.25},
                                       {"proxyEndpoint", "http://localhost:5123"}}})}}));
    }
    // The front takes the password it issued.
    EXPECT_TRUE(doubles.ecr->logins().grant("00000000-0000-4000-8000-000000000000"));
    // Though the registries in the body play no part, the body must still parse: an unclosed
    // object is refused before any token is issued.
    EXPECT_EQ(refusal("GetAuthorizationToken", "{"),
              "400 SerializationException Request body is not valid JSON: EOF while parsing an "
              "object at line 1 column 1");
}

TEST(EcrAuthorization, TheFrontTakesATokenForItsCallerUntilItExpires) {
    test_support::EcrDoubles fresh;
    // The x-quoravin-verified headers carry the caller's identity; the grant checked below must
    // hand the same three values back.
    auto request = call_of("GetAuthorizationToken", "{}");
    request.headers["x-quoravin-verified-arn"] = "arn:aws:iam::123456789012:user/pat";
    request.headers["x-quoravin-verified-user"] = "AIDAPAT";
    request.headers["x-quoravin-verified-access-key"] = "AKIAPAT";
    // The endpoint is a temporary and is gone after this statement, so the login found below is
    // held by the service and not by the endpoint.
    const auto response = EcrEndpoint(fresh.ecr).respond(std::move(request));
    ASSERT_EQ(response.status, 200);
    const auto token = json::parse(std::string(response.body.view()))
                           .at("authorizationData")[0]
                           .at("authorizationToken")
                           .get<std::string>();
    // Skips the four characters of "AWS:", leaving the bare password that grant() takes.
    const auto password = models::base64::decode(token)->substr(4);
    const auto grant = fresh.ecr->logins().grant(password);
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->principal,
              (services::ecr::tokens::Principal{"AIDAPAT", "arn:aws:iam::123456789012:user/pat",
                                                "AKIAPAT"}));
    // One character added to a valid password is enough for it to be refused, so a matching
    // beginning doesn't count.
    EXPECT_FALSE(fresh.ecr->logins().grant(password + "x"));
    EXPECT_FALSE(fresh.ecr->logins().grant(""));
    // One millisecond before the 12 hours are over the password still works, and the earlier grant
    // hasn't used it up.
    fresh.clock->advance(std::chrono::hours(12) - std::chrono::milliseconds(1));
    EXPECT_TRUE(fresh.ecr->logins().grant(password));
    // At exactly 12 hours it is refused: the moment of expiry no longer belongs to the token's
    // lifetime.
    fresh.clock->advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(fresh.ecr->logins().grant(password));
}

TEST(EcrAuthorization, NeedsTheRegistryToAnswer) {
    test_support::EcrDoubles fresh;
    // With the probe not answering, the caller gets a 500 InternalFailure instead of a token for a
    // registry that can't be reached.
    fresh.probe->answering = false;
    const auto response = EcrEndpoint(fresh.ecr).respond(call_of("GetAuthorizationToken", "{}"));
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(json::parse(std::string(response.body.view())).value("__type", ""),
              "InternalFailure");
}

}  // namespace
}  // namespace quoravin::routes::ecr
