// The topic policy: the default document of a new topic, and AddPermission and RemovePermission,
// which edit its statements. The stored policy is kept and reported; the request layer hands it
// to every decision on the topic. Functions over the working state under the SNS state lock.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "services/sns/change.hpp"

namespace quoravin::services::sns {

class Sns;

// The compact, key-ordered text of the default policy of topic `arn` in `account`.
std::string default_policy(std::string_view arn, std::string_view account);

// The policy text `policy` with one statement added (`remove` false) or every statement of the
// label removed (`remove` true), written compactly in key order. `input` holds "AWSAccountId" and
// "ActionName" for an addition. Throws AwsError "InvalidParameter" (400).
std::string edit_policy(std::string_view policy, std::string_view topic_arn, std::string_view label,
                        const nlohmann::json& input, bool remove);

// AddPermission and RemovePermission on the working state. Throw AwsError.
nlohmann::json add_permission(const Sns& service, Change& change, std::string_view region,
                              const nlohmann::json& input);
nlohmann::json remove_permission(const Sns& service, Change& change, std::string_view region,
                                 const nlohmann::json& input);

}  // namespace quoravin::services::sns
