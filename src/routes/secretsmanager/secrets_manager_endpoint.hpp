// SecretsManagerEndpoint: the Secrets Manager request layer over JSON 1.1 ("x-amz-target"
// "secretsmanager.<Operation>", a JSON object as body). It admits the call, applies the checks
// that hold for every operation, reads the operation's members, calls SecretsManager and answers
// with its reply; it names the secrets a call touches by their full ARNs for the decision, with
// their resource policies. Keeps no state of its own; safe for concurrent requests.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"
#include "routes/object_access.hpp"
#include "routes/protocol/json_endpoint.hpp"

namespace quoravin::services::secretsmanager {
class SecretsManager;
}
namespace quoravin::models::caller {
struct Caller;
}
namespace quoravin::models::secretsmanager {
struct SecretFilter;
}
namespace quoravin::routes::json_input {
class JsonInput;
}

namespace quoravin::routes::secretsmanager {

// The prefix the clients send before the operation.
inline constexpr std::string_view target_prefix = "secretsmanager";

// How a rotation's function is decided for the caller: her decision and the function's policy
// (which Lambda hands the acting decision).
struct RotationAccess {
    ObjectAccess access;
};

class SecretsManagerEndpoint final
    : public protocol::JsonEndpoint<services::secretsmanager::SecretsManager> {
  public:
    using JsonEndpoint::JsonEndpoint;
    // With RotateSecret's function decided for the caller (`require_invocation`).
    SecretsManagerEndpoint(std::shared_ptr<services::secretsmanager::SecretsManager> service,
                           RotationAccess rotation);

    // The action rows' targets, each secret named by name or partial ARN replaced by its full
    // ARN; none when the rows do not list the operation.
    models::endpoint::PermissionTargets permission_targets(
        const AwsRequest& request) const override;
    // The secret's resource policy, when it has one (none for another service's ARN).
    models::authorization::ResourceAuthorization authorization(
        const AwsRequest& request, std::string_view action,
        std::string_view resource) const override;
    AwsResponse respond(AwsRequest request) const override;

    // A rotation runs `function` on the secret `secret_arn` only when the caller may invoke it
    // ("lambda:InvokeFunction" with the function's policy: else "AccessDeniedException" (403)
    // naming her and the function) and the function's policy lets Secrets Manager invoke it for
    // that secret (else "AccessDeniedException" (400) as Secrets Manager answers it).
    void require_invocation(const AwsRequest& request, const std::string& function,
                            const std::string& secret_arn) const;

    // BatchGetSecretValue: the current values of the secrets "SecretIdList" names (1 to 20, no
    // paging members) or of one page (at most 20) of those "Filters" list, in that order, under
    // "SecretValues"; each secret whose read failed as {"ErrorCode", "Message", "SecretId"}
    // under "Errors"; the listing's "NextToken". `scope` binds its tokens to the query. Throws
    // "InvalidParameterException" for a request naming neither or both, or ids out of bounds,
    // and the listing's and paging's refusals.
    static nlohmann::json batch(services::secretsmanager::SecretsManager& service,
                                const std::string& region, const json_input::JsonInput& input,
                                std::string_view scope, const models::caller::Caller& caller);

  private:
    std::optional<RotationAccess> rotation_;
};

// The body's "Filters": absent or null, none. Throws "ValidationException" "Missing or invalid
// request members" for a value that is not a list of {"Key", "Values"} objects.
std::vector<models::secretsmanager::SecretFilter> filters(const json_input::JsonInput& input);

// The reply to one call as the endpoint gives it through `reply`: the call admitted, its
// members read, the operation dispatched, the error encoded; a rotation is put to `check` (see
// SecretRotation::rotate).
AwsResponse answer(services::secretsmanager::SecretsManager& service, const AwsRequest& request,
                   const protocol::reply::JsonReply& reply,
                   const std::function<void(const std::string&, const std::string&)>& check = {});

}  // namespace quoravin::routes::secretsmanager
