// S3ControlEndpoint: the request layer of the S3 Control REST API. It takes the request as the
// S3-family codec decoded it when the gateway judged it (judged.hpp), refuses other families,
// supplies the account and hands the operation to the operation table (`execute_request`,
// table.hpp), answering in the codec's XML. Its permission targets check the account header before
// the targets of the operation (actions.hpp); its authorization adds the resource side of the
// records (and the service a passed role is for). Keeps no state but the shared ARN index; safe for
// concurrent requests.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"
#include "routes/s3control/resource_context.hpp"
#include "services/s3control/forward.hpp"

namespace quoravin::routes::s3control {

class S3ControlEndpoint final : public models::endpoint::Endpoint {
  public:
    explicit S3ControlEndpoint(std::shared_ptr<services::s3control::S3Control> control);

    // The header "x-amz-account-id" must name the account ("AccessDenied" (403) "Account
    // header does not match"), then the operation's targets; throws the decoding's refusal.
    std::optional<std::vector<models::endpoint::PermissionTarget>> permission_targets(
        const AwsRequest& request) const override;
    // The records' policies and tags for `resource` (resource_context.hpp); for "iam:PassRole"
    // also "iam:PassedToService".
    models::authorization::ResourceAuthorization authorization(
        const AwsRequest& request, std::string_view action,
        std::string_view resource) const override;
    AwsResponse respond(AwsRequest request) const override;

  private:
    std::shared_ptr<services::s3control::S3Control> control_;
    ResourceContext resources_;
};

// "InvalidRequest" (400) "Incorrect service family".
AwsError incorrect_family();

// The input as `execute_request` takes it: "AccountId" is the header "x-amz-account-id" as
// received; without it, a "CreateBucket" by a verified caller of `account` gets `account`.
nlohmann::json with_account(const AwsRequest& request, std::string_view operation,
                            nlohmann::json input, std::string_view account);

}  // namespace quoravin::routes::s3control
