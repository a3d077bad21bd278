/*
 * Maps each kind of acting target to a function that reads the target's own policies, and builds
 * the authority that decides calls made later for a role. Registration fills one map under the
 * exclusive lock; lookups take the shared lock, so they can run side by side. A kind without a
 * reading gives an empty authorization, not an error.
 */
#include "main/target_policies.hpp"

#include <mutex>
#include <string>

#include "main/factory.hpp"
#include "main/foundation.hpp"
#include "models/internal_headers.hpp"
#include "services/iam/authentication/acting.hpp"
#include "services/iam/directory.hpp"

namespace quoravin {

using models::iam::acting::TargetPolicy;

// Assignment replaces the reading the kind had, so this one wins even over an endpoint registered
// earlier.
void TargetOwners::read_with(TargetPolicy kind, Reading reading) {
    const std::unique_lock hold(lock_);
    readings_[kind] = std::move(reading);
}

void TargetOwners::read_through(std::string_view name,
                                const std::shared_ptr<const models::endpoint::Endpoint>& endpoint) {
    if (!endpoint) return;
    const std::unique_lock hold(lock_);
    for (const auto kind : {TargetPolicy::repository, TargetPolicy::topic, TargetPolicy::queue,
                            TargetPolicy::bucket, TargetPolicy::function, TargetPolicy::log_group,
                            TargetPolicy::stream, TargetPolicy::state_machine,
                            TargetPolicy::secret}) {
        // A reading already there stays: once read_with has set function, registering "lambda"
        // leaves it alone.
        if (models::iam::acting::policy_owner(kind) != name || readings_.contains(kind)) continue;
        // Held weakly: the registry owns its endpoints, which outlive every decision.
        readings_[kind] = [service = std::string(name), weak = std::weak_ptr(endpoint)](
                              std::string_view region, std::string_view action,
                              std::string_view resource) {
            // Locking keeps the endpoint alive through the call; once it is gone, its targets read
            // as having no policies.
            const auto owner = weak.lock();
            if (!owner) return models::authorization::ResourceAuthorization{};
            AwsRequest direct;
            direct.region = models::region::Region{std::string(region)};
            direct.service = models::request::ServiceName(service);
            // A service reaches the target as AWS services do, over TLS.
            direct.headers[std::string(models::request::secure_transport_header)] = "true";
            return owner->authorization(direct, action, resource);
        };
    }
}

models::authorization::ResourceAuthorization TargetOwners::authorization(
    TargetPolicy kind, std::string_view region, std::string_view action,
    std::string_view resource) const {
    // Copied out so that the reading runs after the lock is released: a slow one holds up no
    // registration, and one that registers a reading itself does not deadlock.
    Reading reading;
    {
        const std::shared_lock hold(lock_);
        const auto found = readings_.find(kind);
        if (found == readings_.end()) return {};
        reading = found->second;
    }
    return reading(region, action, resource);
}

std::shared_ptr<const services::invocation::ActingAuthority> acting_authority(const Build& build) {
    if (build.foundation->config.iam.enforcement != models::config::IamEnforcement::All) {
        return nullptr;
    }
    return std::make_shared<services::iam::authentication::acting::IamActing>(
        build.shared.need<services::iam::directory::Iam>("IAM"));
}

}  // namespace quoravin
