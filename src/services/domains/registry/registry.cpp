#include "services/domains/registry/registry.hpp"

#include <algorithm>

#include "models/route53/records.hpp"

namespace quoravin::services::domains::registry {

namespace {

using models::domains::OperationType;

// Zones of one name to look at for the one the registration takes: two public ones are enough
// to refuse, the rest of the page covers private zones of the name listed among them.
constexpr std::size_t zones_looked_at = 100;

bool listed(const std::vector<std::string>& texts, std::string_view text) {
    return texts.empty() || std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool matches(const OperationFilter& filter, const Operation& operation) {
    if (!listed(filter.statuses, "SUCCESSFUL")) return false;
    if (!listed(filter.types, models::domains::type_text(operation.operation_type))) return false;
    return !filter.submitted_since ||
           models::domains::epoch_seconds(operation.submitted_date) >= *filter.submitted_since;
}

}  // namespace

AwsError not_found(const DomainName& name) {
    return AwsError::client("InvalidInput", "Domain " + name.text() + " not found in account");
}

DomainRegistry::DomainRegistry(std::shared_ptr<const ids::IdSource> ids,
                               std::shared_ptr<const clock::Clock> clock,
                               std::shared_ptr<invocation::RegistrarZones> zones)
    : ids_(std::move(ids)), clock_(std::move(clock)), zones_(std::move(zones)) {}

Operation DomainRegistry::record(const DomainName& name, OperationType type) const {
    return Operation{ids_->uuid(), name, clock_->now(), type};
}

std::vector<std::string> DomainRegistry::zone_name_servers(const DomainName& name,
                                                           const std::string& reference) {
    const auto dns_name = models::route53::DnsName::parse(name.text());
    // The zone a deleted registration or an earlier run left is taken again: a second zone of
    // the name would make the whole domain unanswerable.
    const auto page = zones_->zones_by_name(dns_name, std::nullopt, zones_looked_at);
    std::vector<const models::route53::HostedZone*> same;
    for (const auto& zone : page.zones) {
        if (zone.name == dns_name && !zone.is_private) same.push_back(&zone);
    }
    if (same.size() > 1) {
        throw AwsError::client("InvalidInput", "Multiple public zones claim this DNS name");
    }
    if (same.size() == 1) return same.front()->name_servers;
    models::route53::NewHostedZone zone;
    zone.name = dns_name;
    zone.caller_reference = reference;
    zone.comment = "HostedZone created by Route53 Registrar";
    return zones_->create_zone(zone).zone.name_servers;
}

Operation DomainRegistry::register_domain(NewDomain request) {
    models::domains::supported(request.name.text());
    if (request.duration_in_years < 1 || request.duration_in_years > 10) {
        throw AwsError::client("InvalidInput", "DurationInYears " +
                                                   std::to_string(request.duration_in_years) +
                                                   " must be between 1 and 10");
    }
    return state_.update(slot, [&](Registry::Change& change) {
        auto& state = change.state();
        if (state.domains.contains(request.name)) {
            throw AwsError::client("DuplicateRequest",
                                   "Domain " + request.name.text() + " is already registered");
        }
        const auto expiration = models::domains::add_months(
            clock_->now(), 12 * std::int64_t{request.duration_in_years});
        if (!expiration) throw AwsError::client("InvalidInput", "DurationInYears is out of range");
        auto operation = record(request.name, OperationType::RegisterDomain);
        const auto servers =
            zone_name_servers(request.name, "RegisterDomain-" + operation.operation_id);
        Domain domain;
        domain.name = request.name;
        for (const auto& server : servers) domain.nameservers.push_back(Nameserver{server, {}});
        domain.contacts = std::move(request.contacts);
        domain.admin_privacy = request.admin_privacy;
        domain.registrant_privacy = request.registrant_privacy;
        domain.tech_privacy = request.tech_privacy;
        domain.billing_privacy = request.billing_privacy;
        domain.creation_date = clock_->now();
        domain.updated_date = domain.creation_date;
        domain.expiration_date = *expiration;
        domain.auto_renew = request.auto_renew;
        state.domains.emplace(request.name, std::move(domain));
        state.operations.push_back(operation);
        return operation;
    });
}

bool DomainRegistry::availability(const DomainName& name) const {
    models::domains::supported(name.text());
    return state_.read(slot,
                       [&](const RegistryState& state) { return state.domains.contains(name); });
}

Domain DomainRegistry::domain(const DomainName& name) const {
    return state_.read(slot, [&](const RegistryState& state) {
        const auto found = state.domains.find(name);
        if (found == state.domains.end()) throw not_found(name);
        return found->second;
    });
}

DomainPage DomainRegistry::domain_page(const std::optional<DomainName>& marker,
                                       std::size_t max) const {
    return state_.read(slot, [&](const RegistryState& state) {
        DomainPage page;
        auto at = marker ? state.domains.lower_bound(*marker) : state.domains.begin();
        for (; at != state.domains.end(); ++at) {
            if (page.domains.size() == max) {
                page.next_page_marker = at->first.text();
                break;
            }
            page.domains.push_back(at->second);
        }
        return page;
    });
}

Domain DomainRegistry::set_auto_renew(const DomainName& name, bool flag) {
    const auto now = clock_->now();
    return state_.update(slot, [&](Registry::Change& change) {
        auto& domains = change.state().domains;
        const auto found = domains.find(name);
        if (found == domains.end()) throw not_found(name);
        found->second.auto_renew = flag;
        found->second.updated_date = now;
        return found->second;
    });
}

Operation DomainRegistry::update_nameservers(const DomainName& name,
                                             std::vector<Nameserver> nameservers) {
    const bool blank = std::any_of(nameservers.begin(), nameservers.end(), [](const auto& server) {
        return server.name.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
    });
    if (nameservers.empty() || blank) {
        throw AwsError::client("InvalidInput",
                               "Nameservers must list at least one name server, each with a Name");
    }
    const auto now = clock_->now();
    state_.update(slot, [&](Registry::Change& change) {
        auto& domains = change.state().domains;
        const auto found = domains.find(name);
        if (found == domains.end()) throw not_found(name);
        found->second.nameservers = std::move(nameservers);
        found->second.updated_date = now;
    });
    auto operation = record(name, OperationType::UpdateNameserver);
    state_.update(
        slot, [&](Registry::Change& change) { change.state().operations.push_back(operation); });
    return operation;
}

Operation DomainRegistry::delete_domain(const DomainName& name) {
    return state_.update(slot, [&](Registry::Change& change) {
        auto& state = change.state();
        if (state.domains.erase(name) == 0) throw not_found(name);
        auto operation = record(name, OperationType::DeleteDomain);
        state.operations.push_back(operation);
        return operation;
    });
}

OperationPage DomainRegistry::operation_page(const OperationFilter& filter,
                                             const std::optional<std::string>& marker,
                                             std::size_t max) const {
    return state_.read(slot, [&](const RegistryState& state) {
        OperationPage page;
        const auto& operations = state.operations;
        auto at = operations.begin();
        if (marker) {
            at = std::find_if(
                operations.begin(), operations.end(),
                [&](const Operation& operation) { return operation.operation_id == *marker; });
            if (at == operations.end()) throw AwsError::client("InvalidInput", "Invalid Marker");
        }
        for (; at != operations.end(); ++at) {
            if (!matches(filter, *at)) continue;
            if (page.operations.size() == max) {
                page.next_page_marker = at->operation_id;
                break;
            }
            page.operations.push_back(*at);
        }
        return page;
    });
}

Operation DomainRegistry::operation_detail(const std::string& id) const {
    return state_.read(slot, [&](const RegistryState& state) {
        for (const auto& operation : state.operations) {
            if (operation.operation_id == id) return operation;
        }
        throw AwsError::client("InvalidInput", "Operation " + id + " not found");
    });
}

}  // namespace quoravin::services::domains::registry
