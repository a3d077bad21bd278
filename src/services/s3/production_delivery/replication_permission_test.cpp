#include <gtest/gtest.h>

#include <mutex>

#include "services/iam/roles/component.hpp"
#include "services/s3/production_delivery/local_delivery.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_outcome.hpp"
#include "test_support/s3_planted.hpp"
#include "test_support/s3_roles.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::services::s3::production_delivery {
namespace {

using testing::outcome;

const std::string kRoles = "arn:aws:iam::123456789012:role/";
// The adapter's own refusal, kept apart from the role authorizer's text below so that a test shows
// which of the two said no.
const std::string kRefused = "AccessDenied 403 S3 delivery destination permission denied";
const std::string kRoleDenied = "AccessDenied 403 Service role permission denied";
const std::string kOutpostsBucket =
    "arn:aws:s3-outposts:us-east-1:123456789012:outpost/op-1/bucket/edge";
const std::string kOutpostsPoint =
    "arn:aws:s3-outposts:us-east-1:123456789012:outpost/op-1/accesspoint/door";

// S3 Control as the checks see it: the bucket "edge" is on an Outpost, "door" is its Outposts
// access point, "side" an Outposts access point of another bucket and "plain" an ordinary one.
// Records what it was asked.
class FakeControl final : public ReplicationControl {
  public:
    // Shapes the resource as the adapter expects it back: for "edge" and key "k" the bucket's
    // Outposts ARN followed by "/object/k", and for an empty key the ARN alone.
    std::optional<std::string> regional_dataplane_resource(std::string_view bucket,
                                                           std::string_view key) const override {
        note("dataplane " + std::string(bucket) + " [" + std::string(key) + "]");
        if (bucket != "edge") return std::nullopt;
        return key.empty() ? kOutpostsBucket : kOutpostsBucket + "/object/" + std::string(key);
    }
    models::authorization::ResourceAuthorization regional_authorization(
        std::string_view region, std::string_view resource) const override {
        // The empty authorization adds no resource-side policies, which leaves the outcome to the
        // role's own policies.
        note("regional " + std::string(region) + " " + std::string(resource));
        return {};
    }
    // Resolving is not recorded, so it does not appear in the lists the tests compare. "side" has
    // a valid Outposts ARN and only the wrong bucket, "plain" the right bucket and only the wrong
    // kind of ARN, so each one exercises a single condition of the adapter.
    std::optional<AccessPoint> resolve_access_point(std::string_view name) const override {
        if (name == "door") return AccessPoint{kOutpostsPoint, "edge"};
        if (name == "side") return AccessPoint{kOutpostsPoint, "other"};
        if (name == "plain") {
            return AccessPoint{"arn:aws:s3:us-east-1:123456789012:accesspoint/plain", "edge"};
        }
        return std::nullopt;
    }
    void check_access_point(const models::s3control::DataRequest& request, const AccessPoint&,
                            std::string_view key, std::string_view action) const override {
        note("check " + described(request) + " " + std::string(key) + " " + std::string(action));
    }
    models::authorization::ResourceAuthorization authorization(
        const models::s3control::DataRequest& request, std::string_view action,
        std::string_view resource) const override {
        note("point " + described(request) + " " + std::string(action) + " " +
             std::string(resource));
        return {};
    }
    // Hands over the record and empties it, so each comparison sees only the questions asked since
    // the last one.
    std::vector<std::string> take() const {
        std::lock_guard lock(mutex_);
        return std::exchange(asked_, {});
    }

