// StsEndpoint: the STS API over the query protocol, version 2011-06-15: GetCallerIdentity and
// AssumeRole. It verifies the signature itself and serves only a verified caller. Built once by
// the assembly around the account's caller authority and the IAM components; keeps no state of
// its own, so any number of requests may run at once.
#pragma once

#include <memory>
#include <string_view>

#include "models/caller_authority.hpp"
#include "models/endpoint.hpp"
#include "routes/protocol/reply.hpp"

namespace quoravin::services::iam::directory {
class IamComponents;
}

namespace quoravin::routes::sts {

inline constexpr std::string_view sts_namespace = "https://sts.amazonaws.com/doc/2011-06-15/";
inline constexpr std::string_view sts_version = "2011-06-15";

// Records the authorization decision of an AssumeRole call on `role_arn`: allowed when a session
// was issued, denied when the refusal is "AccessDenied"; any other refusal records nothing.
void note_assume_role(std::string_view role_arn, const AwsError* refusal);

class StsEndpoint final : public models::endpoint::Endpoint {
  public:
    // `authority` verifies a caller the gateway let through unverified; `iam` issues sessions.
    StsEndpoint(std::shared_ptr<const models::caller_authority::CallerAuthority> authority,
                std::shared_ptr<services::iam::directory::IamComponents> iam);

    // The query protocol, whatever the request's Content-Type.
    models::request::Protocol protocol(const AwsRequest& request) const override;
    // A body that is not form-encoded is refused (query::refuse_foreign_body) before anything runs.
    AwsResponse respond(AwsRequest request) const override;

  private:
    AwsResponse answer(const AwsRequest& request) const;

    std::shared_ptr<const models::caller_authority::CallerAuthority> authority_;
    std::shared_ptr<services::iam::directory::IamComponents> iam_;
    protocol::reply::QueryReply reply_;
};

}  // namespace quoravin::routes::sts
