// The operation table of S3 Control: one row per operation of the API, each naming the handler
// that decodes its input once into the operation's struct (requests.hpp) and calls the component
// of its family, and the IAM targets of its
// requests (actions.hpp reads them). The S3 on Outposts endpoint API has its own table (it is
// another API, reached through its own endpoint, routes/s3outposts/). Constant data; safe to read
// from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "models/caller.hpp"
#include "models/operation_table.hpp"
#include "models/request.hpp"
#include "services/s3control/forward.hpp"
#include "services/s3control/mrap/operations.hpp"

namespace quoravin::routes::s3control {

// One call of an operation: the service, the operation's name, the members the codec decoded
// (judged.hpp), the region it was signed for and its verified caller (none for an anonymous or
// unverified request). Plain references, valid for the call only.
struct Call {
    services::s3control::ControlComponents& control;
    const std::string& operation;
    const nlohmann::json& input;
    const std::string& region;
    const std::optional<models::caller::Caller>& caller;
};

using Handler = nlohmann::json (*)(const Call& call);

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

// The IAM targets of an operation (actions.hpp): its action, "s3:" and its name unless `action`
// names the one IAM policies use; the resource it addresses; what it also needs; and whether,
// without an "x-amz-account-id" header, a verified caller's account stands for it.
struct Targets {
    Addresses resource = Addresses::access_point;
    std::string_view action{};
    Needs also = Needs::nothing;
    std::string_view member{};
    bool account_of_caller = false;
};

struct Terms {
    Targets targets{};
    // The completion of an asynchronous MRAP request, run when its operation is first described;
    // null for an operation that completes as it answers.
    services::s3control::mrap::Finish completion = nullptr;
};

using Operation = models::operation_table::Operation<Handler, Terms>;

// The row of `name`; null for a name S3 Control does not serve.
const Operation* operation_named(std::string_view name);
// The completion of the asynchronous request `operation` (its row's); null for any other name.
services::s3control::mrap::Finish completion_of(std::string_view operation);
// Every row, in the table's order.
std::span<const Operation> operation_rows();
// The row of `name` in the S3 on Outposts endpoint API (CreateEndpoint, DeleteEndpoint,
// ListEndpoints, ListSharedEndpoints, ListOutpostsWithS3); null for any other name.
const Operation* outposts_operation_named(std::string_view name);

// The answer of `operation`'s handler; "NotImplemented" (501) "A configured reachable local
// regional provider is required" for a name the table does not list. Throws AwsError.
nlohmann::json answer(services::s3control::ControlComponents& control, const std::string& operation,
                      const nlohmann::json& input, const std::string& region,
                      const std::optional<models::caller::Caller>& caller = std::nullopt);

// The S3 on Outposts endpoint API of `control` (the rows of `outposts_operation_named`): the
// output object, "NotImplemented" (501) as above for another name. Throws AwsError.
nlohmann::json answer_outposts(services::s3control::ControlComponents& control,
                               const std::string& operation, const nlohmann::json& input,
                               const std::string& region);

// An operation of S3 Control signed for `region`: once the load step has passed, the input's
// "AccountId" must be this account's text, else "AccessDenied" (403) "Access denied"; then the
// operation's row answers, with `caller`. Throws AwsError.
nlohmann::json execute(services::s3control::S3Control& control, const std::string& operation,
                       const nlohmann::json& input, const std::string& region,
                       const std::optional<models::caller::Caller>& caller = std::nullopt);
// A request of S3 Control as the endpoint hands it over: `execute` in the request's region, with
// its verified caller (one with an ARN and an access key). Throws AwsError.
nlohmann::json execute_request(services::s3control::S3Control& control,
                               const models::request::AwsRequest& request,
                               const std::string& operation, const nlohmann::json& input);

}  // namespace quoravin::routes::s3control
