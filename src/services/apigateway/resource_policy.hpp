// The resource policy of a REST API: the ARNs that execute-api:Invoke is decided on, the policy
// text with its "execute-api:/" shorthand made into those ARNs, and the decision on an unsigned
// call, which no identity policy can allow. Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/authorization.hpp"
#include "models/request.hpp"

namespace quoravin::services::apigateway::resource_policy {

// The REST API whose stages the ARNs name.
struct ApiScope {
    std::string region;
    std::string account;
    std::string api;
};

// The execute-api ARN of "{api}/{stage}/{METHOD}{path}", `path` being the path within the stage
// as sent ("/" when empty).
std::string invoke_arn(const ApiScope& scope, std::string_view stage, std::string_view method,
                       std::string_view path);

// The policy of the REST API `record` (its "policy" text) for decisions on its stages, every
// "Resource" and "NotResource" text that begins "execute-api:/" made into the API's ARN
// ("execute-api:/beta/GET/*" names the execute-api ARN of "{api}/beta/GET/*"). None without a
// policy.
std::optional<models::authorization::ResourcePolicy> of(const nlohmann::json& record,
                                                        const ApiScope& scope);

// CreateRestApi's "policy": a text holding a policy document; else 400 "BadRequestException"
// "Invalid policy document". An API without one passes.
void validate(const nlohmann::json& record);

// A call of `caller` refused execute-api:Invoke on `arn`, as the cloud words it: 403 with
// "x-amzn-ErrorType" "AccessDeniedException" and {"Message": "User: {caller} is not authorized
// to perform: execute-api:Invoke on resource: {arn}"}, " with an explicit deny" added when
// `explicit_deny`.
AwsResponse refusal(std::string_view caller, std::string_view arn, bool explicit_deny);

// The refusal of an unsigned call to `arn` by the API's policy `policy`: none when the policy
// allows the anonymous caller execute-api:Invoke there; else `refusal` of "anonymous".
std::optional<AwsResponse> anonymous_refusal(const models::authorization::ResourcePolicy& policy,
                                             const std::string& arn);

}  // namespace quoravin::services::apigateway::resource_policy
