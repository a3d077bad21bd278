// The delegation request lifecycle's pure steps, run by the IAM directory's delegation operations
// on a state the caller holds inside an IAM catalog read or transaction, and the notification
// of a state change. Stateless functions, safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "services/iam/catalog/state.hpp"
#include "services/iam/standalone/records.hpp"

namespace quoravin::services::iam::standalone {

inline constexpr std::int64_t unassigned_lifetime = 86400;  // seconds after creation
inline constexpr std::int64_t action_lifetime = 604800;     // seconds after the last action

// Sends the notifications of delegation requests; SNS's publication in the running system.
class DelegationPublisher {
  public:
    virtual ~DelegationPublisher() = default;
    // Publishes `message` to the topic in `region`. Throws AwsError.
    virtual void publish(std::string_view region, std::string_view topic_arn,
                         std::string_view message) const = 0;
};

// "InvalidInput" (400) "Invalid identity ARN" unless `arn` is an identity ARN (identity_arn).
void refuse_bad_identity(std::string_view arn);

// 16 to 128 bytes of ASCII letters, digits, "_" and "-": "InvalidInput" (400)
// "Invalid DelegationRequestId" otherwise.
void validate_request_id(std::string_view id);

// A new request "UNASSIGNED", created and updated at `now`, expiring a day later, no policy yet.
DelegationRequest new_request(NewDelegation delegation, std::string id, std::string account,
                              Instant now);
// "EntityAlreadyExists" (409) "RequestorWorkflowId already exists" when a stored request, in any
// state, has this workflow id.
void ensure_unique_workflow(const catalog::Records& settings, std::string_view workflow);
// Whether `caller` (or an unsigned caller) may see the request of this account. Throws AwsError.
void check_visibility(const DelegationRequest& request, const std::optional<std::string>& caller,
                      std::string_view account);
// Moves the request by the action's rule at `now` (its times too). Throws AwsError; SendDelegation
// Token always ends in "ServiceFailure" (500).
void apply_transition(DelegationRequest& request, std::string_view action,
                      const std::optional<std::string>& notes,
                      const std::optional<std::string>& caller, std::string_view account,
                      Instant now);

// The state-change message of the request after an action.
nlohmann::json notification(const DelegationRequest& request);

// Calls `visit(key, value)` for the entries of `settings` whose keys begin with `prefix`, in key
// order.
template <class Visit>
void visit_prefix(const catalog::Records& settings, std::string_view prefix, Visit&& visit) {
    for (auto entry = settings.lower_bound(prefix);
         entry != settings.end() && std::string_view(entry->first).starts_with(prefix); ++entry) {
        visit(entry->first, *entry->second);
    }
}

}  // namespace quoravin::services::iam::standalone
