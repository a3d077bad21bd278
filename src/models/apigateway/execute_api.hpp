// The DNS names of API Gateway's custom domain names: every domain's regional target is
// "d-{id}.execute-api.{region}." followed by the execute-api domain. Read by API Gateway, which
// forms the names, and by the DNS side, which answers for them.
#pragma once

#include <string_view>

namespace quoravin::models::apigateway {

// The domain under which the regional targets of custom domain names are formed.
inline constexpr std::string_view execute_api_domain = "quoravin.internal";

// The hosted zone that every regional target of a custom domain name reports.
inline constexpr std::string_view regional_hosted_zone_id = "ZQUORAVINAPIGATEWAY";

}  // namespace quoravin::models::apigateway
