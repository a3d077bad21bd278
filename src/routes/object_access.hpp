// ObjectAccess: whether the caller of a request may have a service act for her on a resource it
// then reads, writes, sends to or invokes with its own authority (S3 objects for Lambda's
// function code and DynamoDB's exports and imports, SQS queues for S3's event notifications,
// topics for alarm actions and mail events, images for functions), decided by the one acting
// decision (services/iam/authentication/acting.hpp) with the target's own policy, and whether
// she may hand over a role. Under enforcement the caller must be allowed. Holds the shared IAM
// components and the mode; safe from any request thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "models/caller.hpp"
#include "models/config/iam_enforcement.hpp"
#include "models/endpoint.hpp"
#include "models/request.hpp"
#include "models/iam/acting.hpp"
#include "services/invocation/objects.hpp"

namespace quoravin::services::iam::directory {
class IamComponents;
}

namespace quoravin::routes {

class ObjectAccess {
  public:
    ObjectAccess(std::shared_ptr<const services::iam::directory::IamComponents> iam,
                 models::config::IamEnforcement mode)
        : iam_(std::move(iam)), mode_(mode) {}

    // True when nothing is enforced for the caller, or the caller's policies allow `action` on
    // `resource` (an ARN), the endpoint's resource authorization joining. Throws the
    // evaluation's failures, and std::logic_error for the target of an acting row of the
    // request's operation (a role handed over aside), which only acting_allowed decides.
    bool allowed(const AwsRequest& request, const models::endpoint::Endpoint& endpoint,
                 std::string_view action, std::string_view resource) const;
    // allowed for `caller` as if she herself asked `service` in `region`: a request of nothing
    // but the identity the gateway verified for her. An empty caller is allowed nothing under
    // enforcement.
    bool allowed_for(const models::caller::Caller& caller, const models::region::Region& region,
                     std::string_view service, const models::endpoint::Endpoint& endpoint,
                     std::string_view action, std::string_view resource) const;
    // Whether the caller may have a service act for her as `site` says on `resource` (the
    // target's ARN, of its own region or else the request's): the acting decision, with the
    // target's own policy as its owner hands it, and (as the row asks) that policy's leave for
    // the row's principal under "aws:SourceArn" `source_arn`. True when nothing is enforced for
    // the caller.
    bool acting_allowed(const AwsRequest& request, const models::iam::acting::Site& site,
                        std::string_view resource, std::string_view source_arn = {}) const;
    // The decision of `site` on `resource`: "iam:PassRole" as `allowed` decides it on the
    // serving endpoint, any other action as `acting_allowed`.
    bool site_allowed(const AwsRequest& request, const models::endpoint::Endpoint& endpoint,
                      const models::iam::acting::Site& site, std::string_view resource) const;
    // acting_allowed for the action of `site` (an object read) on the object's ARN.
    bool may_read(const AwsRequest& request, const models::iam::acting::Site& site,
                  std::string_view bucket, std::string_view key) const;
    // The principal whose rights decide what a service does later for the request's caller (a
    // publication of her alarm or rule target): the role of her session, else her ARN; empty
    // for an unverified request.
    std::string acting_principal(const AwsRequest& request) const;

  private:
    bool enforced(const AwsRequest& request) const;
    bool decided(const AwsRequest& request, const models::endpoint::Endpoint& endpoint,
                 std::string_view action, std::string_view resource) const;

    std::shared_ptr<const services::iam::directory::IamComponents> iam_;
    models::config::IamEnforcement mode_;
};

// "User: <the caller's ARN> is not authorized to perform: <action> on resource: <resource>", the
// text of a refusal of what a service would do for the caller.
std::string not_authorized_text(const AwsRequest& request, std::string_view action,
                                std::string_view resource);

// An object reader for one request of the operation of `site`: each read is first put to the
// caller's access, a refusal being S3's "AccessDenied" (403).
class CheckedReader final : public services::invocation::ObjectReader {
  public:
    CheckedReader(const services::invocation::ObjectReader& inner, const ObjectAccess& access,
                  const models::iam::acting::Site& site, const AwsRequest& request)
        : inner_(inner), access_(access), site_(site), request_(request) {}

    std::string get(std::string_view bucket, std::string_view key) const override;
    std::vector<std::string> keys(std::string_view bucket, std::string_view prefix) const override;

  private:
    const services::invocation::ObjectReader& inner_;
    const ObjectAccess& access_;
    const models::iam::acting::Site& site_;
    const AwsRequest& request_;
};

}  // namespace quoravin::routes
