// Shared: what the components of the ELBv2 service sit over (engine::Component<Shared>): the
// account, the identifier source, the clock, EC2's networks, the ports, the certificate source
// and the hop to "ip" targets, and the catalog of every region with the DNS index and the busy
// balancers, all under one lock. The service (`Elbv2`, elbv2.hpp) owns it and sets the
// collaborators once at assembly, before it is shared; from then on they are only read, and what
// the lock guards is read and changed only under it, so it is safe to use from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "models/elbv2/records.hpp"
#include "models/region.hpp"
#include "services/clock/clock.hpp"
#include "services/elbv2/state.hpp"
#include "services/engine/region_state.hpp"
#include "services/ids/id_source.hpp"
#include "services/locks/writer_preferring_mutex.hpp"

namespace quoravin::services::invocation {
class CertificateSource;
class VpcNetworks;
}  // namespace quoravin::services::invocation
namespace quoravin::clients::alb_http {
class AlbHttp;
}

namespace quoravin::services::elbv2 {

using models::elbv2::HealthCheck;
using models::elbv2::RuleCondition;
using models::elbv2::Target;
using models::elbv2::TargetHealth;
using models::region::Region;

// The DNS suffix of every balancer and the hosted zone its replies name.
inline constexpr std::string_view balancer_domain = "elb.localhost";
inline constexpr std::string_view hosted_zone_id = "ZLOCALALB";

using Exclusive = std::unique_lock<locks::WriterPreferringMutex>;
using SharedLock = std::shared_lock<locks::WriterPreferringMutex>;

struct Shared {
    Shared(std::string account_id, ids::IdSourceHandle id_source,
           std::shared_ptr<const clock::Clock> clock_handle,
           std::shared_ptr<const invocation::VpcNetworks> networks, std::uint16_t http);
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    const std::string account;
    const ids::IdSourceHandle ids;
    const std::shared_ptr<const clock::Clock> clock;
    // VPCs and subnets; read before the lock is taken, never under it.
    const std::shared_ptr<const invocation::VpcNetworks> ec2;
    const std::uint16_t http_port;

    // Set once at assembly; empty until then (no HTTPS listeners, no hop to "ip" targets). The
    // certificate source is never called under the lock.
    std::uint16_t tls_listen_port = 0;
    std::shared_ptr<invocation::CertificateSource> certificates;
    std::shared_ptr<const clients::alb_http::AlbHttp> forwarder;

    // The TLS port; none without a certificate source.
    std::optional<std::uint16_t> tls_port() const;
    // models::elbv2::resource_arn of the account, its id 32 new hex digits.
    std::string arn(const Region& region, std::string_view kind, std::string_view name) const;

    // The lock over the regions' states, the DNS index and the busy balancers: the data plane
    // reads a region's records under the same hold as the index that led to them, and a
    // certificate change waits on it for its balancer.
    Exclusive exclusive() const { return Exclusive(mutex); }
    SharedLock shared() const { return SharedLock(mutex); }
    // The region's state under a shared hold: an empty one for a region never written.
    const State& read(const Region& region) const;
    // The region's state under the exclusive hold, made empty when absent. References stay
    // valid across unlocking: regions are never removed.
    State& write(const Region& region);
    // Runs `operation` on the region's state (made empty when absent) under the exclusive hold
    // and gives its result.
    template <class Operation>
    auto update(const Region& region, Operation&& operation) {
        auto lock = exclusive();
        return std::forward<Operation>(operation)(write(region));
    }

    mutable locks::WriterPreferringMutex mutex;
    // Signalled when a balancer leaves `busy`.
    mutable std::condition_variable_any released;
    // The catalog of each region. Changes check before they write, so there is nothing to undo.
    mutable engine::RegionState<State, engine::NoNotice> regions{engine::Rollback::journal};
    // Under the lock: DNS name → (region, balancer ARN) of every balancer.
    std::map<std::string, std::pair<Region, std::string>, std::less<>> dns_names;
    // Under the lock: balancers with a certificate call in flight; other certificate changes on
    // them, and their deletions, wait.
    std::set<std::string> busy;
};

}  // namespace quoravin::services::elbv2
