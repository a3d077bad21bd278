// The Balancers and TargetGroups components of Elbv2 (their deletion and Lambda groups aside: see
// listeners.cpp and lambda.cpp), and the catalog's shared checks. EC2 is read before the state
// lock is taken, so the two locks are never nested.
#include "services/elbv2/catalog.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "models/aws/text.hpp"
#include "models/ec2/catalog.hpp"
#include "services/elbv2/components.hpp"
#include "services/invocation/vpc_networks.hpp"

namespace quoravin::services::elbv2 {

namespace catalog {

// The emptiness test comes first because front() and back() need at least one character. The
// ranges are spelt out, so the locale plays no part and a byte outside ASCII fails; the length
// counts bytes.
bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > 32 || name.front() == '-' || name.back() == '-') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
}

void check_name(std::string_view name) {
    if (!valid_name(name)) throw invalid("Invalid resource name");
}

// The message is the same for every code, duplicates included: DuplicateLoadBalancerName also
// arrives with "Resource not found", so callers must tell the cases apart by the code.
AwsError not_found(std::string_view code) {
    return AwsError(std::string(code), "Resource not found", 400);
}

AwsError invalid(std::string_view message) {
    return AwsError("ValidationError", std::string(message), 400);
}

AwsError group_in_use(std::string_view arn) {
    return AwsError("ResourceInUse",
                    fmt::format("Target group '{}' is currently in use by a listener, a rule or "
                                "a service",
                                arn),
                    400);
}

}  // namespace catalog

using catalog::invalid;
using catalog::not_found;

namespace {

// The subnets with the given IDs, in the order asked; EC2's not-found error as a ValidationError.
std::vector<models::ec2::network::Subnet> read_subnets(const invocation::VpcNetworks* ec2,
                                                       const Region& region,
                                                       const std::vector<std::string>& ids) {
    try {
        if (ec2 == nullptr) {
            // Without EC2 no subnet can be found, so the first ID asked for is the one reported.
            // The throw sits inside the try so that it is converted like an error from EC2 itself.
            if (!ids.empty()) throw models::ec2::catalog::subnet_not_found(ids.front());
            return {};
        }
        std::vector<models::ec2::network::Subnet> subnets;
        for (const auto& found : ec2->subnets(region, ids)) subnets.push_back(*found);
        return subnets;
    } catch (const AwsError& error) {
        throw invalid(error.message);
    }
}

void check_vpc(const invocation::VpcNetworks* ec2, const Region& region, const std::string& id) {
    try {
        if (ec2 == nullptr) throw models::ec2::catalog::vpc_not_found(id);
        ec2->require_vpc(region, id);
    } catch (const AwsError& error) {
        throw invalid(error.message);
    }
}

}  // namespace

// Builds the whole record before taking the lock, then tests the name and stores under it, so two
// calls with one name cannot both find it free.
LoadBalancer Balancers::create(const Region& region, const std::string& name,
                               const std::vector<std::string>& subnet_ids) {
    catalog::check_name(name);
    const auto subnets = read_subnets(state_.ec2.get(), region, subnet_ids);
    // The counts are tested first, which makes the indexing after them valid. With two subnets of
    // one VPC, zones us-east-1a and us-east-1b pass, while us-east-1a twice is refused.
    if (subnet_ids.size() != 2 || subnets.size() != 2 || subnets[0].vpc_id != subnets[1].vpc_id ||
        subnets[0].availability_zone == subnets[1].availability_zone) {
        throw invalid("Specify two subnets in distinct availability zones of one VPC");
    }
    LoadBalancer balancer;
    balancer.arn = state_.arn(region, "loadbalancer/app", name);
    balancer.name = name;
    auto unique = state_.ids->uuid();
    std::erase(unique, '-');
    // Web-1 in us-east-1 gives "web-1-", 16 characters of the dashless UUID, ".us-east-1." and the
    // domain. The names web and Web may coexist in a region and lower to the same prefix; the UUID
    // part keeps their DNS names apart.
    balancer.dns_name = models::aws::lower(name + "-" + unique.substr(0, 16) + "." + region.name() +
                                           "." + std::string(balancer_domain));
    balancer.vpc_id = subnets[0].vpc_id;
    for (const auto& subnet : subnets) {
        balancer.subnets.push_back({subnet.id, subnet.availability_zone});
    }
    balancer.created = state_.clock->now();

    auto lock = state_.exclusive();
    auto& state = state_.write(region);
    auto& dns_names = state_.dns_names;
    if (state.balancer_names.contains(name)) throw not_found("DuplicateLoadBalancerName");
    // The DNS index is filled before the record. If put_balancer then throws, the entry is taken
    // out again, so no DNS name stays behind for a balancer that was not stored.
    dns_names.insert_or_assign(balancer.dns_name, std::make_pair(region, balancer.arn));
    try {
        state.put_balancer(balancer);
    } catch (...) {
        dns_names.erase(balancer.dns_name);
        throw;
    }
    return balancer;
}

std::vector<LoadBalancer> Balancers::list(const Region& region,
                                          const std::vector<std::string>& arns,
                                          const std::vector<std::string>& names) const {
    auto lock = state_.shared();
    const auto& state = state_.read(region);
    std::vector<LoadBalancer> candidates;
    if (names.empty() && !arns.empty()) {
        // Only the named ones can be chosen: look them up instead of copying the region.
        for (const auto& arn : arns) {
            const auto* found = state.balancer(arn);
            if (found == nullptr) throw not_found("LoadBalancerNotFound");
            candidates.push_back(*found);
        }
        // Sorting brings repeated ARNs together, which std::unique needs, and makes the order
        // independent of the request: asking for b, a, b gives a, b.
        std::sort(candidates.begin(), candidates.end(),
                  [](const auto& a, const auto& b) { return a.arn < b.arn; });
        candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                     [](const auto& a, const auto& b) { return a.arn == b.arn; }),
                         candidates.end());
        return candidates;
    }
    for (const auto& entry : state.balancers) candidates.push_back(entry.second);
    return catalog::select(candidates, arns, names, "LoadBalancerNotFound",
                           [](const LoadBalancer& b) -> const std::string& { return b.name; });
}

