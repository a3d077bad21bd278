// EverywhereRefusals: the refusals that callers' own policies give a service's calls whatever
// they name (authorization::refused_everywhere), kept for the IAM state they were judged on, so
// that a caller's calls do not read her policies and session once more before each decision. Any
// change of a user, role, policy or session installs a new state, which is judged afresh. Owned
// by the IAM directory; safe from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "models/authorization.hpp"
#include "services/iam/identity.hpp"

namespace quoravin::services::iam::catalog {
struct IamState;
}

namespace quoravin::services::iam::directory {
class IamComponents;
}

namespace quoravin::services::iam::authentication {

class EverywhereRefusals {
  public:
    // At most this many callers and services are kept for one state.
    static constexpr std::size_t capacity = 4096;

    // authorization::refused_everywhere for the caller on the state `iam` holds now.
    std::optional<models::authorization::Verdict> refused(const directory::IamComponents& iam,
                                                          const VerifiedIdentity& identity,
                                                          std::string_view prefix,
                                                          bool resource_policies) const;

  private:
    mutable std::shared_mutex mutex_;
    // Held, so that a later state is never taken for it.
    mutable std::shared_ptr<const catalog::IamState> state_;
    mutable std::map<std::string, std::optional<models::authorization::Verdict>, std::less<>>
        verdicts_;
};

}  // namespace quoravin::services::iam::authentication
