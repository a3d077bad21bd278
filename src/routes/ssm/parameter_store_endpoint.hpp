// ParameterStoreEndpoint: the Parameter Store request layer over JSON 1.1 ("x-amz-target"
// "AmazonSSM.<Operation>", a JSON object as body). It admits the call, reads the operation's
// members in their order, calls ParameterStore and answers with its reply, paging the listings;
// for a name under "/aws/reference/secretsmanager/" it adds the secret's GetSecretValue, with
// the secret's resource policy, to the call's decision. Keeps no state of its own; safe for
// concurrent requests.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"
#include "models/ssm/requests.hpp"
#include "routes/json_input.hpp"
#include "routes/protocol/json_endpoint.hpp"

namespace quoravin::services::ssm {
class ParameterStore;
}

namespace quoravin::routes::ssm {

// The prefix the clients send before the operation.
inline constexpr std::string_view target_prefix = "AmazonSSM";

class ParameterStoreEndpoint final : public protocol::JsonEndpoint<services::ssm::ParameterStore> {
  public:
    using JsonEndpoint::JsonEndpoint;

    // The action rows' targets, and for each Secrets Manager reference the secret's
    // "secretsmanager:GetSecretValue"; none (the rows decide) for a call naming no reference.
    models::endpoint::PermissionTargets permission_targets(
        const AwsRequest& request) const override;
    // The referenced secret's resource policy, for its GetSecretValue target.
    models::authorization::ResourceAuthorization authorization(
        const AwsRequest& request, std::string_view action,
        std::string_view resource) const override;
    AwsResponse respond(AwsRequest request) const override;
};

// The "ParameterFilters" of a request: absent or null is none; anything but a list of filters
// is "ValidationException" "Missing or invalid request members".
std::vector<models::ssm::ParameterFilter> filters(const json_input::JsonInput& input);

}  // namespace quoravin::routes::ssm
