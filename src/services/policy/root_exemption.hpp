// The account root's way back into its own resources: the calls on a resource's policy that its
// service documents the account's root may always make, whatever that policy says (S3's bucket
// policy calls, DynamoDB's DeleteResourcePolicy). Each service lists its own
// (ServiceDescriptor::root_policy_calls); the policy decision applies them, so no service
// handler carries the rule. Reads the service rules made known at start; safe from any thread.
#pragma once

#include <string_view>

namespace quoravin::services::policy::root_exemption {

// True when `principal` is the root of `account`, the account owning the resource, and a known
// service lists `action` among the calls its resource policies cannot refuse that root. Never
// for an IAM user, a role session or another account's root.
bool exempt(std::string_view principal, std::string_view account, std::string_view action);

}  // namespace quoravin::services::policy::root_exemption