  private:
    // The signing name, and who signed: "anonymous", the verified caller, or "-".
    static std::string described(const models::s3control::DataRequest& request) {
        // A request that is not anonymous and has no principal reads "s3-outposts -", which is the
        // form the adapter's synthetic read should take.
        return request.service + " " +
               (request.anonymous ? std::string("anonymous") : request.principal.value_or("-"));
    }
    void note(std::string line) const {
        std::lock_guard lock(mutex_);
        asked_.push_back(std::move(line));
    }
    // Mutable because the interface's methods are const and still have to record.
    mutable std::mutex mutex_;
    mutable std::vector<std::string> asked_;
};

// Builds the roles and buckets once per test. The adapter holds S3 and S3 Control weakly, so the
// fixture has to outlive every adapter it hands out.
struct PermissionFixture {
    PermissionFixture() {
        // "ordinary" and "edge" each match one path in full. "unmoved" trusts the Outposts
        // principal but allows only "s3:" actions, so it fails only if the action was really moved
        // to the other namespace.
        const struct {
            const char* name;
            const char* service;
            const char* allowed;
        } roles[] = {
            {"ordinary", "s3.amazonaws.com", "s3:*"},
            {"edge", "s3-outposts.amazonaws.com", "s3-outposts:*"},
            {"unmoved", "s3-outposts.amazonaws.com", "s3:*"},
        };
        for (const auto& role : roles) {
            // The trust policy names the one service principal that may assume the role; the
            // inline policy then allows its actions on every resource.
            testing::create_role(
                *iam, role.name, "/",
                std::string(R"({"Statement":[{"Effect":"Allow","Principal":{"Service":")") +
                    role.service + R"("},"Action":"sts:AssumeRole"}]})");
            iam->roles().put_role_policy(
                role.name, "p",
                std::string(R"({"Statement":[{"Effect":"Allow","Action":")") + role.allowed +
                    R"(","Resource":"*"}]})");
        }
        // Only "edge" carries the Outposts ARN setting, which is what sends it down the Outposts
        // path.
        const testing::PlantedBucket planted[] = {
            {"dst", {}},
            {"edge",
             {{"x-quoravin-outposts-arn", kOutpostsBucket},
              {"x-quoravin-outposts-capacity", "1000000000"}}},
        };
        // The buckets go into the catalog before the S3 service is opened over it.
        testing::plant(*catalog, planted);
        s3 = testing::open_over(catalog);
    }
    LocalDelivery delivery(bool with_control) const {
        // The three notification services and the event bus stay null because the replication
        // checks do not use them.
        LocalDelivery::Services services{"123456789012", nullptr, nullptr, nullptr,
                                         nullptr,        iam,     s3,      {}};
        if (with_control) services.control = control;
        return LocalDelivery(std::move(services));
    }

    // Declared before the IAM member, whose initializer opens it; members are built in declaration
    // order.
    test_support::StoredIam stored;
    std::shared_ptr<iam::directory::Iam> iam = stored.open();
    std::shared_ptr<testing::MemoryCatalog> catalog = std::make_shared<testing::MemoryCatalog>();
    std::shared_ptr<S3> s3;
    std::shared_ptr<FakeControl> control = std::make_shared<FakeControl>();
};

