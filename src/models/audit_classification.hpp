// How the audit registry names the calls of one service: the operation, whether it only reads
// and whether it is a management or a data event, and where its identifiers are. Each service's
// descriptor carries one; the registry holds only the generic rules that read them. Plain values
// whose functions must be safe from any request thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/request.hpp"

namespace quoravin::models::audit {

struct Operation {
    std::string name;
    bool read_only = false;
    bool management = true;

    bool operator==(const Operation&) const = default;
};

// Where the identifiers recorded in an audit event's request parameters come from.
enum class Identifiers {
    // The allow-listed parameters of the request (and what its REST path carries): every name
    // that some service's classification lists in `identifier_names`.
    allowlist,
    // The bucket, the first segment of the path.
    bucket,
    // None are recorded.
    none,
};

struct Classification {
    // Names the operation of every call on its own (nothing when the call names none); the
    // operation inventory is then not read.
    std::function<std::optional<Operation>(const AwsRequest&)> operation;
    // The "x-amz-target" prefix that a JSON call of `action` must carry (POST on "/"); none: not
    // checked.
    std::function<std::optional<std::string>(std::string_view action)> target_prefix;
    // The inventory table that lists its operations; empty: the one under its own name.
    std::string inventory;
    // The read-only flag of an inventory entry, decided per call where the body says whether
    // the call writes; nothing (or no function): the inventory's flag.
    std::function<std::optional<bool>(std::string_view action, const AwsRequest&)> read_only;
    // The operation named by method and path, for calls the inventory does not name.
    std::function<std::optional<Operation>(std::string_view method, std::string_view path)>
        path_operation;
    // The identifier a REST path carries, as (parameter name, value).
    std::function<std::optional<std::pair<std::string_view, std::string>>(std::string_view path)>
        path_identifier;
    Identifiers identifiers = Identifiers::allowlist;
    // The request parameters that name its resources ("QueueName"); the allowlist is made of the
    // lists of every service.
    std::vector<std::string> identifier_names;
    // The action name IAM's activity records give a call; none: the call's "Action" parameter,
    // else its "x-amz-target", else "HTTP:" and the method.
    std::function<std::string(const AwsRequest&)> action;
    // Its operations follow from method and path: the capture filter may name it even when the
    // inventory has no table of it.
    bool routed = false;
    // Calls signed for these names are classified as this service's too (members of a family
    // that have no descriptor of their own).
    std::vector<std::string> also;
    // The names (its own, or those of `also`) whose calls carry JSON bodies whatever their
    // "x-amz-target": such a call whose body does not parse names no operation.
    std::vector<std::string> json_bodies;
    // Its events are filed under the history region whatever region signed the call.
    bool history_region = false;
    // The operations whose reply may be an error document under a success status: such a reply
    // is recorded as a failure.
    std::vector<std::string> errors_in_success;
};

// A classification whose JSON calls all carry one "x-amz-target" prefix.
inline std::function<std::optional<std::string>(std::string_view)> fixed_prefix(
    std::string prefix) {
    return [prefix = std::move(prefix)](std::string_view) -> std::optional<std::string> {
        return prefix;
    };
}

}  // namespace quoravin::models::audit
