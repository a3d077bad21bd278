// The container credentials route: "/_quoravin/workload-credentials/{token}", where the relay of
// a task with a task role carries its containers' credential requests. A GET answers the
// token's credentials in the JSON form of the ECS container credentials endpoint. Matched by the
// router before the gateway, so it is neither authenticated, audited nor captured; nothing it
// answers is logged. Safe from any request thread.
#pragma once

#include <memory>
#include <string_view>

#include "routes/server/router.hpp"

namespace quoravin::services::ecs::credentials {
class TaskCredentials;
}

namespace quoravin::routes::workload_credentials {

// The credentials of the token: 200 with {"AccessKeyId", "Expiration" (whole seconds, "Z"),
// "RoleArn", "SecretAccessKey", "Token"}; 404 with an empty body for a token that is not one
// or more ASCII letters and digits or that the table does not hold; 500 with
// {"code":"AssumeRoleError","message": …} when the renewal is refused.
server::HttpResponse reply(services::ecs::credentials::TaskCredentials& credentials,
                           std::string_view token);

// The handler of the route's family of paths: GET only (405 for any other method), the token
// the rest of the path after the prefix.
server::Handler handler(std::shared_ptr<services::ecs::credentials::TaskCredentials> credentials);

}  // namespace quoravin::routes::workload_credentials
