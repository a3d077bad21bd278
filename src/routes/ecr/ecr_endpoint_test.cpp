#include "routes/ecr/ecr_endpoint.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <thread>
#include <vector>

#include "routes/ecr/decode.hpp"
#include "routes/ecr/encode.hpp"
#include "services/ecr/ecr.hpp"
#include "test_support/ecr_doubles.hpp"
#include "test_support/json_calls.hpp"

namespace quoravin::routes::ecr {
namespace {

using nlohmann::json;

class EcrEndpointTest : public ::testing::Test {
  protected:
    // "status code message" of a refusal, or "200 " and the reply of a success.
    std::string call(std::optional<std::string> target, const std::string& body,
                     const std::string& region = "us-east-1") const {
        const auto response =
            endpoint.respond(test_support::target_call(std::move(target), body, region));
        EXPECT_EQ(response.content_type, "application/x-amz-json-1.1");
        return test_support::reply_line(response);
    }
    std::string ecr(const std::string& operation, const std::string& body,
                    const std::string& region = "us-east-1") const {
        return call(std::string(target_prefix) + operation, body, region);
    }
    std::string create(const std::string& name, const std::string& region = "us-east-1") const {
        return ecr("CreateRepository", json{{"repositoryName", name}}.dump(), region);
    }
    // The names DescribeRepositories lists in the region.
    std::string listed(const std::string& region = "us-east-1") const {
        const auto reply = ecr("DescribeRepositories", "{}", region);
        EXPECT_TRUE(reply.starts_with("200 ")) << reply;
        std::string out;
        const auto parsed = json::parse(reply.substr(4));
        for (const auto& repository : parsed.at("repositories")) {
            if (!out.empty()) out += ",";
            out += repository.at("repositoryName").get<std::string>();
        }
        return out;
    }

