// ClientAdmission: the gateway's first check of every request: a signed request whose caller
// works from one side of a partition and addresses the other side is refused. Global services,
// unsigned requests and callers whose region cannot be told always pass. Immutable after start;
// safe to share between threads (the registry takes its own lock).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/ip_network.hpp"
#include "models/raw_call.hpp"
#include "models/service_descriptor.hpp"
#include "services/partitions/caller.hpp"
#include "services/partitions/partitions.hpp"

namespace quoravin::services::partitions::admission {

enum class Admission { Admitted, Blocked };

class ClientAdmission {
  public:
    // The services that partitions never separate from their callers are those `services`
    // describes as global or unpartitioned.
    ClientAdmission(caller::CallerRegion caller, std::shared_ptr<Partitions> partitions,
                    const models::service::ServiceRegistry& services);

    // Admitted or Blocked (the blocked request is counted on its partition). Throws the
    // credential-scope errors (403) and "InvalidSourceRegion" (400); nothing is counted then.
    Admission check(const models::raw_call::RawCall& call,
                    const std::optional<models::ip_network::IpNetwork>& peer) const;

  private:
    bool unpartitioned(std::string_view service) const;

    caller::CallerRegion caller_;
    std::shared_ptr<Partitions> partitions_;
    std::vector<std::string> unpartitioned_;
};

}  // namespace quoravin::services::partitions::admission
