#include "main/target_policies.hpp"

#include <gtest/gtest.h>

#include "models/internal_headers.hpp"

namespace quoravin {
namespace {

using models::iam::acting::TargetPolicy;

// An owner's endpoint that hands, for every resource, a policy naming what it was asked.
class Owner final : public models::endpoint::Endpoint {
  public:
    models::authorization::ResourceAuthorization authorization(
        const AwsRequest& request, std::string_view action,
        std::string_view resource) const override {
        const auto tls = request.header(models::request::secure_transport_header);
        return {
            {{std::string(resource), request.region.name() + " " + request.service.as_str() + " " +
                                         std::string(action) + " " + tls.value_or("plain")}},
            {}};
    }
    AwsResponse respond(AwsRequest) const override { return {}; }
};

std::string read(const TargetOwners& owners, TargetPolicy kind) {
    const auto got =
        owners.authorization(kind, "us-east-1", "sns:Publish", "arn:aws:sns:us-east-1:1:t");
    return got.policies.empty() ? "" : got.policies.front().document;
}

TEST(TargetOwners, EachKindIsReadFromItsOwnerAsForADirectCall) {
    TargetOwners owners;
    const auto sns = std::make_shared<Owner>();
    owners.read_through("sns", sns);
    // The topic is read through SNS's hook, on a request of its region and name, over TLS.
    EXPECT_EQ(read(owners, TargetPolicy::topic), "us-east-1 sns sns:Publish true");
    // Another owner's kinds are not SNS's to answer.
    EXPECT_EQ(read(owners, TargetPolicy::queue), "");
    EXPECT_EQ(read(owners, TargetPolicy::none), "");
    // A reading the owner's factory gives wins, before or after its endpoint comes.
    owners.read_with(TargetPolicy::function, [](auto, auto, auto) {
        return models::authorization::ResourceAuthorization{{{"f", "own"}}, {}};
    });
    owners.read_through("lambda", std::make_shared<Owner>());
    EXPECT_EQ(read(owners, TargetPolicy::function), "own");
}

}  // namespace
}  // namespace quoravin