    test_support::EcrDoubles doubles;
    EcrEndpoint endpoint{doubles.ecr};
};

const std::string arn_prefix = "arn:aws:ecr:us-east-1:123456789012:repository/";
const std::string null_name =
    "400 InvalidParameterException Invalid parameter at 'repositoryName' failed to satisfy "
    "constraint: 'Member must not be null'";

TEST_F(EcrEndpointTest, RefusalsStoreNothing) {
    const std::string prefix(target_prefix);
    const std::string long_name(257, 'a');
    const struct {
        std::optional<std::string> target;
        std::string body;
        std::string expected;
    } rows[] = {
        {std::nullopt, "x", "400 UnknownOperationException Unknown X-Amz-Target '' for ECR"},
        {"amazonec2containerregistry_v20150921.CreateRepository", "{}",
         "400 UnknownOperationException Unknown X-Amz-Target "
         "'amazonec2containerregistry_v20150921.CreateRepository' for ECR"},
        {"AmazonEC2ContainerRegistry_V20150921", "{}",
         "400 UnknownOperationException Unknown X-Amz-Target "
         "'AmazonEC2ContainerRegistry_V20150921' for ECR"},
        {prefix + "CreateRepository", "{",
         "400 SerializationException Request body is not valid JSON: EOF while parsing an object "
         "at line 1 column 1"},
        {prefix + "CreateRepositor", R"({"repositoryName":"a"})",
         "400 InvalidAction The action CreateRepositor is not supported by ecr"},
        {prefix, "{}", "400 InvalidAction The action  is not supported by ecr"},
        {prefix + "ListImagesX", "{}",
         "400 InvalidAction The action ListImagesX is not supported by ecr"},
        {prefix + "StartImageScan", R"({"repositoryName":"a"})",
         "400 InvalidParameterException Invalid parameter at 'repositoryName' failed to satisfy "
         "constraint: 'Member must have length between 2 and 256'"},
        {prefix + "CreateRepository", "", null_name},
        {prefix + "CreateRepository", R"({"repositoryName":7})", null_name},
        {prefix + "CreateRepository", R"({"repositoryName":"Team/App"})",
         "400 InvalidParameterException Invalid parameter at 'repositoryName' failed to satisfy "
         "constraint: 'must satisfy regular expression "
         "'(?:[a-z0-9]+(?:[._-][a-z0-9]+)*/)*[a-z0-9]+(?:[._-][a-z0-9]+)*''"},
        {prefix + "CreateRepository", R"({"repositoryName":"a"})",
         "400 InvalidParameterException Invalid parameter at 'repositoryName' failed to satisfy "
         "constraint: 'Member must have length between 2 and 256'"},
        {prefix + "CreateRepository", json{{"repositoryName", long_name}}.dump(),
         "400 InvalidParameterException Invalid parameter at 'repositoryName' failed to satisfy "
         "constraint: 'Member must have length between 2 and 256'"},
        // The mutability is read before the name.
        {prefix + "CreateRepository", R"({"imageTagMutability":"mutable"})",
         "400 InvalidParameterException Invalid parameter at 'imageTagMutability' failed to "
         "satisfy constraint: ''mutable' is not one of [MUTABLE, IMMUTABLE]'"},
        {prefix + "CreateRepository",
         R"({"repositoryName":"ab","encryptionConfiguration":{"kmsKey":"k"}})",
         "400 InvalidParameterException A KMS key can only be specified for KMS encryption"},
        {prefix + "CreateRepository", R"({"repositoryName":"ab","tags":[{"Key":"k"}]})",
         "400 InvalidParameterException Invalid parameter at 'Value' failed to satisfy "
         "constraint: 'Member must not be null'"},
        {prefix + "PutImageTagMutability", R"({"imageTagMutability":"x"})",
         "400 InvalidParameterException Invalid parameter at 'imageTagMutability' failed to "
         "satisfy constraint: ''x' is not one of [MUTABLE, IMMUTABLE]'"},
        {prefix + "SetRepositoryPolicy", "{}",
         "400 InvalidParameterException Invalid parameter at 'policyText' failed to satisfy "
         "constraint: 'Member must not be null'"},
        {prefix + "DescribeRepositories", R"({"repositoryNames":["ab"]})",
         "400 RepositoryNotFoundException The repository with name 'ab' does not exist in the "
         "registry with id '123456789012'"},
        {prefix + "TagResource", R"({"resourceArn":"arn:aws:ecr:us-east-1:210987654321:repository/ab"})",
         "400 RepositoryNotFoundException The repository with name 'ab' does not exist in the "
         "registry with id '123456789012'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target.value_or("(none)") + " " + row.body);
        EXPECT_EQ(call(row.target, row.body), row.expected);
    }
    EXPECT_EQ(listed(), "");
    EXPECT_EQ(doubles.containers->touched, 0);
}

TEST_F(EcrEndpointTest, CreateDescribesTheWholeRepository) {
    const auto reply = ecr("CreateRepository", R"({
        "repositoryName": "team/app", "imageTagMutability": "IMMUTABLE",
        "imageScanningConfiguration": {"scanOnPush": true},
        "encryptionConfiguration": {"encryptionType": "KMS", "kmsKey": "alias/k"},
        "tags": [{"Key": "a", "Value": "1"}]})");
    const std::string repository =
        R"({"createdAt":1700000000.25,"encryptionConfiguration":{"encryptionType":"KMS","kmsKey":"alias/k"},)"
        R"("imageScanningConfiguration":{"scanOnPush":true},"imageTagMutability":"IMMUTABLE",)"
        R"("registryId":"123456789012","repositoryArn":"arn:aws:ecr:us-east-1:123456789012:repository/team/app",)"
        R"("repositoryName":"team/app","repositoryUri":"localhost:5123/us-east-1/team/app"})";
    EXPECT_EQ(reply, "200 {\"repository\":" + repository + "}");
    EXPECT_EQ(ecr("DescribeRepositories", R"({"repositoryNames":["team/app"],"maxResults":1})"),
              "200 {\"repositories\":[" + repository + "]}");
    EXPECT_EQ(ecr("ListTagsForResource", json{{"resourceArn", arn_prefix + "team/app"}}.dump()),
              R"(200 {"tags":[{"Key":"a","Value":"1"}]})");
    // Defaults.
    EXPECT_EQ(json::parse(create("ab").substr(4)).at("repository").at("encryptionConfiguration"),
              json({{"encryptionType", "AES256"}}));
}

TEST_F(EcrEndpointTest, DuplicatesAreRefusedBeforeTheRegistryIsAsked) {
    ASSERT_TRUE(create("ab").starts_with("200 "));
    const int touched = doubles.containers->touched;
    EXPECT_EQ(create("ab"),
              "400 RepositoryAlreadyExistsException The repository with name 'ab' already exists "
              "in the registry with id '123456789012'");
    EXPECT_EQ(doubles.containers->touched, touched);
    ASSERT_TRUE(create("ab", "eu-west-1").starts_with("200 "));
    ASSERT_TRUE(create("cd").starts_with("200 "));
    EXPECT_EQ(listed(), "ab,cd");
    EXPECT_EQ(listed("eu-west-1"), "ab");
    // Names that are not strings are skipped.
    EXPECT_EQ(json::parse(ecr("DescribeRepositories", R"({"repositoryNames":["cd",1,"ab"]})")
                              .substr(4))
                  .at("repositories")
                  .size(),
              2u);
}

TEST_F(EcrEndpointTest, OfConcurrentCreatesOfOneNameExactlyOneSucceeds) {
    std::atomic<int> created{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&] {
            const auto reply = create("ab");
            if (reply.starts_with("200 ")) ++created;
            if (reply.starts_with("400 RepositoryAlreadyExistsException ")) ++refused;
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(refused, 7);
    EXPECT_EQ(listed(), "ab");
}

TEST_F(EcrEndpointTest, ARegistryThatNeverAnswersStoresNothing) {
    doubles.probe->answering = false;
    EXPECT_EQ(create("ab"), "500 InternalFailure the ECR registry did not answer on its socket");
    EXPECT_EQ(listed(), "");
    doubles.probe->answering = true;
    EXPECT_TRUE(create("ab").starts_with("200 "));
}

TEST_F(EcrEndpointTest, DeleteRemovesManifestsOnceThenTheRepository) {
    ASSERT_TRUE(create("ab").starts_with("200 "));
    ASSERT_TRUE(create("cd").starts_with("200 "));
    doubles.registry->images["us-east-1/ab"] = {{"v1", "{\"one\":1}"}, {"latest", "{\"one\":1}"},
                                                {"v2", "{\"two\":2}"}};
    const std::string not_empty =
        "400 RepositoryNotEmptyException The repository with name 'ab' in registry with id "
        "'123456789012' cannot be deleted because it still contains images";
    EXPECT_EQ(ecr("DeleteRepository", R"({"repositoryName":"ab"})"), not_empty);
    EXPECT_EQ(ecr("DeleteRepository", R"({"repositoryName":"ab","force":"true"})"), not_empty);
    doubles.registry->failing_deletes = true;
    EXPECT_EQ(ecr("DeleteRepository", R"({"repositoryName":"ab","force":true})"),
              "500 InternalFailure registry answered 500 Internal Server Error: down");
    EXPECT_EQ(listed(), "ab,cd");
    doubles.registry->failing_deletes = false;
    const auto deleted = ecr("DeleteRepository", R"({"repositoryName":"ab","force":true})");
    EXPECT_EQ(json::parse(deleted.substr(4)).at("repository").at("repositoryArn"), arn_prefix + "ab");
    const auto one = "us-east-1/ab@" + models::ecr::ImageDigest::of("{\"one\":1}");
    const auto two = "us-east-1/ab@" + models::ecr::ImageDigest::of("{\"two\":2}");
    EXPECT_EQ(doubles.registry->deleted, (std::vector<std::string>{std::min(one, two), std::max(one, two)}));
    // An empty repository needs no force.
    EXPECT_TRUE(ecr("DeleteRepository", R"({"repositoryName":"cd"})").starts_with("200 "));
    EXPECT_EQ(listed(), "");
    EXPECT_EQ(ecr("DeleteRepository", R"({"repositoryName":"cd"})"),
              "400 RepositoryNotFoundException The repository with name 'cd' does not exist in "
              "the registry with id '123456789012'");
}

TEST_F(EcrEndpointTest, SettingsReplyWithTheRepositorysIdentity) {
    ASSERT_TRUE(create("ab").starts_with("200 "));
    EXPECT_EQ(ecr("PutImageScanningConfiguration",
                  R"({"repositoryName":"ab","imageScanningConfiguration":{"scanOnPush":true}})"),
              R"(200 {"imageScanningConfiguration":{"scanOnPush":true},"registryId":"123456789012","repositoryName":"ab"})");
    EXPECT_EQ(ecr("PutImageScanningConfiguration", R"({"repositoryName":"ab"})"),
              R"(200 {"imageScanningConfiguration":{"scanOnPush":false},"registryId":"123456789012","repositoryName":"ab"})");
    EXPECT_EQ(ecr("PutImageTagMutability",
                  R"({"repositoryName":"ab","imageTagMutability":"IMMUTABLE"})"),
              R"(200 {"imageTagMutability":"IMMUTABLE","registryId":"123456789012","repositoryName":"ab"})");
    EXPECT_EQ(ecr("PutImageTagMutability", R"({"repositoryName":"zz","imageTagMutability":"MUTABLE"})"),
              "400 RepositoryNotFoundException The repository with name 'zz' does not exist in "
              "the registry with id '123456789012'");
}

TEST_F(EcrEndpointTest, PoliciesAndTagsOverTheWire) {
    ASSERT_TRUE(create("ab").starts_with("200 "));
    const std::string identity = R"("registryId":"123456789012","repositoryName":"ab")";
    const std::string policy = R"({ "Statement" : [] })";
    const struct {
        std::string operation;
        json body;
        std::string expected;
    } steps[] = {
        {"GetLifecyclePolicy", {{"repositoryName", "ab"}},
         "400 LifecyclePolicyNotFoundException Lifecycle policy does not exist for the "
         "repository with name 'ab' in the registry with id '123456789012'"},
        {"SetRepositoryPolicy", {{"repositoryName", "ab"}, {"policyText", "[]"}},
         "400 InvalidParameterException Invalid parameter at 'PolicyText' failed to satisfy "
         "constraint: 'Invalid repository policy provided: the policy must be a JSON object'"},
        {"PutLifecyclePolicy", {{"repositoryName", "ab"}, {"lifecyclePolicyText", "{}"}},
         "400 InvalidParameterException Invalid parameter at 'LifecyclePolicyText' failed to "
         "satisfy constraint: 'Lifecycle policy validation failure: the policy must contain a "
         "'rules' array'"},
        {"SetRepositoryPolicy", {{"repositoryName", "ab"}, {"policyText", policy}, {"force", true}},
         R"(200 {"policyText":"{ \"Statement\" : [] }",)" + identity + "}"},
        {"GetRepositoryPolicy", {{"repositoryName", "ab"}},
         R"(200 {"policyText":"{ \"Statement\" : [] }",)" + identity + "}"},
        {"DeleteRepositoryPolicy", {{"repositoryName", "ab"}},
         R"(200 {"policyText":"{ \"Statement\" : [] }",)" + identity + "}"},
        {"DeleteRepositoryPolicy", {{"repositoryName", "ab"}},
         "400 RepositoryPolicyNotFoundException Repository policy does not exist for the "
         "repository with name 'ab' in the registry with id '123456789012'"},
        {"PutLifecyclePolicy", {{"repositoryName", "ab"}, {"lifecyclePolicyText", R"({"rules":[]})"}},
         R"(200 {"lifecyclePolicyText":"{\"rules\":[]}",)" + identity + "}"},
        {"DeleteLifecyclePolicy", {{"repositoryName", "ab"}},
         R"(200 {"lifecyclePolicyText":"{\"rules\":[]}",)" + identity + "}"},
        {"ListTagsForResource", {{"resourceArn", arn_prefix + "ab"}}, R"(200 {"tags":[]})"},
        {"TagResource", {{"resourceArn", arn_prefix + "ab"}}, "200 {}"},
        {"TagResource",
         {{"resourceArn", arn_prefix + "ab"},
          {"tags", {{{"Key", "a"}, {"Value", "1"}}, {{"Key", "b"}, {"Value", "2"}}}}},
         "200 {}"},
        {"TagResource", {{"resourceArn", arn_prefix + "ab"}, {"tags", {{{"Key", "a"}, {"Value", "3"}}}}},
         "200 {}"},
        {"UntagResource", {{"resourceArn", arn_prefix + "ab"}, {"tagKeys", {1, "b", "c"}}}, "200 {}"},
        {"ListTagsForResource", {{"resourceArn", arn_prefix + "ab"}},
         R"(200 {"tags":[{"Key":"a","Value":"3"}]})"},
        {"ListTagsForResource", {{"resourceArn", "arn:aws:ecr:us-east-1:123456789012:ab"}},
         "400 InvalidParameterException Invalid parameter at 'resourceArn' failed to satisfy "
         "constraint: 'Invalid ARN arn:aws:ecr:us-east-1:123456789012:ab'"},
        {"UntagResource", {{"tagKeys", {"a"}}},
         "400 InvalidParameterException Invalid parameter at 'resourceArn' failed to satisfy "
         "constraint: 'Member must not be null'"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.operation + " " + step.body.dump());
        EXPECT_EQ(ecr(step.operation, step.body.dump()), step.expected);
    }
}

// Image operations over the in-memory registry: one repository "ab" whose tag "v1" holds `one`.
class EcrImageOperations : public EcrEndpointTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(create("ab").starts_with("200 "));
        doubles.registry->images["us-east-1/ab"] = {{"v1", one}};
    }
    static std::string put(const std::string& manifest, const std::string& more = "") {
        return R"({"repositoryName":"ab","imageManifest":)" + json(manifest).dump() + more + "}";
    }
    // The tags of the registry's repository "ab", each with its manifest's digest's last four.
    std::string held() const {
        std::string out;
        for (const auto& entry : doubles.registry->images["us-east-1/ab"]) {
            out += entry.first + "=" + digest(entry.second).substr(67) + " ";
        }
        return out;
    }
    static std::string digest(const std::string& body) { return models::ecr::ImageDigest::of(body); }

