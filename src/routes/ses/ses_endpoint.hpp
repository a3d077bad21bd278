// SesEndpoint: both interfaces of SES on one endpoint. A path below "/v2/" is the v2 REST-JSON
// API (method and path name the operation, the body and query its input); anything else is the
// v1 query API ("Action" and form pairs, XML replies). Either becomes one operation name and one
// JSON input, decoded into the operation's input for Ses::execute (requests.hpp). Keeps no state of
// its own; safe for concurrent requests.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "models/endpoint.hpp"
#include "models/service_descriptor.hpp"
#include "routes/object_access.hpp"
#include "routes/protocol/reply.hpp"

namespace quoravin::services::ses {
class Ses;
}

namespace quoravin::routes::ses {

// The error reply of either interface: REST-JSON for v2; query XML for v1, where 404 and 409
// are reported as 400 (its clients read the code).
AwsResponse error_reply(const AwsError& error, const AwsRequest& request);

class SesEndpoint final : public models::endpoint::Endpoint {
  public:
    explicit SesEndpoint(std::shared_ptr<services::ses::Ses> service);
    // A call that has SES publish mail events to a topic (an SNS event destination, an
    // identity's notification topic) needs the caller's own "sns:Publish" on it, or the topic's
    // policy letting SES publish, as the acting decision decides.
    SesEndpoint& with_caller_access(ObjectAccess access);

    AwsResponse respond(AwsRequest request) const override;
    // The descriptor's rows (actions.hpp) with this endpoint's service, so that a send is
    // decided on the identities that authorize its senders.
    models::endpoint::PermissionTargets permission_targets(
        const AwsRequest& request) const override;
    const std::shared_ptr<services::ses::Ses>& service() const { return service_; }

  private:
    AwsResponse respond_v2(const AwsRequest& request) const;
    AwsResponse respond_v1(const AwsRequest& request) const;
    // Throws "AccessDenied" (403) for a call whose topic the caller may not have SES publish to.
    void require_publishing(const AwsRequest& request, std::string_view operation,
                            const nlohmann::json& input) const;

    std::shared_ptr<services::ses::Ses> service_;
    models::service::ActionRules rows_;
    std::optional<ObjectAccess> caller_access_;
};

}  // namespace quoravin::routes::ses