TEST(ReplicationPermission, OrdinaryAndOutpostsBucketsGetTheirOwnPrincipalAndNamespace) {
    PermissionFixture fixture;
    const auto delivery = fixture.delivery(true);
    // Captures the adapter and varies only role and resource, with action and version "v1" fixed.
    const auto version = [&](const std::string& role, const std::string& resource) {
        return outcome([&] {
            delivery.authorize_replication_version(kRoles + role, "s3:ReplicateObject", resource,
                                                   "v1");
        });
    };
    EXPECT_EQ(version("ordinary", "arn:aws:s3:::dst/k"), "passed");
    EXPECT_EQ(version("edge", "arn:aws:s3:::dst/k"), kRoleDenied);  // trusts S3 on Outposts
    // The adapter swallows the failed lookup and takes the ordinary path, so the missing bucket is
    // reported by the later check in its own words and not as a refusal.
    EXPECT_EQ(version("ordinary", "arn:aws:s3:::missing/k"),
              "NoSuchBucket 404 The specified bucket does not exist");
    // None of the three ordinary-path calls above may have consulted S3 Control.
    EXPECT_TRUE(fixture.control->take().empty());
    EXPECT_EQ(version("edge", "arn:aws:s3:::edge/k"), "passed");
    EXPECT_EQ(fixture.control->take(),
              (std::vector<std::string>{"dataplane edge [k]",
                                        "regional us-east-1 " + kOutpostsBucket + "/object/k"}));
    // The action reaches the role in the "s3-outposts:" namespace.
    EXPECT_EQ(version("unmoved", "arn:aws:s3:::edge/k"), kRoleDenied);
    // This role trusts only the ordinary S3 principal, so it cannot be used for an Outposts
    // bucket.
    EXPECT_EQ(version("ordinary", "arn:aws:s3:::edge/k"), kRoleDenied);
    // A bucket ARN without a key.
    fixture.control->take();
    // With no key, both recorded questions must carry the bucket alone, without an "/object/"
    // part.
    EXPECT_EQ(outcome([&] {
                  delivery.authorize_replication(kRoles + "edge", "s3:GetReplicationConfiguration",
                                                 "arn:aws:s3:::edge");
              }),
              "passed");
    EXPECT_EQ(
        fixture.control->take(),
        (std::vector<std::string>{"dataplane edge []", "regional us-east-1 " + kOutpostsBucket}));
    // Without S3 Control, ordinary buckets are still judged and Outposts buckets refused.
    const auto alone = fixture.delivery(false);
    EXPECT_EQ(outcome([&] {
                  alone.authorize_replication(kRoles + "ordinary", "s3:ReplicateObject",
                                              "arn:aws:s3:::dst/k");
              }),
              "passed");
    // The role would be sufficient here; the missing S3 Control alone causes the refusal, hence
    // the adapter's own text.
    EXPECT_EQ(outcome([&] {
                  alone.authorize_replication(kRoles + "edge", "s3:ReplicateObject",
                                              "arn:aws:s3:::edge/k");
              }),
              kRefused);
}

TEST(ReplicationPermission, OnlyAnOutpostsAccessPointOfTheBucketIsAccepted) {
    PermissionFixture fixture;
    const auto delivery = fixture.delivery(true);
    // Takes the adapter as a parameter so that the last check can use one without S3 Control.
    const auto through = [&](const LocalDelivery& adapter, const std::string& resource,
                             const std::string& point) {
        return outcome([&] {
            adapter.authorize_replication_access_point(kRoles + "edge", "s3:ReplicateObject",
                                                       resource, std::nullopt, point);
        });
    };
    EXPECT_EQ(through(delivery, "arn:aws:s3:::edge/k", "door"), "passed");
    const auto asked = fixture.control->take();
    // The first two entries come from the bucket check, "dataplane" and "regional"; the access
    // point's own check and authorization follow as entries two and three. The assertion stops the
    // test before an index could run past the end.
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[2], "check s3-outposts - k s3:ReplicateObject");
    EXPECT_EQ(asked[3], "point s3-outposts - s3:ReplicateObject " + kOutpostsPoint + "/object/k");
    const struct {
        const char* name;
        std::string resource;
        std::string point;
    } refused[] = {
        {"an ordinary access point", "arn:aws:s3:::edge/k", "plain"},
        {"an Outposts access point of another bucket", "arn:aws:s3:::edge/k", "side"},
        {"an access point that does not resolve", "arn:aws:s3:::edge/k", "nowhere"},
        {"a resource that is not an S3 ARN", kOutpostsBucket + "/object/k", "door"},
    };
    for (const auto& row : refused) {
        EXPECT_EQ(through(delivery, row.resource, row.point), kRefused) << row.name;
    }
    // Even a valid access point is refused when there is no S3 Control to resolve it.
    EXPECT_EQ(through(fixture.delivery(false), "arn:aws:s3:::edge/k", "door"), kRefused);
}

}  // namespace
}  // namespace quoravin::services::s3::production_delivery