TargetGroup TargetGroups::create(const Region& region, const std::string& name,
                                 const std::string& vpc_id, std::uint16_t port,
                                 const HealthCheck& health_check) {
    catalog::check_name(name);
    check_vpc(state_.ec2.get(), region, vpc_id);
    TargetGroup group;
    group.target_type = "ip";
    group.arn = state_.arn(region, "targetgroup", name);
    group.name = name;
    group.vpc_id = vpc_id;
    group.health_check = health_check;
    group.port = port;
    group.health_check_enabled = true;
    return store(region, std::move(group));
}

// Takes the exclusive lock itself, so the caller must not hold it. The duplicate test and the
// insertion share that one lock.
TargetGroup TargetGroups::store(const Region& region, TargetGroup group) {
    auto lock = state_.exclusive();
    auto& state = state_.write(region);
    if (state.group_names.contains(group.name)) throw not_found("DuplicateTargetGroupName");
    state.put_group(group);
    return group;
}

void TargetGroups::remove(const Region& region, const std::string& arn) {
    auto lock = state_.exclusive();
    auto& state = state_.write(region);
    const auto* group = state.group(arn);
    if (group == nullptr) throw not_found("TargetGroupNotFound");
    // Use is recorded in two places: attached services in the group itself, listeners and rules in
    // the state. Both must be clear before the record goes.
    if (!group->services.empty() || state.used(arn)) throw catalog::group_in_use(arn);
    state.erase_group(arn);
}

// Gathers candidates by the narrowest route the arguments allow, then lets select apply arns and
// names and report what is missing. With balancer_arn the candidates are only that balancer's
// groups, so an existing group it does not use counts as not found.
std::vector<TargetGroup> TargetGroups::list(const Region& region,
                                            const std::vector<std::string>& arns,
                                            const std::vector<std::string>& names,
                                            const std::optional<std::string>& balancer_arn) const {
    auto lock = state_.shared();
    const auto& state = state_.read(region);
    std::vector<TargetGroup> candidates;
    // Must return a reference: select keeps string_views of the names, which would dangle if a
    // copy were returned.
    const auto name_of = [](const TargetGroup& g) -> const std::string& { return g.name; };
    if (balancer_arn) {
        if (state.balancer(*balancer_arn) == nullptr) throw not_found("LoadBalancerNotFound");
        // A set, as a listener and its rules may forward to the same group; the candidates then
        // come out once each, in ARN order.
        std::set<std::string> used;
        for (const auto& listener_arn : state.listeners_of(*balancer_arn)) {
            const auto* listener = state.listener(listener_arn);
            // The balancer's list can hold an ARN that has no listener record yet, and so no group
            // to report.
            if (listener == nullptr) continue;  // pending
            used.insert(listener->target_group_arn);
            for (const auto& rule_arn : state.rules_of(listener_arn)) {
                used.insert(state.rule(rule_arn)->target_group_arn);
            }
        }
        for (const auto& group_arn : used) {
            if (const auto* group = state.group(group_arn)) candidates.push_back(*group);
        }
    } else if (names.empty() && !arns.empty()) {
        // An unknown ARN is merely skipped here; select then finds it absent from the candidates
        // and throws.
        for (const auto& arn : std::set<std::string>(arns.begin(), arns.end())) {
            if (const auto* group = state.group(arn)) candidates.push_back(*group);
        }
    } else {
        for (const auto& entry : state.groups) candidates.push_back(entry.second);
    }
    return catalog::select(candidates, arns, names, "TargetGroupNotFound", name_of);
}

// A group's users are listeners and rules mixed. A rule is traced to its listener and the set
// keeps each listener once, so a listener and two of its rules on one group give its balancer a
// single entry.
std::vector<std::string> TargetGroups::balancers_of(const Region& region,
                                                    const std::string& group_arn) const {
    auto lock = state_.shared();
    const auto& state = state_.read(region);
    const auto users = state.users.find(group_arn);
    if (users == state.users.end()) return {};
    std::set<std::string> listener_arns;
    for (const auto& user : users->second) {
        if (state.listener(user) != nullptr) {
            listener_arns.insert(user);
        } else if (const auto* rule = state.rule(user)) {
            listener_arns.insert(rule->listener_arn);
        }
    }
    std::vector<std::string> balancers;
    for (const auto& listener_arn : listener_arns) {
        balancers.push_back(state.listener(listener_arn)->load_balancer_arn);
    }
    return balancers;
}

// The index spans the regions, so the name alone gives the region and ARN, and the record is then
// read from that region's state. Both steps run under one shared lock, so no writer can come
// between them.
std::optional<std::pair<Region, LoadBalancer>> Balancers::by_dns(std::string_view dns_name) const {
    auto lock = state_.shared();
    const auto& dns_names = state_.dns_names;
    const auto found = dns_names.find(dns_name);
    if (found == dns_names.end()) return std::nullopt;
    const auto& state = state_.read(found->second.first);
    const auto* balancer = state.balancer(found->second.second);
    if (balancer == nullptr) return std::nullopt;
    return std::make_pair(found->second.first, *balancer);
}

}  // namespace quoravin::services::elbv2