    const std::string one = R"({"mediaType":"application/vnd.oci.image.manifest.v1+json","layers":[{"size":3}]})";
    const std::string two = R"({"mediaType":"application/vnd.oci.image.manifest.v1+json","layers":[{"size":4}]})";
};

TEST_F(EcrImageOperations, BadInputChangesNothingInTheRegistry) {
    const std::string upper = "sha256:" + [this] {
        auto hex = digest(two).substr(7);
        for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return hex;
    }();
    const struct {
        std::string operation;
        std::string body;
        bool immutable;
        std::optional<clients::registry::Rejected> refusal;
        std::string expected;
    } rows[] = {
        {"PutImage", put("{nope"), false, std::nullopt,
         "400 InvalidParameterException Invalid parameter at 'imageManifest' failed to satisfy "
         "constraint: 'Invalid JSON syntax'"},
        {"PutImage", put("{nope", R"(,"imageManifestMediaType":"application/vnd.oci.image.manifest.v1+json")"),
         false, std::nullopt,
         "400 InvalidParameterException Invalid parameter at 'imageManifest' failed to satisfy "
         "constraint: 'Invalid JSON syntax'"},
        {"PutImage", put(two, R"(,"imageDigest":")" + upper + "\""), false, std::nullopt,
         "400 ImageDigestDoesNotMatchException The specified digest does not match the manifest "
         "digest " + digest(two)},
        {"PutImage", put(two, R"(,"imageTag":"v2")"), false,
         clients::registry::Rejected{"BLOB_UNKNOWN", "blob unknown to registry"},
         "400 LayersNotFoundException The image layers referenced by the manifest were not "
         "found: blob unknown to registry"},
        {"PutImage", put(two, R"(,"imageTag":"v1")"), true, std::nullopt,
         "400 ImageTagAlreadyExistsException The image tag 'v1' already exists in the 'ab' "
         "repository and cannot be overwritten because the repository is immutable."},
        {"PutImage", put(one, R"(,"imageTag":"v1")"), false, std::nullopt,
         "400 ImageAlreadyExistsException Image with digest '" + digest(one) +
             "' and tag 'v1' already exists in the repository with name 'ab' in registry with "
             "id '123456789012'"},
        {"PutImage", R"({"repositoryName":"zz","imageManifest":"{nope"})", false, std::nullopt,
         "400 RepositoryNotFoundException The repository with name 'zz' does not exist in the "
         "registry with id '123456789012'"},
        {"DescribeImages", R"({"repositoryName":"ab","imageIds":[{"imageTag":"v1"},{"imageTag":"v9"}]})",
         false, std::nullopt,
         "400 ImageNotFoundException The image with imageId {imageDigest:'null', imageTag:'v9'} "
         "does not exist within the repository with name 'ab' in the registry with id "
         "'123456789012'"},
        {"DescribeImages",
         R"({"repositoryName":"ab","imageIds":[{"imageTag":"v1","imageDigest":")" + digest(two) + "\"}]}",
         false, std::nullopt, "400 InvalidParameterException Image tag does not match digest"},
    };
    const auto before = held();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        ecr("PutImageTagMutability", json{{"repositoryName", "ab"},
                                          {"imageTagMutability", row.immutable ? "IMMUTABLE" : "MUTABLE"}}
                                         .dump());
        doubles.registry->refused_writes = row.refusal ? -1 : 0;
        if (row.refusal) doubles.registry->refusal = *row.refusal;
        EXPECT_EQ(ecr(row.operation, row.body), row.expected);
        EXPECT_EQ(held(), before);
        EXPECT_TRUE(doubles.registry->untagged["us-east-1/ab"].empty());
    }
}

