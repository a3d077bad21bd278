#include "routes/ecr/registry_front.hpp"

#include <gtest/gtest.h>

namespace quoravin::routes::ecr::front {
namespace {

using Kind = RegistryCall::Kind;

TEST(EcrRegistryFront, EachRegistryCallIsTheActionEcrMapsItTo) {
    const std::string digest = "sha256:" + std::string(64, 'a');
    const struct {
        const char* method;
        std::string path;
        std::string query;
        Kind kind;
        std::string repository;  // region/name
        std::string action;
    } rows[] = {
        {"GET", "/v2/", "", Kind::Ping, "/", ""},
        {"GET", "/v2/us-east-1/team/app/manifests/v1", "", Kind::Repository, "us-east-1/team/app", "ecr:BatchGetImage"},
        {"HEAD", "/v2/us-east-1/app/manifests/" + digest, "", Kind::Repository, "us-east-1/app", "ecr:BatchGetImage"},
        {"PUT", "/v2/us-east-1/app/manifests/v1", "", Kind::Repository, "us-east-1/app", "ecr:PutImage"},
        {"DELETE", "/v2/us-east-1/app/manifests/" + digest, "", Kind::Repository, "us-east-1/app", "ecr:BatchDeleteImage"},
        {"GET", "/v2/us-east-1/app/blobs/" + digest, "", Kind::Repository, "us-east-1/app", "ecr:GetDownloadUrlForLayer"},
        {"HEAD", "/v2/us-east-1/app/blobs/" + digest, "", Kind::Repository, "us-east-1/app", "ecr:BatchCheckLayerAvailability"},
        {"POST", "/v2/us-east-1/app/blobs/uploads/", "", Kind::Repository, "us-east-1/app", "ecr:InitiateLayerUpload"},
        {"PATCH", "/v2/us-east-1/app/blobs/uploads/0b1c-2d", "_state=x", Kind::Repository, "us-east-1/app", "ecr:UploadLayerPart"},
        {"PUT", "/v2/us-east-1/app/blobs/uploads/0b1c-2d", "digest=" + digest, Kind::Repository, "us-east-1/app", "ecr:CompleteLayerUpload"},
        {"GET", "/v2/us-east-1/app/tags/list", "", Kind::Repository, "us-east-1/app", "ecr:ListImages"},
        // The name takes as much as it can, as the registry's own routes read it.
        {"GET", "/v2/us-east-1/blobs/uploads/manifests/v1", "", Kind::Repository, "us-east-1/blobs/uploads", "ecr:BatchGetImage"},
        {"GET", "/v2/us-east-1/a/manifests/b/tags/list", "", Kind::Repository, "us-east-1/a/manifests/b", "ecr:ListImages"},
        // What ECR's registry does not serve.
        {"GET", "/v2/_catalog", "", Kind::Unsupported, "/", ""},
        {"DELETE", "/v2/us-east-1/app/blobs/" + digest, "", Kind::Unsupported, "/", ""},
        {"POST", "/v2/", "", Kind::Unsupported, "/", ""},
        // Escapes, other grammars and other paths are never passed on.
        {"GET", "/v2/us-east-1/a%2Fb/manifests/v1", "", Kind::Unknown, "/", ""},
        {"GET", "/v2/app/manifests/v1", "", Kind::Unknown, "/", ""},
        {"GET", "/v2/us-east-1/App/manifests/v1", "", Kind::Unknown, "/", ""},
        {"GET", "/v2/us-east-1/../app/manifests/v1", "", Kind::Unknown, "/", ""},
        {"GET", "/v2/us-east-1/app/blobs/nodigest", "", Kind::Unknown, "/", ""},
        {"GET", "/debug/vars", "", Kind::Unknown, "/", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.path);
        const auto call = classify(row.method, row.path, row.query);
        EXPECT_EQ(call.kind, row.kind);
        EXPECT_EQ(call.region + "/" + call.repository, row.repository);
        EXPECT_EQ(call.action, row.action);
        EXPECT_FALSE(call.mounted_from);
    }
}

TEST(EcrRegistryFront, AMountReadsItsSourceRepository) {
    const auto call = classify("POST", "/v2/us-east-1/app/blobs/uploads/",
                               "mount=sha256%3Aab&from=eu-west-1%2Fteam%2Fsecret");
    EXPECT_EQ(call.kind, Kind::Repository);
    EXPECT_EQ(call.action, "ecr:InitiateLayerUpload");
    ASSERT_TRUE(call.mounted_from);
    EXPECT_EQ(*call.mounted_from, (std::pair<std::string, std::string>{"eu-west-1", "team/secret"}));
    // A source that names no repository is not passed on.
    EXPECT_EQ(classify("POST", "/v2/us-east-1/app/blobs/uploads/", "from=..%2Fx").kind,
              Kind::Unknown);
}

}  // namespace
}  // namespace quoravin::routes::ecr::front
