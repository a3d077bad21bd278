// The request layer's operation table of the Route 53 health checks: for each operation, whether
// it only reads and the decoder of its input from the check id of its path and the members
// `health::request_input` reads from its body and query into the struct the service takes
// (services/route53/health_requests.hpp). What a member's reading refuses travels with the
// member, to be raised where the operation reads it. Constant data and pure functions; safe from
// any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "models/operation_table.hpp"
#include "services/route53/health_requests.hpp"

namespace quoravin::routes::route53::health {

using CheckDecoder = services::route53::zones::HealthRequest (*)(
    const std::optional<std::string>& id, const nlohmann::json& input);
using CheckOperation = models::operation_table::Operation<CheckDecoder>;

// The health-check operation named `name`, compared exactly; null for another name.
const CheckOperation* check_operation_named(std::string_view name);
// Every health-check operation, in the table's order.
std::span<const CheckOperation> check_operation_rows();

// The input of `operation` on the check `id` (none for the paths without one) from `input`; for
// another name, the refusal "InvalidInput" "Unsupported health check operation".
services::route53::zones::Member<services::route53::zones::HealthRequest> request_of(
    std::string_view operation, const std::optional<std::string>& id, const nlohmann::json& input);

}  // namespace quoravin::routes::route53::health
