// TargetOwners: the assembly's TargetPolicies: for each kind of acting target, how its owner
// hands the target's own policies, registered as the owner is built (the endpoint's own
// authorization hook, or a reading the owner's factory gives). IAM's factory makes it and hands
// it to the directory; the services are registered on the start thread, before the server
// answers, and read from any thread after. Beside it, the acting decision the factories hand
// the services that act later for a role or a maker.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string_view>

#include "models/endpoint.hpp"
#include "services/invocation/target_policies.hpp"

namespace quoravin::services::invocation {
class ActingAuthority;
}

namespace quoravin {

struct Build;

class TargetOwners final : public services::invocation::TargetPolicies {
  public:
    using Reading = std::function<models::authorization::ResourceAuthorization(
        std::string_view region, std::string_view action, std::string_view resource)>;

    // Targets of `kind` are read with `reading`, whatever reads them before or after.
    void read_with(models::iam::acting::TargetPolicy kind, Reading reading);
    // Targets of every kind `name` owns (acting::policy_owner) that no reading holds yet are read
    // through `endpoint`'s authorization hook, on a request of nothing but the region, `name`
    // and its arrival over TLS: what the endpoint hands for a direct call.
    void read_through(std::string_view name,
                      const std::shared_ptr<const models::endpoint::Endpoint>& endpoint);

    models::authorization::ResourceAuthorization authorization(
        models::iam::acting::TargetPolicy kind, std::string_view region, std::string_view action,
        std::string_view resource) const override;

  private:
    mutable std::shared_mutex lock_;
    std::map<models::iam::acting::TargetPolicy, Reading> readings_;
};

// The acting decision over IAM under enforcement "all"; none otherwise (nothing is decided when a
// service acts later).
std::shared_ptr<const services::invocation::ActingAuthority> acting_authority(const Build& build);

}  // namespace quoravin
