// The check that keeps an S3 Access Grants session alive: its binding (the facts GetDataAccess
// issued it on) must still hold at every use. GrantValidator is what IAM holds; it reaches S3
// Control weakly and keeps each answer for as long as neither S3 Control's state nor IAM's
// catalog changes (not when the location role's trust depends on the time). Safe from any
// thread; it takes S3 Control's state and IAM's catalog one after the other, never both.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "models/error.hpp"
#include "models/s3control/state.hpp"
#include "services/invocation/grant_sessions.hpp"
#include "services/s3control/forward.hpp"

namespace quoravin::services::s3control::grants {

// Throws "AccessDenied" (403) "Access denied" unless `binding` still holds in `control`:
// instance (creation, association), grant, location (role, generation), principal revision,
// grantee match and the location role's trust. "InvalidRequest" (400) "Missing <member>" for a
// binding without "region" or "principal".
void validate_grant_binding(const ControlComponents& control, const nlohmann::json& binding);

class GrantValidator final : public invocation::GrantSessionValidator {
  public:
    // At most this many answers are kept; a full cache starts afresh.
    static constexpr std::size_t kept_answers = 10'000;

    explicit GrantValidator(std::weak_ptr<const ControlComponents> control)
        : control_(std::move(control)) {}

    // "AccessDenied" (403) "Access denied" once S3 Control is gone; else validate_grant_binding.
    void validate(const nlohmann::json& binding) const override;

  private:
    // The states an answer was given on, held weakly: a kept answer pins no old state.
    struct Answer {
        std::weak_ptr<const models::s3control::ControlState> control_state;
        std::weak_ptr<const void> iam_state;
        std::optional<AwsError> refusal;
    };

    std::weak_ptr<const ControlComponents> control_;
    mutable std::mutex answers_mutex_;
    mutable std::unordered_map<std::string, Answer> answers_;
};

}  // namespace quoravin::services::s3control::grants
