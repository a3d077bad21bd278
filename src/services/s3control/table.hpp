// The operation table of S3 Control: one row per operation of the API, each naming its handler
// in the component of its family and the IAM targets of its requests. The S3 on Outposts endpoint
// API has its own table (it is another API, reached through its own endpoint). The owner hands both
// lookups to the components (ControlComponents::set_operations); no component includes this header.
// Constant data; safe to read from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "models/caller.hpp"
#include "services/s3control/operation_table.hpp"

namespace quoravin::services::s3control {

// The row of `name`; null for a name S3 Control does not serve.
const Operation* operation_named(std::string_view name);
// Every row, in the table's order.
std::span<const Operation> operation_rows();
// The row of `name` in the S3 on Outposts endpoint API (CreateEndpoint, DeleteEndpoint,
// ListEndpoints, ListSharedEndpoints, ListOutpostsWithS3); null for any other name.
const Operation* outposts_operation_named(std::string_view name);

// The answer of `operation`'s handler; "NotImplemented" (501) "A configured reachable local
// regional provider is required" for a name the table does not list. Throws AwsError.
nlohmann::json answer(ControlComponents& control, const std::string& operation,
                      const nlohmann::json& input, const std::string& region,
                      const std::optional<models::caller::Caller>& caller = std::nullopt);

}  // namespace quoravin::services::s3control