TEST_F(EcrImageOperations, PutGetListAndDescribe) {
    const auto put_two = ecr("PutImage", put(two, R"(,"imageTag":"v2")"));
    const json put_reply{{"image", {{"imageId", {{"imageDigest", digest(two)}, {"imageTag", "v2"}}},
                                    {"imageManifest", two},
                                    {"imageManifestMediaType", "application/vnd.oci.image.manifest.v1+json"},
                                    {"registryId", "123456789012"},
                                    {"repositoryName", "ab"}}}};
    EXPECT_EQ(put_two, "200 " + put_reply.dump());
    // Moving a tag in a mutable repository; a manifest pushed by digest alone is listed nowhere.
    EXPECT_TRUE(ecr("PutImage", put(two, R"(,"imageTag":"v1")")).starts_with("200 "));
    const std::string three = R"({"mediaType":"m/3"})";
    EXPECT_TRUE(ecr("PutImage", put(three)).starts_with("200 "));
    const json listed_ids{{"imageIds", {{{"imageDigest", digest(two)}, {"imageTag", "v1"}},
                                        {{"imageDigest", digest(two)}, {"imageTag", "v2"}}}}};
    EXPECT_EQ(ecr("ListImages", R"({"repositoryName":"ab"})"), "200 " + listed_ids.dump());
    EXPECT_EQ(ecr("ListImages", R"({"repositoryName":"ab","filter":{"tagStatus":"UNTAGGED"}})"),
              R"(200 {"imageIds":[]})");
    const auto got = json::parse(ecr("BatchGetImage", json{{"repositoryName", "ab"},
        {"imageIds", {{{"imageDigest", digest(three)}}, {{"imageTag", "v9"}}}}}.dump()).substr(4));
    ASSERT_EQ(got.at("images").size(), 1u);
    EXPECT_EQ(got.at("images")[0].at("imageManifestMediaType"), "m/3");
    EXPECT_EQ(got.at("failures"), json::parse(R"([{"failureCode":"ImageNotFound",
        "failureReason":"Requested image not found","imageId":{"imageTag":"v9"}}])"));
    EXPECT_EQ(ecr("BatchGetImage", R"({"repositoryName":"ab"})"), R"(200 {"failures":[],"images":[]})");
    const auto described = json::parse(ecr("DescribeImages", R"({"repositoryName":"ab"})").substr(4));
    ASSERT_EQ(described.at("imageDetails").size(), 1u);
    EXPECT_EQ(described.at("imageDetails")[0].at("imageTags"), json::parse(R"(["v1","v2"])"));
    EXPECT_EQ(described.at("imageDetails")[0].at("imageSizeInBytes"), 4);
}

