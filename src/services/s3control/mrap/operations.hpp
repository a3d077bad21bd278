// The MRAP control operations of S3 Control (rows of routes/s3control/table.cpp), all served in
// us-west-2 only: the asynchronous create, delete and put-policy requests with their client
// tokens, their completion at the first describe, the listing and reads, and the route
// submissions. Every check-then-write sequence runs under the regional lock, taken before the
// state's lock; member probes run under the regional lock only.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "services/s3control/forward.hpp"
#include "services/s3control/requests.hpp"

namespace quoravin::services::s3control::mrap {

nlohmann::json list(ControlComponents& control, const ListMultiRegionAccessPoints& input,
                    const std::string& region);
nlohmann::json get(ControlComponents& control, const GetMultiRegionAccessPoint& input,
                   const std::string& region);
nlohmann::json get_policy(ControlComponents& control, const GetMultiRegionAccessPointPolicy& input,
                          const std::string& region);
nlohmann::json get_policy_status(ControlComponents& control,
                                 const GetMultiRegionAccessPointPolicyStatus& input,
                                 const std::string& region);
nlohmann::json get_routes(ControlComponents& control, const GetMultiRegionAccessPointRoutes& input,
                          const std::string& region);
nlohmann::json submit_routes(ControlComponents& control,
                             const SubmitMultiRegionAccessPointRoutes& input,
                             const std::string& region);
// The asynchronous requests: each stores its request and answers its request token ARN.
nlohmann::json create(ControlComponents& control, const CreateMultiRegionAccessPoint& input,
                      const std::string& region);
nlohmann::json remove(ControlComponents& control, const DeleteMultiRegionAccessPoint& input,
                      const std::string& region);
nlohmann::json put_policy(ControlComponents& control, const PutMultiRegionAccessPointPolicy& input,
                          const std::string& region);

// What a stored asynchronous request does once its members check out: the record it writes
// under `target`, or, with `next` null, the record of that ARN it removes.
struct Completion {
    std::string target;
    nlohmann::json next;
};
// Completes the stored request `record` (its "Details" and what the request stored beside them);
// throws the AwsError that the request fails with.
using Finish = Completion (*)(ControlComponents& control, const nlohmann::json& record);

// The completion of the asynchronous request `operation` (the operation table's column); null
// for an operation whose requests are not completed later.
using CompletionOf = Finish (*)(std::string_view operation);

// Their completions: the new MRAP record; the MRAP the request found, removed; the MRAP with its
// new policy. Each checks the member buckets again.
Completion finish_create(ControlComponents& control, const nlohmann::json& record);
Completion finish_delete(ControlComponents& control, const nlohmann::json& record);
Completion finish_put_policy(ControlComponents& control, const nlohmann::json& record);

// The stored asynchronous request that the input names, completed first (by the completion
// `completion_of` gives for its action, or as a policy) while it is in progress.
nlohmann::json describe_operation(ControlComponents& control,
                                  const DescribeMultiRegionAccessPointOperation& input,
                                  const std::string& region, CompletionOf completion_of);

}  // namespace quoravin::services::s3control::mrap
