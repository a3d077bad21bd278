// The MRAP control operations of S3 Control (rows of table.cpp), all served in
// us-west-2 only: the asynchronous create, delete and put-policy requests with their client
// tokens, their completion at the first describe, the listing and reads, and the route
// submissions. Every check-then-write sequence runs under the regional lock, taken before the
// state's lock; member probes run under the regional lock only.
#pragma once

#include <nlohmann/json.hpp>

#include "services/s3control/operation_table.hpp"

namespace quoravin::services::s3control::mrap {

nlohmann::json list(const Call& call);
nlohmann::json describe_operation(const Call& call);
nlohmann::json get(const Call& call);
nlohmann::json get_policy(const Call& call);
nlohmann::json get_policy_status(const Call& call);
nlohmann::json get_routes(const Call& call);
nlohmann::json submit_routes(const Call& call);
// The asynchronous requests: each stores its request and answers its request token ARN.
nlohmann::json create(const Call& call);
nlohmann::json remove(const Call& call);
nlohmann::json put_policy(const Call& call);

// Their completions (the rows' `finish`): the new MRAP record; the MRAP the request found,
// removed; the MRAP with its new policy. Each checks the member buckets again.
Completion finish_create(ControlComponents& control, const nlohmann::json& record);
Completion finish_delete(ControlComponents& control, const nlohmann::json& record);
Completion finish_put_policy(ControlComponents& control, const nlohmann::json& record);

}  // namespace quoravin::services::s3control::mrap
