// DomainRegistry: the local registrar of the account's domains, the service object of the
// Route 53 Domains API. Registering a domain gives it a public hosted zone of its name in
// Route 53, so the DNS server answers for it. Domains and operations live in memory only; the
// zones stay in Route 53. Built empty at assembly and shared with its request layer; safe for
// concurrent calls. Its lock (the engine's region state) comes before Route 53's, which never
// calls back into it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/domains/records.hpp"
#include "models/error.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/region_state.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/registrar_zones.hpp"

namespace quoravin::services::domains::registry {

using models::domains::Domain;
using models::domains::DomainName;
using models::domains::DomainPage;
using models::domains::Nameserver;
using models::domains::NewDomain;
using models::domains::Operation;
using models::domains::OperationFilter;
using models::domains::OperationPage;
using models::region::Region;

// "Domain <name> not found in account" ("InvalidInput", 400).
AwsError not_found(const DomainName& name);

struct RegistryState {
    // In submission order; only ever appended.
    std::vector<Operation> operations;
    std::map<DomainName, Domain> domains;
};

class DomainRegistry {
  public:
    DomainRegistry(std::shared_ptr<const ids::IdSource> ids,
                   std::shared_ptr<const clock::Clock> clock,
                   std::shared_ptr<invocation::RegistrarZones> zones);
    DomainRegistry(const DomainRegistry&) = delete;
    DomainRegistry& operator=(const DomainRegistry&) = delete;

    // Registers the name in the one public zone of that exact name, which it creates when there
    // is none ("HostedZone created by Route53 Registrar"); the domain's name servers are the
    // zone's. Throws UnsupportedTLD, the duration's range, DuplicateRequest, "InvalidInput"
    // "Multiple public zones claim this DNS name" and Route 53's errors, leaving nothing behind.
    Operation register_domain(NewDomain request);
    // Whether the name is registered; UnsupportedTLD.
    bool availability(const DomainName& name) const;
    // The not-found error.
    Domain domain(const DomainName& name) const;
    // The domains from `marker` (inclusive, by byte order), at most `max`.
    DomainPage domain_page(const std::optional<DomainName>& marker, std::size_t max) const;
    Domain set_auto_renew(const DomainName& name, bool flag);
    // The list's error before the not-found error; the zone is not touched.
    Operation update_nameservers(const DomainName& name, std::vector<Nameserver> nameservers);
    // The zone stays in Route 53.
    Operation delete_domain(const DomainName& name);
    // "Invalid Marker" for a marker that is no operation's id.
    OperationPage operation_page(const OperationFilter& filter,
                                 const std::optional<std::string>& marker, std::size_t max) const;
    // "Operation <id> not found".
    Operation operation_detail(const std::string& id) const;

  private:
    Operation record(const DomainName& name, models::domains::OperationType type) const;
    // The name servers of the public zone named `name`, created when there is none.
    std::vector<std::string> zone_name_servers(const DomainName& name,
                                               const std::string& reference);

    std::shared_ptr<const ids::IdSource> ids_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<invocation::RegistrarZones> zones_;
    // The registrar is one for the account: its state fills the one slot `slot`. A change checks
    // everything (Route 53's zone included) before it stores anything, so there is nothing to undo.
    using Registry = services::engine::RegionState<RegistryState, services::engine::NoNotice>;
    static inline const Region slot{"account"};
    Registry state_{services::engine::Rollback::journal};
};

}  // namespace quoravin::services::domains::registry
