// The shape of S3 Control's operation table (table.hpp holds the rows): a call, its handler
// and, for the three asynchronous requests of multi-region access points, the step that
// completes a stored request at its first describe. Components declare their handlers against
// these types and never include the table itself, which includes them.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/caller.hpp"
#include "models/error.hpp"
#include "models/operation_table.hpp"

namespace quoravin::services::s3control {

class ControlComponents;

// One call of an operation: the service, the operation's name, its decoded input, the region
// it was signed for and its verified caller (none for an anonymous or unverified request).
struct Call {
    ControlComponents& control;
    const std::string& operation;
    const nlohmann::json& input;
    const std::string& region;
    const std::optional<models::caller::Caller>& caller;
};

using Handler = nlohmann::json (*)(const Call& call);

// What a stored asynchronous request does once its members check out: the record it writes
// under `target`, or, with `next` null, the record of that ARN it removes.
struct Completion {
    std::string target;
    nlohmann::json next;
};
// Completes the stored request `record` (its "Details" and what the request stored beside them);
// throws the AwsError that the request fails with.
using Finish = Completion (*)(ControlComponents& control, const nlohmann::json& record);

struct Terms {
    Finish finish = nullptr;
};

using Operation = models::operation_table::Operation<Handler, Terms>;

// "NotImplemented" (501) "A configured reachable local regional provider is required": the
// answer to a name no row lists, and of a regional operation without a configured provider.
AwsError unserved_operation();

}  // namespace quoravin::services::s3control
