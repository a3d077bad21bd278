// The table of CloudWatch API operations that the service serves: each name with whether it only
// reads and its handler (services/cloudwatch/dispatch.cpp). Constant data, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "models/operation_table.hpp"

namespace quoravin::services::cloudwatch {

class CloudWatch;

// Runs one operation in `region` on its decoded input, for `maker` (the principal an alarm's
// actions publish as; empty when nobody enforces them) and `creator` (the principal a new metric
// identity is counted to; empty for the account root).
using Handler = nlohmann::json (*)(CloudWatch& service, std::string_view region,
                                   std::string_view operation, const nlohmann::json& input,
                                   std::string_view maker, std::string_view creator);
using OperationRow = models::operation_table::Operation<Handler>;

// The row of an operation name (compared exactly), or null.
const OperationRow* operation_row(std::string_view name);
// Every row, in the table's order.
std::span<const OperationRow> operation_rows();

}  // namespace quoravin::services::cloudwatch
