// The Targets component of ELBv2: registration through the API (of addresses, or of the one
// function of a Lambda group), the task targets of attached ECS services, and the health entry
// each target of any kind has. Only targets in 127.0.0.0/8 can be reached from this host; any
// other address is registered as asked but is unhealthy from the start and is never probed.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <set>

#include "services/elbv2/catalog.hpp"
#include "services/elbv2/components.hpp"
#include "services/elbv2/forwarding.hpp"

namespace quoravin::services::elbv2 {

using catalog::invalid;
using catalog::not_found;

namespace {

// The address in canonical dotted-quad form; none for anything else ("127.1", leading zeros
// and host names included).
std::optional<std::string> ipv4(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    std::array<char, INET_ADDRSTRLEN> buffer{};
    if (inet_ntop(AF_INET, &address, buffer.data(), buffer.size()) == nullptr) return std::nullopt;
    return std::string(buffer.data());
}

unsigned first_octet(const std::string& canonical) {
    return static_cast<unsigned>(std::stoul(canonical.substr(0, canonical.find('.'))));
}

// The target with its id in canonical form, or the error for a target an "ip" group refuses.
Target checked(const Target& target) {
    const auto address = ipv4(target.id);
    if (!address) throw invalid("IP targets must be IPv4 addresses");
    const auto octet = first_octet(*address);
    if ((octet >= 224 && octet <= 239) || *address == "0.0.0.0" || *address == "255.255.255.255" ||
        target.port == 0) {
        throw invalid("Invalid target address or port");
    }
    return {*address, target.port};
}

bool loopback(const Target& target) { return forwarding::reachable(target.id); }

// Adds an entry for every target of `targets` and `services` without one and drops the entries
// of targets that are neither; kept entries keep their state, counters and probe id.
void rebuild(TargetGroup& group, const ids::IdSource& ids) {
    std::set<Target> desired(group.targets.begin(), group.targets.end());
    for (const auto& service : group.services) {
        desired.insert(service.second.begin(), service.second.end());
    }
    std::erase_if(group.health, [&](const auto& entry) { return !desired.contains(entry.first); });
    for (const auto& target : desired) {
        if (group.health.contains(target)) continue;
        TargetHealth health;
        health.target = target;
        if (!group.lambda() && !loopback(target)) {
            health.state = "unhealthy";
            health.reason = "Target.IpUnusable";
            health.description = "Only targets in 127.0.0.0/8 are reached";
        } else if (group.health_check_enabled) {
            health.state = "initial";
            health.reason = "Elb.InitialHealthChecking";
            health.description = health.reason;
        } else {
            health.state = "unavailable";
            health.reason = "Target.HealthCheckDisabled";
            health.description = health.reason;
        }
        health.probe_id = ids.uuid();
        group.health.emplace(target, std::move(health));
    }
}

}  // namespace

void Targets::change(const Region& region, const std::string& group_arn,
                     const std::vector<Target>& targets, bool register_targets) {
    bool function_group = false;
    {
        auto lock = state_.shared();
        const auto* group = state_.read(region).group(group_arn);
        if (group == nullptr) throw not_found("TargetGroupNotFound");
        function_group = group->lambda();
    }
    // A function target is checked with the lock released: Lambda locks its own catalog.
    // Deregistration checks only the ARN's form, so that a deleted function can be removed.
    std::vector<Target> given;
    for (const auto& target : targets) {
        if (function_group) {
            functions_.validate_lambda_target(region, group_arn, target, register_targets);
            given.push_back(target);
        } else {
            given.push_back(checked(target));
        }
    }
    auto lock = state_.exclusive();
    auto& state = state_.write(region);
    auto* stored = state.group(group_arn);
    if (stored == nullptr) throw not_found("TargetGroupNotFound");
    if (stored->lambda() && register_targets) {
        std::set<Target> distinct(stored->targets.begin(), stored->targets.end());
        distinct.insert(given.begin(), given.end());
        if (distinct.size() > 1) throw invalid("A Lambda target group accepts one function");
    }
    // Changed on a copy, so that a failure (of memory) leaves the group as it was.
    auto group = *stored;
    if (register_targets) {
        for (const auto& target : given) {
            if (std::find(group.targets.begin(), group.targets.end(), target) ==
                group.targets.end()) {
                group.targets.push_back(target);
            }
        }
    } else {
        std::erase_if(group.targets, [&](const Target& target) {
            return std::find(given.begin(), given.end(), target) != given.end();
        });
    }
    rebuild(group, *state_.ids);
    *stored = std::move(group);
}

std::vector<TargetHealth> Targets::health(const Region& region, const std::string& group_arn,
                                          const std::vector<Target>& targets) const {
    std::vector<Target> wanted;
    for (const auto& target : targets) {
        const auto address = ipv4(target.id);
        Target named{address ? *address : target.id, target.port};
        if (std::find(wanted.begin(), wanted.end(), named) == wanted.end()) wanted.push_back(named);
    }
    auto lock = state_.shared();
    const auto& state = state_.read(region);
    const auto* group = state.group(group_arn);
    if (group == nullptr) throw not_found("TargetGroupNotFound");
    std::vector<TargetHealth> described;
    if (wanted.empty()) {
        for (const auto& entry : group->health) described.push_back(entry.second);
        return described;
    }
    // A named target that is not registered (a deregistered one included: deregistration takes
    // effect at once) reads "unused", which is what `wait target-deregistered` waits for.
    for (const auto& target : wanted) {
        const auto found = group->health.find(target);
        if (found != group->health.end()) {
            described.push_back(found->second);
            continue;
        }
        TargetHealth unused;
        unused.target = target;
        unused.state = "unused";
        unused.reason = "Target.NotRegistered";
        unused.description = "Target is not registered to the target group";
        described.push_back(std::move(unused));
    }
    return described;
}

void Targets::validate_group(const Region& region, const std::string& group_arn) const {
    auto lock = state_.shared();
    if (state_.read(region).group(group_arn) == nullptr) {
        throw not_found("TargetGroupNotFound");
    }
}

void Targets::attach_service(const Region& region, const std::string& group_arn,
                             const std::string& service_arn) {
    auto lock = state_.exclusive();
    auto* group = state_.write(region).group(group_arn);
    if (group == nullptr) throw not_found("TargetGroupNotFound");
    if (group->target_type != "ip") throw invalid("ECS services require an IP target group");
    group->services.try_emplace(service_arn);
}

void Targets::sync_service(const Region& region, const std::string& group_arn,
                           const std::string& service_arn, const std::vector<Target>& targets) {
    auto lock = state_.exclusive();
    auto* stored = state_.write(region).group(group_arn);
    if (stored == nullptr || !stored->services.contains(service_arn)) return;
    auto group = *stored;
    group.services[service_arn] = targets;
    rebuild(group, *state_.ids);
    *stored = std::move(group);
}

void Targets::detach_service(const Region& region, const std::string& group_arn,
                             const std::string& service_arn) {
    auto lock = state_.exclusive();
    auto* stored = state_.write(region).group(group_arn);
    if (stored == nullptr || !stored->services.contains(service_arn)) return;
    auto group = *stored;
    group.services.erase(service_arn);
    rebuild(group, *state_.ids);
    *stored = std::move(group);
}

}  // namespace quoravin::services::elbv2
