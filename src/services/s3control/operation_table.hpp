// The shape of S3 Control's operation table (table.hpp holds the rows): a call, its handler,
// the IAM targets of its requests and, for the three asynchronous requests of multi-region
// access points, the step that completes a stored request at its first describe. Components declare
// their handlers against these types and never include the table itself, which includes them.
#pragma once

#include <cstdint>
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

// The resource an operation's own IAM action is on, as the input names it.
enum class Addresses : std::uint8_t {
    // The "ResourceArn", else the access point "Name" (an ARN as it is), else "*".
    access_point,
    // The same, an access point name read as an Object Lambda access point's.
    object_lambda_access_point,
    // The grant or the location the input names, else the account's Access Grants instance.
    access_grants,
    // The same, "*" when the input names neither (the listing of instances).
    access_grants_instances,
    // The job of "JobId", else "*".
    job,
    // The Storage Lens configuration of "ConfigId", else the group of "Name" (or of the
    // "StorageLensGroup"'s), else "*".
    storage_lens,
};

// What an operation needs beside its own action when its input holds `Targets::member`.
enum class Needs : std::uint8_t {
    nothing,
    // "iam:PassRole" on the role ARN that the text member names.
    passing_role,
    // Its own action also on the bucket that the text member names.
    bucket,
    // "s3:TagResource" on its own resource when the member is a list that is not empty.
    tagging,
};

// The IAM targets of an operation (routes/s3control/actions.hpp): its action, "s3:" and its name
// unless `action` names the one IAM policies use; the resource it addresses; what it also needs;
// and whether, without an "x-amz-account-id" header, a verified caller's account stands for it.
struct Targets {
    Addresses resource = Addresses::access_point;
    std::string_view action{};
    Needs also = Needs::nothing;
    std::string_view member{};
    bool account_of_caller = false;
};

struct Terms {
    Finish finish = nullptr;
    Targets targets{};
};

using Operation = models::operation_table::Operation<Handler, Terms>;

// "NotImplemented" (501) "A configured reachable local regional provider is required": the
// answer to a name no row lists, and of a regional operation without a configured provider.
AwsError unserved_operation();

}  // namespace quoravin::services::s3control
