#include "routes/ecr/registry_front.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "models/base64.hpp"
#include "routes/ecr/ecr_endpoint.hpp"
#include "services/ecr/ecr.hpp"
#include "services/ecr/logins.hpp"
#include "test_support/ecr_doubles.hpp"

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

// A password of its own for each call.
class CountingIds final : public services::ids::IdSource {
  public:
    std::string resource_id(std::string_view prefix) const override { return std::string(prefix); }
    std::string uuid() const override { return "password-" + std::to_string(++issued_); }

  private:
    mutable std::atomic<int> issued_{0};
};

TEST(EcrRegistryFront, TheEnginesPullPasswordReadsImagesAndNothingElseUntilItEnds) {
    test_support::EcrDoubles doubles;
    const auto ecr = std::make_shared<services::ecr::Ecr>(
        test_support::ecr_account,
        std::make_shared<services::ecr::host::RegistryHost>(
            doubles.containers, doubles.probe, std::make_shared<test_support::NoSleep>(),
            models::config::EcrConfig{"quoravin/registry:2", test_support::ecr_port},
            "0123456789abcdef", "/nonexistent/ecr/registry", "1000:1000", 3),
        doubles.registry, std::make_shared<CountingIds>(), doubles.clock);
    // Nothing is enforced: a caller's token may make every call, the engine's may only read.
    const RegistryFront front(ecr, ObjectAccess(nullptr, models::config::IamEnforcement::Off),
                              std::make_shared<EcrEndpoint>(ecr));
    const auto status = [&](std::string method, std::string target, const std::string& password) {
        server::HttpRequest request;
        request.method = std::move(method);
        request.target = std::move(target);
        request.headers = {{"Authorization", "Basic " + models::base64::encode("AWS:" + password)}};
        return front.respond(request).status;
    };
    const std::string digest = "sha256:" + std::string(64, 'a');
    const auto engine = ecr->logins().engine_pull_password(std::chrono::minutes(2));
    const auto caller = ecr->logins().authorization({}).token;
    const auto user = models::base64::decode(caller)->substr(4);
    // 502: allowed and passed on (the doubles' registry has no socket); 403: refused here.
    const struct {
        const char* method;
        std::string target;
        int engine;
    } rows[] = {
        {"GET", "/v2/", 502},
        {"GET", "/v2/us-east-1/app/manifests/v1", 502},
        {"HEAD", "/v2/us-east-1/app/manifests/v1", 502},
        {"GET", "/v2/us-east-1/app/blobs/" + digest, 502},
        {"HEAD", "/v2/us-east-1/app/blobs/" + digest, 403},
        {"GET", "/v2/us-east-1/app/tags/list", 403},
        {"POST", "/v2/us-east-1/app/blobs/uploads/", 403},
        {"PUT", "/v2/us-east-1/app/manifests/v1", 403},
        {"DELETE", "/v2/us-east-1/app/manifests/" + digest, 403},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.target);
        EXPECT_EQ(status(row.method, row.target, engine), row.engine);
        EXPECT_EQ(status(row.method, row.target, user), 502);
    }
    // Ended with its pull, or expired: no longer taken.
    ecr->logins().end_engine_pull(engine);
    EXPECT_EQ(status("GET", "/v2/us-east-1/app/manifests/v1", engine), 401);
    const auto lapsing = ecr->logins().engine_pull_password(std::chrono::minutes(2));
    doubles.clock->advance(std::chrono::minutes(2));
    EXPECT_EQ(status("GET", "/v2/us-east-1/app/manifests/v1", lapsing), 401);
    EXPECT_EQ(status("GET", "/v2/us-east-1/app/manifests/v1", user), 502);
}

}  // namespace
}  // namespace quoravin::routes::ecr::front
