// PartitionRoute: the operator route "/_quoravin/partitions" that lists (GET), creates (POST)
// and heals (DELETE) simulated partitions between regions. Only the account's root principal,
// as authentication verified it, may use it. Built once at start; immutable and safe to share
// between threads.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "models/account.hpp"
#include "models/caller_authority.hpp"
#include "models/region.hpp"
#include "models/request.hpp"
#include "routes/gateway/gateway.hpp"
#include "services/partitions/partitions.hpp"

namespace quoravin::routes::partitions {

// The one path the route serves, whatever the method.
using gateway::partitions_path;

class PartitionRoute {
  public:
    // Verifies the signature of a call for the service "iam": the verified caller, or none (or
    // a throw) when the call cannot be verified.
    using Authenticate =
        std::function<std::optional<models::caller_authority::VerifiedIdentity>(
            const gateway::RawCall& call)>;

    // Without `authenticate` (IAM not attached) nobody can be verified, so every caller is
    // refused.
    PartitionRoute(RegionCatalog regions,
                   std::shared_ptr<services::partitions::Partitions> partitions,
                   models::account::AccountId account, Authenticate authenticate);

    // Success: 200 or 201 with "application/json" and the compact JSON reply. Errors in the
    // gateway's JSON error form with an empty "x-amzn-requestid"; "AccessDenied" (403) "Root
    // administrator required" for any caller but the verified root and for methods other than
    // GET, POST and DELETE.
    AwsResponse respond(const gateway::RawCall& call) const;

  private:
    bool root_caller(const gateway::RawCall& call) const;
    AwsResponse create(const gateway::RawCall& call) const;
    AwsResponse heal(const gateway::RawCall& call) const;

    RegionCatalog regions_;
    std::shared_ptr<services::partitions::Partitions> partitions_;
    models::account::AccountId account_;
    Authenticate authenticate_;
};

}  // namespace quoravin::routes::partitions