TEST_F(EcrImageOperations, BatchDeleteKeepsTheOtherTags) {
    doubles.registry->images["us-east-1/ab"] = {{"a", one}, {"b", one}, {"c", one}, {"d", two}};
    const auto reply = ecr("BatchDeleteImage", json{{"repositoryName", "ab"}, {"imageIds", {
        {{"imageTag", "a"}}, {{"imageTag", "b"}}, {{"imageDigest", digest(two)}},
        {{"imageDigest", digest(two)}}}}}.dump());
    const json expected{{"failures", {{{"failureCode", "ImageNotFound"},
                                       {"failureReason", "Requested image not found"},
                                       {"imageId", {{"imageDigest", digest(two)}}}}}},
                        {"imageIds", {{{"imageDigest", digest(one)}, {"imageTag", "a"}},
                                      {{"imageDigest", digest(one)}, {"imageTag", "b"}},
                                      {{"imageDigest", digest(two)}}}}};
    EXPECT_EQ(reply, "200 " + expected.dump());
    EXPECT_EQ(held(), "c=" + digest(one).substr(67) + " ");
    EXPECT_EQ(doubles.registry->tag_lists, 1);
    EXPECT_EQ(ecr("BatchDeleteImage", R"({"repositoryName":"ab"})"), R"(200 {"failures":[],"imageIds":[]})");
}

