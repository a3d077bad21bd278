// The request layer's operation table of API Gateway's control plane: each method and path
// routed by the rules of control_paths.hpp to its operation, the path's labels captured, and the
// parts of the query and body that the operation takes decoded into the call the service runs
// (services/apigateway/requests.hpp). Constant data and pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/operation_table.hpp"
#include "models/region.hpp"
#include "models/request.hpp"
#include "services/apigateway/requests.hpp"

namespace quoravin::routes::apigateway {

// Decodes what one operation takes of the body (a JSON object) and the query into the call.
using Decoder = void (*)(services::apigateway::Control& call, const nlohmann::json& body,
                         const models::request::Pairs& query);
using Operation = models::operation_table::Operation<Decoder>;

// A listing's page from the query's first "position" and first "limit".
services::apigateway::PageRequest page_of(const models::request::Pairs& query);

// An update's "patchOperations" from its body (a JSON object).
services::apigateway::PatchOperations patch_of(const nlohmann::json& body);

// Every row, in the table's order.
std::span<const Operation> operation_rows();

// The call that the method and the path's `segments` (split and percent-decoded, at least one)
// name, decoded from `body` and `query`; `caller` is the verified ARN of the caller (empty for an
// unsigned one). The rules of REST APIs' own parts come after the account's. Throws 404
// "NotFoundException" when no rule names an operation.
services::apigateway::Control control_of(const models::region::Region& region,
                                         std::string_view method,
                                         const std::vector<std::string>& segments,
                                         const nlohmann::json& body,
                                         const models::request::Pairs& query,
                                         std::string caller = {});

}  // namespace quoravin::routes::apigateway
