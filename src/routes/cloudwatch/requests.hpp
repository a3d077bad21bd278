// The request layer's operation table of CloudWatch: for each operation it serves, whether it
// only reads and the decoder of its input from the JSON form of its members (wire::decode's
// object, in any of the three protocols, or the emulator's own PutMetricData documents) into
// the struct the service takes (services/cloudwatch/requests.hpp). A member's bounds are checked
// as it is decoded, and what they refuse travels with the member, to be raised where the
// operation reads it. Constant data and pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "models/operation_table.hpp"
#include "services/cloudwatch/requests.hpp"

namespace quoravin::routes::cloudwatch {

using Decoder = services::cloudwatch::Request (*)(const nlohmann::json& members);
using Operation = models::operation_table::Operation<Decoder>;

// The row of `name` (compared exactly); null for a name CloudWatch does not serve.
const Operation* operation_named(std::string_view name);
// Every row, in the table's order.
std::span<const Operation> operation_rows();

// The input of `operation` from `members`; "InvalidAction" for a name CloudWatch does not serve.
services::cloudwatch::Request request_of(std::string_view operation, const nlohmann::json& members);

// The PutMetricData input of `members` (also the emulator's own measurements and a metric
// filter's check).
services::cloudwatch::PutMetricData put_metric_data(const nlohmann::json& members);

// StartTime, EndTime and Period of a statistics request: "InvalidParameterValue" "Invalid
// timestamp" for a time that does not read, "Invalid time range or standard period" for a
// window outside 60..86400 s whole minutes, up to 455 days.
services::cloudwatch::Range range_of(const nlohmann::json& members);

// The page `members` ask of the list `list` (at most `largest` items a page): their NextToken
// ("NextToken" when no text or no token, "NextToken does not match request" when issued for
// another list or other members) and MaxRecords ("MaxRecords" when no integer, "Invalid page
// bounds" outside 1..largest).
services::cloudwatch::PageRequest page_request(const nlohmann::json& members, std::string_view list,
                                               std::size_t largest);

}  // namespace quoravin::routes::cloudwatch
