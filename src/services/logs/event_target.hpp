// Whether the account resource policies of a region let EventBridge put a rule's matched events
// into a log group. A pure function over the stored policy records, safe from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "models/logs/records.hpp"

namespace quoravin::services::logs {

enum class TargetVerdict { allowed, denied, unmentioned };

// Walks the policies in name order and each document's statements in order. A statement counts
// when its Principal "Service" names "events.amazonaws.com", its Action holds "*", "logs:*" or
// "logs:PutLogEvents", one of its Resource patterns matches `resource` ("*" and "?" wildcards)
// and every key of its Condition holds: the operators "StringEquals" and "ArnEquals" compare
// exactly and "ArnLike" with wildcards; keys, case-insensitive, are "aws:SourceAccount"
// (against `account`) and "aws:SourceArn" (against `source_arn`); any other operator or key
// makes the statement not count. A counting "Deny" decides at once; a document that is not
// JSON, or nested past the policy bound, contributes nothing.
TargetVerdict event_target_verdict(const std::map<std::string, models::logs::PolicyPtr>& policies,
                                   std::string_view resource, std::string_view account,
                                   std::string_view source_arn);

}  // namespace quoravin::services::logs
