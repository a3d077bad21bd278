// The IAM rows of API Gateway, in AWS's form. The control plane: the action "apigateway:" and
// the HTTP method, on the resource ARN of the path in the region. Calls to stages:
// "execute-api:Invoke" on the execute-api ARN of "{api}/{stage}/{METHOD}{path}".
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "routes/actions/action_map.hpp"

namespace quoravin::routes::apigateway::actions {

// The targets of a control-plane call, on its path as the endpoint dispatches it (segments
// decoded, joined by "/"): the call itself, and "iam:PassRole" on each role that an integration
// call would store as "credentials". The account plays no part in the ARN.
std::optional<routes::actions::Targets> targets(const AwsRequest& request,
                                                const std::string& account);

// A call to a stage in the path form, "/restapis/{api}/{stage}/_user_request_…": its API and
// stage decoded as the endpoint reads them, and the path within the stage as received ("/" and
// what follows the fourth segment, trailing "/" removed).
struct StageCall {
    std::string api;
    std::string stage;
    std::string path;
};
// The call to a stage that `path` makes; none for any other path.
std::optional<StageCall> stage_call(std::string_view path);

// The REST API that a Host of the form "{api}.execute-api.localhost", with or without a port,
// names (in lower case); none for any other host.
std::optional<std::string> host_api(std::string_view host);
// The call to a stage that `request` makes: on an API's own host ("/{stage}/…", the path within
// the stage as received after the first segment, trailing "/" removed), else in the path form.
std::optional<StageCall> stage_call(const AwsRequest& request);

// The one target of a signed call to a stage (either form), {path} being the path that its
// method is selected on (services::apigateway::matching::joined: "/pets/7" for
// "/pets/%37"); nothing for any other path.
std::optional<routes::actions::Targets> invoke_targets(const AwsRequest& request,
                                                       const std::string& account);

}  // namespace quoravin::routes::apigateway::actions
