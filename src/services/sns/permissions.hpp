// The topic policy: the default document of a new topic, and AddPermission and RemovePermission,
// which edit its statements. The stored policy is kept and reported; the request layer hands it
// to every decision on the topic. Functions over the working state under the SNS state lock.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "services/sns/change.hpp"
#include "services/sns/requests.hpp"

namespace quoravin::services::sns {

class Context;

// The compact, key-ordered text of the default policy of topic `arn` in `account`.
std::string default_policy(std::string_view arn, std::string_view account);

// Whether a topic policy grants the action `name` (without its "SNS:" prefix): "*" or one of
// the topic's actions.
bool permission_action(std::string_view name);

// The policy text `policy` with the statement of `addition` added, or, without one, every
// statement of the label removed; written compactly in key order. Throws AwsError
// "InvalidParameter" (400).
std::string edit_policy(std::string_view policy, std::string_view topic_arn, std::string_view label,
                        const AddPermission* addition);

// AddPermission and RemovePermission on the working state. Throw AwsError.
nlohmann::json add_permission(const Context& context, Change& change, std::string_view region,
                              const AddPermission& input);
nlohmann::json remove_permission(const Context& context, Change& change, std::string_view region,
                                 const RemovePermission& input);

}  // namespace quoravin::services::sns
