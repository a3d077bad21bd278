// The data plane's own error replies: a status and a JSON body {"message": text}. Plain
// functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "models/request.hpp"

namespace quoravin::services::apigateway::invoke {

// The given status, content type "application/json", no headers, and the compact body
// {"message":"<text>"}, for example {"message":"Not Found"}.
AwsResponse message(std::uint16_t status, std::string_view text);

}  // namespace quoravin::services::apigateway::invoke
