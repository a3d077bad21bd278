// PolicyGeneration: a least-privilege identity policy for one IAM role, written from what the
// role's sessions did in a window of the audit trail, with a report on how complete that
// evidence was. Reads the role and the trail and writes nothing. Built once at assembly and
// shared; safe for concurrent calls (it keeps no state between them).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "models/policy_generation.hpp"
#include "services/clock/clock.hpp"
#include "models/audit_history.hpp"

namespace quoravin::services::iam::directory {
class IamComponents;
}

namespace quoravin::services::iam::policy_generation {

using models::audit_history::AuditHistory;

// A compact policy text longer than this many bytes earns the "PolicySizeExceeded" warning.
inline constexpr std::size_t policy_size_limit = 6144;

// What the records of one role's sessions show, folded in one record at a time.
struct Evidence {
    // (action, resource) pairs the calls were authorized against, denied ones included.
    std::set<std::pair<std::string, std::string>> pairs;
    // (operation, candidate action) → calls that mapped to no authorization target.
    std::map<std::pair<std::string, std::string>, std::uint64_t> unmapped;
    std::uint64_t records = 0;      // the role's records, failed authentications aside
    std::uint64_t truncated = 0;    // of those, records whose details were cut
    std::uint64_t unevaluated = 0;  // of those, records without an authorization

    // Takes the record when its session was issued by the role (ARN and unique id alike) and
    // it did not fail authentication. A record of another shape is skipped or counted, never
    // an error.
    void fold(const nlohmann::json& record, std::string_view role_arn, std::string_view role_id);
};

// The statements for the pairs: one per service and set of actions used together on the same
// resources, ordered by service then action set, with Sids such as S31, S32.
nlohmann::json statements(const std::set<std::pair<std::string, std::string>>& pairs,
                          models::policy_generation::ResourceGranularity granularity);

class PolicyGeneration final : public models::policy_generation::PolicyGenerator {
  public:
    PolicyGeneration(std::shared_ptr<const directory::IamComponents> iam,
                     std::shared_ptr<const AuditHistory> history, clock::ClockHandle clock);

    // {"policy": {...}, "report": {...}}. Throws AwsError: "InvalidInput" for a role ARN
    // outside this account, a window that ends before it starts or outlasts the retention;
    // the role lookup's refusals; "NoSuchEntity" for a role found under another ARN.
    nlohmann::json generate(
        const models::policy_generation::GenerationRequest& request) const override;

  private:
    std::shared_ptr<const directory::IamComponents> iam_;
    std::shared_ptr<const AuditHistory> history_;
    clock::ClockHandle clock_;
};

}  // namespace quoravin::services::iam::policy_generation
