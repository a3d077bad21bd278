// The ARNs of API Gateway, in the installation's partition: the one place that writes them. The
// control plane names its resources by path under "apigateway" with no account; calls to the
// stages of a REST API are named under "execute-api". Stateless functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::apigateway {

// The control-plane resource at `path` ("/restapis/{id}", "/domainnames/{name}" ...) in
// `region`; with an empty path, the text every one of the region begins with.
std::string resource_arn(std::string_view region, std::string_view path);

// The custom domain name `name`: the resource "/domainnames/{name}".
std::string domain_name_arn(std::string_view region, std::string_view name);

// The execute-api resource `resource` ("{api}", "{api}/{stage}/{METHOD}{path}") of `account`.
std::string execute_api_arn(std::string_view region, std::string_view account,
                            std::string_view resource);

}  // namespace quoravin::models::apigateway
