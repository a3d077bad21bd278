// SecretRotation: RotateSecret and CancelRotateSecret, through the secret's rotation function
// (Lambda), invoked once per step while the catalog holds no lock. A component of
// SecretsManager, which owns it and the catalog it works on; it keeps the rotation backend and
// the table of the rotations that run. Safe for concurrent calls once its backend is given.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "services/engine/component.hpp"
#include "services/secretsmanager/catalog.hpp"
#include "services/secretsmanager/requests.hpp"
#include "services/secretsmanager/rotation_lease.hpp"

namespace quoravin::services::invocation {
class FunctionInvocation;
}

namespace quoravin::services::secretsmanager {

class SecretRotation final : engine::Component<SecretCatalog> {
  public:
    using Component::Component;

    // The rotation backend; before the service is shared.
    void with_functions(std::shared_ptr<const invocation::FunctionInvocation> functions);
    // Whether a rotation backend was given.
    bool rotates() const { return functions_ != nullptr; }

    // RotateSecret: runs the four steps of the secret's rotation function and answers the
    // rotated version's result once the function promoted it. Only an immediate rotation is
    // served ("UnsupportedOperation" "Scheduled rotation and delegated rotation tokens are
    // unsupported"); without a rotation backend "UnsupportedOperation" "Lambda rotation backend
    // is unavailable". A failed step is recorded on the secret (its labels put back, the
    // error's code kept) before its error is thrown. `check`, when given, hears the function and
    // the secret's ARN before anything changes or runs, and refuses the rotation by throwing.
    using RotationCheck =
        std::function<void(const std::string& function, const std::string& secret_arn)>;
    nlohmann::json rotate(const std::string& region, const RotateSecret& request,
                          const RotationCheck& check = {});
    // CancelRotateSecret; refused while the secret's rotation runs.
    nlohmann::json cancel(const std::string& region, const CancelRotateSecret& request);

  private:
    // The steps of `rotate`: the record of entering `step` (the rotation must still be `token`'s
    // and, after the first step, the token's version must hold AWSPENDING); one call of the
    // rotation function; the record of a failure with the error's `code`, which puts AWSCURRENT
    // and AWSPREVIOUS back on `current` and `previous`.
    void enter_step(const Key& key, const std::string& token, std::string_view step);
    void run_step(const std::string& region, const std::string& function,
                  const nlohmann::json& payload) const;
    void record_failure(const Key& key, const std::string& token, const std::string& code,
                        const std::optional<std::string>& current,
                        const std::optional<std::string>& previous);

    std::shared_ptr<const invocation::FunctionInvocation> functions_;
    // The secrets whose rotation runs, shared with their leases.
    std::shared_ptr<RotationTable> rotations_ = std::make_shared<RotationTable>();
};

}  // namespace quoravin::services::secretsmanager
