// The Forwarding component of ELBv2: which balancer a Host header names (directly, or through the
// public zones' CNAME and alias records), which listener, rule, group and target a request for it
// goes to (the hop itself is the request layer's, routes/elbv2/forwarding.hpp). The ELBv2 lock is
// held only to read the catalog, never while the public zones are read.
#include "services/elbv2/forwarding.hpp"

#include <algorithm>
#include <set>
#include <variant>

#include "models/decimal.hpp"
#include "models/ip_network.hpp"
#include "services/elbv2/rules.hpp"
#include "services/invocation/public_records.hpp"

namespace quoravin::services::elbv2 {

namespace forwarding {

HostParts split_host(std::string_view host) {
    const auto colon = host.find(':');
    if (colon == std::string_view::npos) return {host, std::nullopt};
    HostParts parts{host.substr(0, colon), std::nullopt};
    if (colon + 1 < host.size()) parts.port = host.substr(colon + 1);
    return parts;
}

std::optional<std::uint16_t> read_port(std::string_view text) {
    // Five digits at the most: a port with leading zeros beyond them is none.
    if ((text.starts_with('+') ? text.size() - 1 : text.size()) > 5) return std::nullopt;
    const auto port = models::decimal::parse_unsigned(text, 65535);
    if (!port) return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

std::optional<std::string> dns_name(std::string_view text) {
    while (text.ends_with('.')) text.remove_suffix(1);
    if (text.empty() || text.size() > 253) return std::nullopt;
    std::string out;
    out.reserve(text.size() + 1);
    std::size_t label = 0;
    for (std::size_t at = 0; at <= text.size(); ++at) {
        if (at == text.size() || text[at] == '.') {
            if (label == 0 || label > 63) return std::nullopt;
            label = 0;
            out.push_back('.');
            continue;
        }
        const char c = text[at];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!plain) return std::nullopt;
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        ++label;
    }
    return out;
}

bool numeric_top_label(std::string_view name) {
    while (name.ends_with('.')) name.remove_suffix(1);
    const auto dot = name.rfind('.');
    const auto top = dot == std::string_view::npos ? name : name.substr(dot + 1);
    return !top.empty() && std::all_of(top.begin(), top.end(),
                                       [](char c) { return c >= '0' && c <= '9'; });
}

AwsResponse response(std::uint16_t status) {
    return AwsResponse(status, "text/plain", "ALB HTTP " + std::to_string(status) + "\n");
}

bool reachable(std::string_view address) {
    const auto parsed = models::ip_network::address(address);
    return parsed && !parsed->v6 && parsed->loopback();
}

}  // namespace forwarding

namespace {

// The name without its trailing dots.
std::string_view bare(std::string_view name) {
    while (name.ends_with('.')) name.remove_suffix(1);
    return name;
}

// Whether a request may go to the target: healthy, or any function of a Lambda group that is
// not probed; an "ip" target only at an address this host reaches.
bool eligible(const TargetGroup& group, const TargetHealth& health) {
    if (group.lambda()) return !group.health_check_enabled || health.state == "healthy";
    return health.state == "healthy" && forwarding::reachable(health.target.id);
}

// The listener a request for the balancer takes: the one on `port`, or without a port the first
// in ARN order. Listeners still waiting for their certificate are not taken.
const Listener* listener_for(const State& state, const std::string& balancer_arn,
                             std::optional<std::uint16_t> port) {
    if (port) {
        const auto found = state.ports.find({balancer_arn, *port});
        return found == state.ports.end() ? nullptr : state.listener(found->second);
    }
    for (const auto& arn : state.listeners_of(balancer_arn)) {
        if (const auto* listener = state.listener(arn)) return listener;
    }
    return nullptr;
}

}  // namespace

namespace {

// The code of a read of the zones that their load holds past its bound.
constexpr std::string_view unavailable = "ServiceUnavailable";

}  // namespace

void Forwarding::with_hosted_zones(std::shared_ptr<const invocation::PublicRecords> zones) {
    hosted_zones_ = std::move(zones);
}

bool Forwarding::dns_target_exists(std::string_view name) const {
    const auto lower = models::request::ascii_lower(bare(name));
    auto lock = state_.shared();
    return state_.dns_names.contains(lower);
}

std::optional<std::string> Forwarding::resolve_host(std::string_view host) const {
    const auto parts = forwarding::split_host(host);
    if (parts.port) {
        const auto port = forwarding::read_port(*parts.port);
        const bool served = port && (*port == state_.http_port ||
                                     (state_.certificates && *port == state_.tls_listen_port));
        if (!served) return std::nullopt;
    }
    auto name = forwarding::dns_name(parts.name);
    if (!name) return std::nullopt;
    // An address literal (a last label of digits only, as in 127.0.0.1, which no top-level
    // domain has) names no balancer and no record; most calls to the server's own endpoint
    // carry one, so neither the index nor the zones are read for them.
    if (forwarding::numeric_top_label(*name)) return std::nullopt;
    // A balancer's own name is answered from the index; the zones are read only for other names.
    std::set<std::string> seen;
    for (int lookup = 0; lookup < forwarding::max_lookups; ++lookup) {
        if (dns_target_exists(*name)) return std::string(bare(*name));
        if (!seen.insert(*name).second || !hosted_zones_) return std::nullopt;
        std::optional<std::vector<invocation::PublicRecord>> records;
        try {
            records = hosted_zones_->public_records_checked(*name);
        } catch (const AwsError& error) {
            // Zones still loading past the wait's bound: unknown yet, not "no balancer".
            if (error.code == unavailable) throw;
            return std::nullopt;
        }
        if (!records) return std::nullopt;
        const auto selected = hosted_zones_->select_records(*records);
        if (selected.size() != 1) return std::nullopt;
        const auto& record = selected.front();
        if (!record.alias) {
            if (record.type != "CNAME" || record.values.size() != 1) return std::nullopt;
            name = forwarding::dns_name(record.values.front());
        } else {
            if (record.type != "A" || record.alias->hosted_zone_id != hosted_zone_id ||
                !dns_target_exists(record.alias->dns_name)) {
                return std::nullopt;
            }
            name = forwarding::dns_name(record.alias->dns_name);
        }
        if (!name) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<ForwardTarget> Forwarding::forward_target(std::string_view dns_name,
                                                        std::optional<std::uint16_t> port,
                                                        std::string_view host,
                                                        std::string_view path) const {
    const auto rule_host = forwarding::split_host(host).name;
    auto lock = state_.shared();
    // DNS names are unique across regions, so the index names the one balancer.
    const auto found = state_.dns_names.find(dns_name);
    if (found == state_.dns_names.end()) return std::nullopt;
    const auto& region = found->second.first;
    const auto& state = state_.read(region);
    const auto* listener = listener_for(state, found->second.second, port);
    if (listener == nullptr) return std::nullopt;
    const auto& group_arn = rules::choose(state, *listener, rule_host, path);
    const auto* group = state.group(group_arn);
    if (group == nullptr) return std::nullopt;
    std::vector<const Target*> targets;
    for (const auto& entry : group->health) {
        if (eligible(*group, entry.second)) targets.push_back(&entry.first);
    }
    if (targets.empty()) return std::nullopt;
    const auto& chosen = *targets[group->next_target.take() % targets.size()];
    return ForwardTarget{region, group->arn, chosen.id, chosen.port};
}

std::optional<std::pair<std::string, std::string>> Forwarding::tls_certificate(
    std::string_view server_name) const {
    // Resolved first: the zones are never read under the lock. Zones still loading present no
    // balancer's certificate (the handshake gets the server's own).
    std::optional<std::string> balancer;
    try {
        balancer = resolve_host(server_name);
    } catch (const AwsError& error) {
        if (error.code != unavailable) throw;
    }
    if (!balancer) return std::nullopt;
    auto lock = state_.shared();
    const auto found = state_.dns_names.find(*balancer);
    if (found == state_.dns_names.end()) return std::nullopt;
    const auto& state = state_.read(found->second.first);
    for (const auto& arn : state.listeners_of(found->second.second)) {
        const auto* listener = state.listener(arn);
        if (listener != nullptr && listener->certificate_arn) {
            return std::make_pair(found->second.first.name(), *listener->certificate_arn);
        }
    }
    return std::nullopt;
}

}  // namespace quoravin::services::elbv2