TEST_F(EcrImageOperations, BatchDeleteRetriesEachKeptTagAndNamesTheLost) {
    const struct {
        int refused;
        std::string expected;  // the reply's start
        std::string held;
        std::size_t writes;
    } rows[] = {
        {2, "200 ", "b=X c=X ", 4},
        {-1,
         "500 InternalFailure could not keep tag 'b' (MANIFEST_INVALID): manifest invalid; tags "
         "not restored: b, c",
         "", 6},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.refused);
        doubles.registry->images["us-east-1/ab"] = {{"a", one}, {"b", one}, {"c", one}};
        doubles.registry->writes.clear();
        doubles.registry->refused_writes = row.refused;
        const auto reply = ecr("BatchDeleteImage",
                               R"({"repositoryName":"ab","imageIds":[{"imageTag":"a"}]})");
        EXPECT_TRUE(reply.starts_with(row.expected)) << reply;
        auto expected_held = row.held;
        for (auto at = expected_held.find('X'); at != std::string::npos; at = expected_held.find('X')) {
            expected_held.replace(at, 1, digest(one).substr(67));
        }
        EXPECT_EQ(held(), expected_held);
        EXPECT_EQ(doubles.registry->writes.size(), row.writes);
    }
}

TEST(EcrWire, TimesKeepWholeMillisecondsAndDecodersTheirOrder) {
    using models::date_time::Instant;
    const Instant at{std::chrono::seconds(1'700'000'000) + std::chrono::nanoseconds(999'999'999)};
    EXPECT_EQ(encode::epoch(at).dump(), "1700000000.999");
    EXPECT_EQ(encode::epoch(Instant{std::chrono::milliseconds(1'700'000'000'500)}).dump(),
              "1700000000.5");
    // A failure for an image named by neither member keeps an empty id.
    EXPECT_EQ(encode::failure({models::ecr::RequestedImage{}, "MissingDigestAndTag",
                               "Missing image digest and tag"})
                  .dump(),
              R"({"failureCode":"MissingDigestAndTag","failureReason":"Missing image digest and tag","imageId":{}})");
    models::ecr::ImageDetail detail;
    detail.image_digest = "sha256:00";
    detail.manifest_media_type = "m";
    EXPECT_EQ(encode::detail("123456789012", models::ecr::RepositoryName::parse("ab"), detail).dump(),
              R"({"imageDigest":"sha256:00","imageManifestMediaType":"m","imageSizeInBytes":0,"registryId":"123456789012","repositoryName":"ab"})");
    EXPECT_EQ(decode::tag_status(json::parse(R"({"filter":{"tagStatus":3}})")),
              models::ecr::TagStatus::any);
    EXPECT_EQ(decode::names(json::parse(R"({"repositoryNames":[1]})")).size(), 0u);
    EXPECT_EQ(decode::requested_image(json::parse(R"({"imageTag":"v1","imageDigest":2})")),
              (models::ecr::RequestedImage{std::nullopt, "v1"}));
}

}  // namespace
}  // namespace quoravin::routes::ecr
